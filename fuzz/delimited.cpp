// Delimited text tables from decoded text. Beyond not crashing: the table holds no trailing
// empty row, cells carry no surrounding white space, and a table whose rows all have the same
// width of two or more cells reads back unchanged from the CSV that quotes every cell.
#include <string>

#include "fuzz_support.hpp"
#include "reports/charset.hpp"
#include "reports/delimited.hpp"

using namespace tallyhand;

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The table written back with every cell quoted, so that no delimiter, line end or white space
// inside a cell is read as structure.
std::optional<std::string> quoted_csv(const reports::TableRows& rows) {
  if (rows.size() == 0) return std::nullopt;
  const std::size_t width = rows[0].size();
  if (width < 2) return std::nullopt;
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const reports::TableRow row = rows[r];
    if (row.size() != width) return std::nullopt;
    bool any = false;
    for (std::size_t c = 0; c < width; ++c) {
      const std::string_view cell = row[c];
      // Quotes and line ends inside cells would make the delimiter vote count lines, not records.
      if (cell.find_first_of("\"\r\n") != cell.npos) return std::nullopt;
      any = any || !cell.empty();
      if (c) out += ',';
      out += '"';
      out += cell;
      out += '"';
    }
    if (!any) return std::nullopt;
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = reports::decode_report_text(fuzz::Bytes(data, size));
  reports::TextTableLimits limits;
  limits.row_cells = 16'384;
  limits.memory_bytes = limits.memory_limit = 64 << 20;
  const auto table = reports::read_text_table(text, std::nullopt, limits);
  if (!table) {
    FUZZ_CHECK(table.error().kind() == reports::ReportError::Kind::too_large);
    return 0;
  }
  if (!table->has_value()) return 0;
  const reports::TableRows& rows = (*table)->rows;
  FUZZ_CHECK(rows.size() > 0);
  FUZZ_CHECK(rows[rows.size() - 1].size() > 0);
  FUZZ_CHECK(!(*table)->sheet.has_value());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::string_view cell : rows[r]) {
      FUZZ_CHECK(cell.empty() || (!ascii_space(cell.front()) && !ascii_space(cell.back())));
    }
  }
  if (const auto csv = quoted_csv(rows)) {
    const auto again = reports::read_text_table(*csv, std::nullopt, limits);
    FUZZ_CHECK(again && again->has_value());
    FUZZ_CHECK((**again).rows == rows);
  }
  return 0;
}
