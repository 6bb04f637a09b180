/*
 * Builds a JSON sample for each column that has a name and is not personal. A caller gets the
 * non-blank rows from data_rows and the marks from personal_flags, then passes both to
 * column_guesses with the same table and header. A column's first value and date tie come from
 * those prepared rows, but its distinct values are read from the table again, so the arguments
 * must all describe one table. No state is kept between calls.
 */
#include "imports/column_samples.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reports/mapping_suggestion.hpp"
#include "reports/mapping_template.hpp"
#include "reports/months.hpp"
#include "reports/template_checks.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using reports::DateFormat;

// The values that decide the day-month tie, and the distinct values listed.
constexpr std::size_t kTieValues = 500;
constexpr std::size_t kListedValues = 24;

// A row with no cells counts as blank too, since all_of holds for an empty range.
bool is_blank(reports::TableRow row) {
  return std::ranges::all_of(row, [](std::string_view cell) { return reports::trim_white_space(cell).empty(); });
}

std::string month_text(const base::YearMonthParts& month) {
  return month.to_text();
}

// The limit counts values found, not rows looked at, so a limit of 1 gives the first non-blank
// value however far down it lies. The results are views into the cells' text and last no longer
// than it does.
std::vector<std::string_view> column_values(const std::vector<DataRow>& data, std::size_t column, std::size_t limit) {
  std::vector<std::string_view> values;
  for (const DataRow& row : data) {
    if (values.size() == limit) break;
    // Rows may be shorter than the header; one that ends before this column has no value to give.
    if (column >= row.cells.size()) continue;
    const std::string_view cell = reports::trim_white_space(row.cells[column]);
    if (!cell.empty()) values.push_back(cell);
  }
  return values;
}

// The day-first and month-first formats of one kind of year: four digits, or two.
struct DateOrder {
  DateFormat day_first;
  DateFormat month_first;
};
// tied_order returns the first pair that ties, so four-digit years take precedence over two-digit
// ones.
constexpr DateOrder kDateOrders[] = {{DateFormat::day_month_year, DateFormat::month_day_year},
                                     {DateFormat::day_month_short_year, DateFormat::month_day_short_year}};

// A tie needs every value to read both ways and at least one to change month. 03/04/2024 is April
// day-first and March month-first, so it ties; 05/05/2024 is May either way and proves nothing
// alone; a single 25/04/2024 settles the order, as there is no month 25.
bool day_month_tie(const std::vector<std::string_view>& values, const DateOrder& order) {
  if (values.empty()) return false;
  bool differs = false;
  for (std::string_view value : values) {
    const auto day_first = reports::parse_sale_month(value, order.day_first);
    const auto month_first = reports::parse_sale_month(value, order.month_first);
    if (!day_first || !month_first) return false;
    if (*day_first != *month_first) differs = true;
  }
  return differs;
}

// The pair of formats between which the values cannot choose, if any.
std::optional<DateOrder> tied_order(const std::vector<std::string_view>& values) {
  // A date with its month in letters has fewer than three digit groups and leaves no doubt about
  // day and month. An empty list passes this test, but day_month_tie then turns it down.
  if (!std::ranges::all_of(values, [](std::string_view v) { return reports::digit_groups(v).size() == 3; })) {
    return std::nullopt;
  }
  for (const DateOrder& order : kDateOrders) {
    if (day_month_tie(values, order)) return order;
  }
  return std::nullopt;
}

}  // namespace

std::vector<DataRow> data_rows(const reports::TableRows& rows, std::size_t header_row) {
  std::vector<DataRow> data;
  for (std::size_t r = header_row + 1; r < rows.size(); ++r) {
    // The table index is kept because skipped rows shift positions: with the header at 0 and row 1
    // blank, the first entry has index 2.
    if (!is_blank(rows[r])) data.push_back({r, rows[r]});
  }
  return data;
}

std::vector<bool> personal_flags(reports::TableRow header) {
  std::vector<bool> flags;
  flags.reserve(header.size());
  for (std::string_view cell : header) flags.push_back(reports::is_personal_data_header(cell));
  return flags;
}

// `personal` is indexed by header column without a bounds check, so it needs at least as many
// entries as the header.
std::vector<json> column_guesses(const reports::TableRows& rows, std::size_t header_row, reports::TableRow header,
                                 const std::vector<bool>& personal, const std::vector<DataRow>& data) {
  std::vector<json> samples;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string_view name = reports::trim_white_space(header[column]);
    if (name.empty() || personal[column]) continue;
    const std::vector<std::string_view> first_values = column_values(data, column, 1);
    const std::string first = first_values.empty() ? std::string() : std::string(first_values.front());
    json months = json::object();
    for (DateFormat format : reports::kDateFormats) {
      if (const auto month = reports::parse_sale_month(first, format)) {
        months[std::string(reports::name_of(format))] = month_text(*month);
      }
    }
    const auto values = reports::distinct_column_values(rows, header_row, column, kListedValues);
    const std::optional<DateOrder> tie = tied_order(column_values(data, column, kTieValues));
    json tie_formats = tie ? json::array({reports::name_of(tie->day_first), reports::name_of(tie->month_first)})
                           : json(nullptr);
    samples.push_back(json{{"index", column},
                           {"name", name},
                           {"first", first},
                           {"months", std::move(months)},
                           {"day_month_tie", tie.has_value()},
                           {"tie_formats", std::move(tie_formats)},
                           {"values", values ? json(*values) : json(nullptr)}});
  }
  return samples;
}

}  // namespace tallyhand::imports
