// The lines blob in its first form: every line of one imported report as the UTF-8 text of one
// JSON array of line objects, stored as one content-addressed blob. The import now writes the
// compact form (lines/compact_lines.hpp); this text stays readable, and is what tools and tests
// write where a person reads the lines.
//
// Each line object holds the 28 members of a `Line` in this order:
//   row_no kind sale_month isrc upc track_title track_artist release_title release_artist
//   catalogue_no label sales_type store_raw store territory_raw country territory channel usage
//   product_level product quantity gross net currency original_currency fx_rate fee
// with no white space anywhere: "sales_type" and "product" are left out when absent, every other
// absent optional member is written as null. Integers are decimal digits, months
// {"year":2026,"month":3}, enumerations their names, decimals strings in plain notation
// ("-0.690"), currency codes their three letters, texts JSON strings with only the quotation
// mark, the reverse solidus and control characters escaped (\n, \u001f, ...). The same lines
// always give the same bytes, hence the same blob id.
//
// The reader takes more than the writer gives (members with other keys, a line as an array of
// its 28 values, a month as [year, month], an enumeration as {"name": null}, the territory
// "france" for "home"), and refuses the whole blob on any fault: no partial list, ever.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines/line_list.hpp"
#include "reports/lines.hpp"

namespace tallyhand::lines {

// Why a lines blob could not be written or read. No caller shows the message: each replaces
// the failure by its own outcome.
class LinesBlobError {
 public:
  explicit LinesBlobError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The blob text of the lines, byte for byte as described above. Fails only when a text field
// is not valid UTF-8: such text would make a blob that no reader takes back, and the lines would
// be lost. Cost: one pass, the output reserved once.
std::expected<std::string, LinesBlobError> write_lines(std::span<const reports::Line> lines);

// The lines of a blob, in stored order, in either form: the compact form of
// lines/compact_lines.hpp when the bytes begin with its mark (what the import writes now), the
// JSON text described here otherwise (every blob written before the compact form). For the JSON
// text it fails as a whole on: empty input or white space alone,
// input that is not one JSON array (malformed JSON anywhere, skipped members included), an
// element that is not a line, a member value of another form, a member given twice, a missing
// required member, a month outside 1 to 12, a currency code that is not three capital letters,
// a decimal that does not read, a "row_no" outside 0..4294967295, and anything but white space
// after the array. One pass with simdjson's On-Demand parser straight into the lines, without a
// JSON tree; the bytes are copied once into a padded buffer. The texts go into the list's own
// pool: each member's repeated texts once, the texts of a member that never repeats (a code of
// every line) copied as they come.
std::expected<LineList, LinesBlobError> read_line(std::span<const std::uint8_t> bytes);
std::expected<LineList, LinesBlobError> read_line(std::string_view text);

// Appends the lines of one blob, in either form, to `into`: how the several blobs of one
// report's lines are read in order into one list. On failure `into` is to be dropped.
std::expected<void, LinesBlobError> read_lines_into(std::span<const std::uint8_t> bytes, LineList& into);

}  // namespace tallyhand::lines
