// A report's line totals: its lines folded, at import, into what the catalogue needs of them,
// so that the catalogue's figures and the tracks it may add come without reading every line.
//
// Lines with an ISRC are matched by their ISRC, their UPC and track title, and the decisions
// under their key "isrc:<ISRC>" alone (lines/matching.hpp): every line of one ISRC, UPC, track
// title, track artist, currency and sale month is matched alike and gives the catalogue the same
// things, so such lines become one total line: the first one's texts, the sums of their
// quantities and net amounts (exact), the first one's row number, and how many lines it stands
// for. Every line without an ISRC (album lines among them, whose split between tracks turns on
// the row number) stays a line of its own, as it is. The totals keep the order of the lines'
// first appearance, so the first line of any set of them is the first in the totals too.
//
// The totals are kept in one blob named by the report row's "import" group under
// "line_totals_blob" (an import writes it when the totals fit in one lines blob and are smaller
// than the lines they sum: where they would not be, reading the lines costs no more); a report
// imported before, or without kept totals, has none, and its totals are folded from its lines
// when they are asked for.
//
// The blob is the line "line-totals/1", a line holding a JSON array of the number of lines each
// total stands for (integers from 1), then the totals as a lines blob in either of its forms
// (lines/lines_blob.hpp), one total per count: the compact form (lines/compact_lines.hpp) is
// what is written now, the JSON text what was written before and still reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lines/line_list.hpp"
#include "lines/lines_blob.hpp"
#include "lines/report_lines.hpp"
#include "reports/lines.hpp"
#include "store/blob.hpp"

namespace tallyhand::lines {

// The totals of one report's lines: `lines[i]` stands for `rows[i]` lines of the report.
struct LineTotals {
  LineList lines;
  std::vector<std::uint64_t> rows;

  friend bool operator==(const LineTotals&, const LineTotals&) = default;
};

// The most totals an import folds: past them they would take a large part of a lines blob, and
// the report keeps none.
inline constexpr std::size_t kMostLineTotals = kLinesBlobBytes / 256;

// Folds lines, in their order, into their totals. Memory: one total per distinct ISRC, UPC,
// title, artist, currency and month, and every line without an ISRC; at most `most` of them.
class LineTotalsFolder {
 public:
  explicit LineTotalsFolder(std::size_t most = SIZE_MAX) : most_(most) {}

  // False, and no more folding (what was folded is let go), once an exact sum no longer fits
  // the decimal or the totals would pass `most`: such a report has no totals (its lines are read
  // instead).
  bool add(const reports::Line& line);
  bool failed() const { return failed_; }
  // The totals so far; the folder is empty afterwards.
  LineTotals take();

 private:
  LineTotals totals_;
  std::unordered_map<std::string, std::size_t> index_;  // a total's identity -> its place
  std::string key_;
  std::size_t most_;
  bool failed_ = false;

  bool give_up();
};

// The totals of `lines` (nothing when a sum overflows).
std::optional<LineTotals> fold_line_totals(std::span<const reports::Line> lines);

// The blob of the totals, as described above, their lines in the compact form. Fails as
// `write_compact_lines` does.
std::expected<std::string, LinesBlobError> write_line_totals(const LineTotals& totals);

// The totals of a blob's text; fails on anything but the form above (a count that is not an
// integer from 1, as many counts as totals, the lines as `read_line` reads them).
std::expected<LineTotals, LinesBlobError> read_line_totals(std::span<const std::uint8_t> bytes);

// The "line_totals_blob" of a report row's "import" group, when it names a blob (64 lower-case
// hex digits).
std::optional<std::string> line_totals_blob_id(const nlohmann::json& import_group);

// The report's totals: read from its "line_totals_blob" when it names one that is there and
// reads, else folded from its lines (which then fail as `load_shared_import_lines` fails). A sum
// of the lines that overflows gives `unreadable`.
std::expected<LineTotals, StoredLinesError> load_line_totals(const store::BlobStore& blobs,
                                                             const nlohmann::json& import_group);

}  // namespace tallyhand::lines
