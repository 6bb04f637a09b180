// Delimited text tables (CSV, TSV, semicolon or bar separated): blank lines kept as empty rows,
// the delimiter chosen by a vote over the first lines, fields parsed with double-quote quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reports/table.hpp"

namespace tallyhand::reports {

// The delimiters tried, in the order that breaks ties: comma, semicolon, tab, vertical bar.
inline constexpr char kDelimiterCandidates[] = {',', ';', '\t', '|'};

// How many non-blank lines the delimiter vote looks at.
inline constexpr std::size_t kDelimiterSampleLines = 40;

// The character that stands for a blank line between the first step and the parser, which
// would otherwise pass over empty lines.
inline constexpr char kBlankLineMark = '\x01';

// Every blank line outside a quoted field (white space only, line feed included) replaced by a
// line holding only kBlankLineMark, so that blank lines reach the parser as one-field records.
// A line with an odd number of double quotes opens or closes a quoted field.
std::string mark_blank_lines(std::string_view text);

// The first kDelimiterSampleLines lines of `marked` that are not blank, each without its line
// feed and a carriage return just before it.
std::vector<std::string_view> sample_lines(std::string_view marked);

// The candidate whose per-line count outside double quotes is shared by the most sample lines
// (then the larger count, then the earlier candidate); a comma when no candidate occurs.
char choose_delimiter(std::span<const std::string_view> sample);

inline constexpr std::uint64_t kNoCellLimit = std::numeric_limits<std::uint64_t>::max();

// The records of `text`: a record ends at a carriage return, a line feed or both; empty lines
// are passed over; a field may be quoted with double quotes, a doubled quote standing for one;
// records may differ in length. A record that is only kBlankLineMark gives an empty row; every
// other field is trimmed of White_Space. An unclosed quote runs to the end. Gives nothing,
// having stopped as soon as it saw it, when the records hold more than `max_cells` fields (a
// blank line is one field).
std::optional<std::vector<std::vector<std::string>>> parse_delimited(std::string_view text, char delimiter,
                                                                     std::uint64_t max_cells = kNoCellLimit);

// A text table that would hold more than the cells allowed: how many were allowed.
struct TooManyCells {
  std::uint64_t allowed = 0;
};

// The table of a decoded text file: its rows with trailing empty rows removed, or nothing when
// no row remains. `archive_member` is copied into the table; `sheet` stays empty. With
// `max_cells`, a text whose records hold more fields than that gives TooManyCells.
std::expected<std::optional<ReportTable>, TooManyCells> read_text_table(std::string_view text,
                                                                        std::optional<std::string> archive_member,
                                                                        std::uint64_t max_cells);
std::optional<ReportTable> read_text_table(std::string_view text, std::optional<std::string> archive_member);

}  // namespace tallyhand::reports
