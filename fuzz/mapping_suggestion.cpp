// The mapping editor's first guess over a report file no format reads: the header roles, the
// date format tried on the table's own cells, the refund values and the decimal mark its number
// cells show. The first byte picks the header row (mod 8), the rest is the file.
//
// Properties: the same guess twice; every role on a column of the header row; a currency the
// file states and a column of currencies never both; a refund column exactly when it has refund
// values; the decimal mark a cell is read to show is a mark the cell holds, or the other mark is
// written there more than once; when the cells show a mark, the label's country no longer
// decides it; every cell read under every way of writing months gives a month of 1900 to 2200,
// the same twice; the suggested writing reads at least one sale-period cell; whether the table
// holds money, the same twice.
#include <algorithm>
#include <string_view>

#include "report_support.hpp"
#include "reports/file.hpp"
#include "reports/mapping_suggestion.hpp"
#include "reports/months.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t header = data[0] % 8;
  const auto tables = reports::open_table_file(fuzz::Bytes(data + 1, size - 1), fuzz::report_limits());
  if (!tables) return 0;
  for (const reports::ReportTable& table : *tables) {
    const reports::TableRows& rows = table.rows;
    const reports::MappingSuggestion french = reports::suggest_mapping(rows, header, "FR");
    const reports::MappingSuggestion again = reports::suggest_mapping(rows, header, "FR");
    FUZZ_CHECK(again.columns == french.columns && again.refunds == french.refunds &&
               again.decimal_comma == french.decimal_comma && again.date_format == french.date_format &&
               again.currency == french.currency);
    const std::size_t width = header < rows.size() ? rows[header].size() : 0;
    for (const auto& [role, column] : french.columns) FUZZ_CHECK(column < width);
    // A currency the file states drops the column of sales currencies; a refund column has refunds.
    if (french.currency) FUZZ_CHECK(!french.columns.contains(reports::ReportColumn::currency));
    FUZZ_CHECK(french.columns.contains(reports::ReportColumn::line_kind) == !french.refunds.empty());

    const reports::MappingSuggestion british = reports::suggest_mapping(rows, header, "GB");
    const auto period = french.columns.find(reports::ReportColumn::sale_period);
    const auto mark = reports::decimal_mark_of(
        rows, header, period == french.columns.end() ? std::nullopt : std::optional<std::size_t>(period->second));
    if (mark) {
      FUZZ_CHECK(french.decimal_comma == (*mark == reports::DecimalStyle::comma));
      FUZZ_CHECK(british.decimal_comma == french.decimal_comma);
    } else {
      FUZZ_CHECK(french.decimal_comma && !british.decimal_comma);
    }

    FUZZ_CHECK(reports::table_holds_money(rows) == reports::table_holds_money(rows));
    if (period != french.columns.end()) {
      bool read = false;
      for (std::size_t r = header + 1; r < rows.size() && !read; ++r) {
        if (period->second < rows[r].size()) read = reports::parse_sale_month(rows[r][period->second], french.date_format).has_value();
      }
      FUZZ_CHECK(read);
    }

    for (std::size_t r = 0; r < rows.size() && r < 64; ++r) {
      for (std::string_view cell : rows[r]) {
        for (reports::DateFormat format : reports::kDateFormats) {
          const auto month = reports::parse_sale_month(cell, format);
          FUZZ_CHECK(month == reports::parse_sale_month(cell, format));
          if (month) FUZZ_CHECK(month->year >= 1900 && month->year <= 2200 && month->month >= 1 && month->month <= 12);
        }
        // A mark the cell holds, or the other one written more than once (groups of thousands).
        const auto shown = reports::decimal_mark_in(cell);
        if (!shown) continue;
        const char mark = *shown == reports::DecimalStyle::point ? '.' : ',';
        const char other = mark == '.' ? ',' : '.';
        FUZZ_CHECK(cell.find(mark) != std::string_view::npos || std::ranges::count(cell, other) > 1);
      }
    }
  }
  return 0;
}
