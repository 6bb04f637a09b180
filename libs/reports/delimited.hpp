// Delimited text tables (CSV, TSV, semicolon or bar separated): blank lines kept as empty rows,
// the delimiter chosen by a vote over the first lines, fields parsed with double-quote quoting.
//
// The reading works as if every blank line outside a quoted field had first been replaced by a
// line holding only kBlankLineMark (`mark_blank_lines`) and the result then parsed, but it makes
// no such copy: the text is read once, in place, and each cell's text is copied once, into the
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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
// A line with an odd number of double quotes opens or closes a quoted field. (The reading below
// does this without the copy; this form states the rule and serves the tests.)
std::string mark_blank_lines(std::string_view text);

// The first kDelimiterSampleLines lines of `marked` that are not blank, each without its line
// feed and a carriage return just before it.
std::vector<std::string_view> sample_lines(std::string_view marked);

// The candidate whose per-line count outside double quotes is shared by the most sample lines
// (then the larger count, then the earlier candidate); a comma when no candidate occurs.
char choose_delimiter(std::span<const std::string_view> sample);

// What one text table may take.
struct TextTableLimits {
  // Cells of one row: a record with more fields is refused.
  std::uint64_t row_cells = UINT64_MAX;
  // Bytes the table may take (TableRows::memory_bytes), and the limit it is a part of (the
  // reading's whole budget), for the message.
  std::uint64_t memory_bytes = UINT64_MAX;
  std::uint64_t memory_limit = UINT64_MAX;
};

// The table of a decoded text file, read in one pass: records end at a carriage return, a line
// feed or both; empty lines are passed over; a field may be quoted with double quotes, a doubled
// quote standing for one, and then runs to the closing quote and on, as written, to the next
// delimiter or line end; an unclosed quote runs to the end of the text. A blank line outside a
// quoted field, and a record that is only kBlankLineMark, give an empty row; every other field
// is trimmed of White_Space. Trailing empty rows are removed; nothing remains: no table.
// `archive_member` is copied into the table; `sheet` stays empty.
//
// Fails with too_large, as soon as it is seen, when a record holds more than `limits.row_cells`
// fields ("row N holds more than M cells") or the table would take more than
// `limits.memory_bytes`.
std::expected<std::optional<ReportTable>, ReportError> read_text_table(std::string_view text,
                                                                       std::optional<std::string> archive_member,
                                                                       const TextTableLimits& limits);
std::optional<ReportTable> read_text_table(std::string_view text, std::optional<std::string> archive_member);

}  // namespace tallyhand::reports
