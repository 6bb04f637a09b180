// Delimited text tables (CSV, TSV, semicolon or bar separated): blank lines kept as empty rows,
// the delimiter chosen by a vote over the first lines, fields parsed with double-quote quoting.
//
// The reading works as if every blank line outside a quoted field had first been replaced by a
// line holding only kBlankLineMark (`mark_blank_lines`) and the result then parsed, but it makes
// no such copy: the text is read once, in place, and each cell's text is copied once, into the
// table.
//
// A text can also be read as it arrives, piece after piece (`DelimiterVote`, `TextRowReader`):
// for a report too large to hold, whose rows are handed on one at a time and never gathered
// into a table. Both ways give the same rows, whatever the pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// The delimiter vote over a text that arrives in pieces, each made of whole characters: the
// sample that `mark_blank_lines` and `sample_lines` would give, counted as it goes by (no line
// is kept, so a line of any length costs nothing), and `choose_delimiter` over it.
class DelimiterVote {
 public:
  // Takes the next piece of the text; false once the sample is complete (nothing later counts).
  bool take(std::string_view text);
  // The vote over the sample taken so far, as if the text ended there.
  char delimiter() const;

 private:
  using Counts = std::array<std::size_t, 4>;  // per candidate, outside quotes
  void end_line();

  std::vector<Counts> sample_;
  bool inside_quotes_ = false;  // the placeholder rule's state, from line to line
  // The line being read.
  Counts counts_{};
  bool line_quoted_ = false;  // inside quotes on this line, for the counts
  bool odd_quotes_ = false;   // an odd number of quotes on this line so far
  bool blank_ = true;
  bool started_ = false;      // some of the line has been seen
};

// What one text table may take.
struct TextTableLimits {
  // Cells of one row: a record with more fields is refused.
  std::uint64_t row_cells = UINT64_MAX;
  // Bytes the table may take (TableRows::memory_bytes), and the limit it is a part of (the
  // reading's whole budget), for the message.
  std::uint64_t memory_bytes = UINT64_MAX;
  std::uint64_t memory_limit = UINT64_MAX;
  // The most text one record may take, line ends before it included (a quote left open runs to
  // the end of the text, which must not be held whole): a record that reaches past it fails
  // with too_large ("row N holds more than M bytes") as soon as the parser reaches that far,
  // before its text is copied, whether the text is whole or read piece by piece.
  std::uint64_t record_bytes = 64u << 20;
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

namespace detail {
class DelimitedParser;
}

// Gets each row of a table read piece by piece, in order; answering false stops the reading.
// The row is valid during the call only.
using RowReceiver = std::function<bool(TableRow row)>;

// The rows that `read_text_table` gives, read from a text that arrives in pieces of whole
// characters, with the delimiter its whole text would choose (`DelimiterVote` over the same
// pieces). Each row goes to the receiver once complete; empty rows wait until a row with cells
// follows them, so that trailing empty rows are never given. Holds the record being read and
// the rows not yet given, never the table: the table's memory limit does not apply, and a
// record of more than `limits.record_bytes` bytes fails with too_large ("row N holds more than M
// bytes"), as do records of too many cells.
class TextRowReader {
 public:
  TextRowReader(char delimiter, const TextTableLimits& limits);
  ~TextRowReader();
  TextRowReader(const TextRowReader&) = delete;
  TextRowReader& operator=(const TextRowReader&) = delete;

  // Takes the next piece; false once the receiver has stopped the reading.
  std::expected<bool, ReportError> take(std::string_view text, const RowReceiver& receiver);
  // The end of the text: the rows still held.
  std::expected<bool, ReportError> finish(const RowReceiver& receiver);

 private:
  std::expected<bool, ReportError> parse(bool final, const RowReceiver& receiver);
  bool hand_over(const RowReceiver& receiver);

  std::unique_ptr<detail::DelimitedParser> parser_;
  std::uint64_t limits_record_ = 0;
  std::string window_;      // the text from just before the record being read
  std::size_t start_ = 0;   // where the record being read starts in the window
  std::size_t wanted_ = 0;  // the text after `start_` that the next parse waits for
  std::uint64_t empty_rows_ = 0;  // empty rows read and not yet given
  bool stopped_ = false;
};

}  // namespace tallyhand::reports
