/*
 * Translates the report enumerations to their written names and back. Both directions share one
 * table per enumeration: `name_of` indexes it by the enumerator's numeric value, and `from_name`
 * searches it and casts the position back. They agree just as long as a table's order is the order
 * of its enum, so a new enumerator and its name must go in at the same position.
 */
#include "reports/template.hpp"

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// `isrc` has the value 2, so its name must stand at position 2. A missing entry would still
// compile: the last string would be empty, and an empty text would then read as the last role.
constexpr std::array<std::string_view, kReportColumnCount> kColumnNames = {
    "line_kind",     "sale_period",    "isrc",     "upc",        "track_title",
    "track_artist",  "release_title",  "release_artist", "catalogue_no", "label",
    "store",         "territory",      "sales_type",     "quantity",     "gross",
    "net",           "currency",       "original_currency", "fx_rate",   "fee",
    "product_level",
};
constexpr std::array<std::string_view, kDateFormats.size()> kDateFormatNames = {
    "year_month",           "year_month_compact",   "month_year",      "year_month_day",  "day_month_year",
    "month_day_year",       "day_month_short_year", "month_day_short_year", "month_name_year", "year_month_name",
};
constexpr std::array<std::string_view, 2> kDecimalStyleNames = {"point", "comma"};
constexpr std::array<std::string_view, 5> kLineKindNames = {"sale", "return", "adjustment", "fee", "payout"};
constexpr std::array<std::string_view, 3> kSourceNames = {"column", "fixed", "ask"};

template <typename E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  // The comparison is exact, so "ISRC" finds nothing while "isrc" gives position 2.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view name_of(ReportColumn role) { return kColumnNames[static_cast<std::size_t>(role)]; }
std::string_view name_of(DateFormat format) { return kDateFormatNames[static_cast<std::size_t>(format)]; }
std::string_view name_of(DecimalStyle style) { return kDecimalStyleNames[static_cast<std::size_t>(style)]; }
std::string_view name_of(LineKind kind) { return kLineKindNames[static_cast<std::size_t>(kind)]; }
std::string_view name_of(Source::From from) { return kSourceNames[static_cast<std::size_t>(from)]; }

std::optional<ReportColumn> report_column_from_name(std::string_view name) {
  return from_name<ReportColumn>(kColumnNames, name);
}
std::optional<DateFormat> date_format_from_name(std::string_view name) {
  return from_name<DateFormat>(kDateFormatNames, name);
}
std::optional<DecimalStyle> decimal_style_from_name(std::string_view name) {
  return from_name<DecimalStyle>(kDecimalStyleNames, name);
}
std::optional<LineKind> line_kind_from_name(std::string_view name) {
  return from_name<LineKind>(kLineKindNames, name);
}
std::optional<Source::From> source_from_name(std::string_view name) {
  return from_name<Source::From>(kSourceNames, name);
}

std::size_t ColumnMap::size() const {
  // Each comparison adds 0 or 1. Roles are counted, not distinct columns: two roles sharing column
  // 4 count as 2.
  std::size_t count = 0;
  for (const std::size_t column : columns_) count += column != kNone;
  return count;
}


}  // namespace tallyhand::reports
