// Report templates held in memory: one distributor's report format, and the enumerations that
// the report readers share with it (column roles, date formats, decimal styles, line kinds).
//
// A `Template` is plain data: the table layout and the reading of report lines read it and
// change nothing in it. Its JSON forms are read and written by reports/template_store.hpp and
// its checks live in reports/template_checks.hpp; the names given by the `name_of` functions
// below are the names those forms use for each enumeration.
//
// `ColumnMap` is where a template's roles were found in one table: at most one column per
// role, two roles possibly sharing one column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/table.hpp"
#include "reports/unicode.hpp"

#include "terms/sale.hpp"

namespace tallyhand::reports {

// The role of a column of a report, in the order of the type (which is the order in which
// roles are looked for and listed).
enum class ReportColumn : std::uint8_t {
  line_kind,
  sale_period,
  isrc,
  upc,
  track_title,
  track_artist,
  release_title,
  release_artist,
  catalogue_no,
  label,
  store,
  territory,
  sales_type,
  quantity,
  gross,
  net,
  currency,
  original_currency,
  fx_rate,
  fee,
  product_level,
};

inline constexpr std::size_t kReportColumnCount = 21;

// Every role, in the order of the type.
inline constexpr std::array<ReportColumn, kReportColumnCount> kReportColumns = [] {
  std::array<ReportColumn, kReportColumnCount> roles{};
  for (std::size_t i = 0; i < kReportColumnCount; ++i) roles[i] = static_cast<ReportColumn>(i);
  return roles;
}();

// The date format of a sale-period column, in the order of the type.
enum class DateFormat : std::uint8_t {
  year_month,          // 2024-03
  year_month_compact,  // 202403
  month_year,          // 03/2024
  year_month_day,      // 2024-03-15
  day_month_year,      // 15/03/2024
  month_day_year,      // 03/15/2024
  // Members added later, so that a stored name reads as it always did:
  day_month_short_year,  // 15/03/24 (a two-digit year, or four digits)
  month_day_short_year,  // 03/15/24 (a two-digit year, or four digits)
  month_name_year,       // June 2025, JUN-25, juin 2025, 15 June 2025
  year_month_name,       // 2025-Jun, 2025 juin
};

inline constexpr std::array<DateFormat, 10> kDateFormats = {
    DateFormat::year_month,           DateFormat::year_month_compact,   DateFormat::month_year,
    DateFormat::year_month_day,       DateFormat::day_month_year,       DateFormat::month_day_year,
    DateFormat::day_month_short_year, DateFormat::month_day_short_year, DateFormat::month_name_year,
    DateFormat::year_month_name,
};

// The decimal separator of a report's amounts: under `point` "." separates decimals and ","
// groups thousands; under `comma` it is the other way round.
enum class DecimalStyle : std::uint8_t { point, comma };
// The name the template record gives the same type.
using NumberStyle = DecimalStyle;

// The kind of a report line, in the order of the type. `return_` is written "return" (the
// underscore only because `return` is a C++ keyword).
enum class LineKind : std::uint8_t { sale, return_, adjustment, fee, payout };

// The written names ("isrc", "year_month", "comma", "return", ...).
std::string_view name_of(ReportColumn role);
std::string_view name_of(DateFormat format);
std::string_view name_of(DecimalStyle style);
std::string_view name_of(LineKind kind);

// A written name back to its value; nothing for any other text (case matters).
std::optional<ReportColumn> report_column_from_name(std::string_view name);
std::optional<DateFormat> date_format_from_name(std::string_view name);
std::optional<DecimalStyle> decimal_style_from_name(std::string_view name);
std::optional<LineKind> line_kind_from_name(std::string_view name);

// Where a template value comes from: a column read row by row, a value fixed by the
// template, or an answer the label gives before the template can run.
struct Source {
  enum class From : std::uint8_t { column, fixed, ask };

  From from = From::column;
  std::string value;  // the fixed value; empty for the other two

  static Source column() { return {}; }
  static Source fixed(std::string value) { return {From::fixed, std::move(value)}; }
  static Source ask() { return {From::ask, {}}; }

  bool operator==(const Source&) const = default;
};

// The written names of `Source::From`: "column", "fixed", "ask".
std::string_view name_of(Source::From from);
std::optional<Source::From> source_from_name(std::string_view name);

// The control-total block of a template.
struct ControlTotal {
  // The text of the report row that states the report's control total, as written.
  std::string row_label;

  bool operator==(const ControlTotal&) const = default;
};

// How the words of a report's line-kind column map to line kinds.
struct RowKinds {
  // A word as written in the line-kind column, to its kind; tried in the map's order.
  std::map<std::string, LineKind> values;
  // The kind of a row without a matching word (JSON key "default").
  LineKind default_ = LineKind::sale;
  // Amounts of `return` rows are given as positive numbers and must be made negative.
  bool negate_returns = false;

  bool operator==(const RowKinds&) const = default;
};

// One classification rule: it matches when the store contains one of `store_contains` and the
// sales type one of `sales_type_contains` (an empty list matches anything).
struct ClassifyRule {
  std::vector<std::string> store_contains;
  std::vector<std::string> sales_type_contains;
  terms::Channel channel = terms::Channel::other;
  terms::Usage usage = terms::Usage::other;

  bool operator==(const ClassifyRule&) const = default;
};

// The channel and usage of report lines: the first matching rule, else the defaults.
struct Classify {
  std::vector<ClassifyRule> rules;
  terms::Channel default_channel = terms::Channel::other;
  terms::Usage default_usage = terms::Usage::other;

  bool operator==(const Classify&) const = default;
};

// What a report's amounts mean.
struct AmountMeaning {
  bool net_of_distributor_fee = false;
  bool after_distributor_splits = false;

  bool operator==(const AmountMeaning&) const = default;
};

// A worked example kept with a template: a small table in the distributor's layout and what
// reading it should give. Kept and written back as read; nothing replays it on its own.
struct TemplateSample {
  // One list of cell texts per row.
  std::vector<std::vector<std::string>> rows;
  // One map per expected line, from a report line field's name to its value as text.
  std::vector<std::map<std::string, std::string>> expect;
  // The control total the rows should give, as a decimal text.
  std::optional<std::string> expect_control_total;

  bool operator==(const TemplateSample&) const = default;
};

// One distributor's report format. Field names are the JSON keys of its stored form.
struct Template {
  std::string id;
  std::uint32_t version = 0;
  std::string distributor;
  // Parts of archive member names, compared in lower case.
  std::vector<std::string> members;
  // Worksheet names, compared after `normalise_word`.
  std::vector<std::string> sheets;
  // The header words of each role, the preferred ones first.
  std::map<ReportColumn, std::vector<std::string>> columns;
  std::vector<ReportColumn> required;
  // The complete header of the format; empty when the template does not fix it.
  std::vector<std::string> header;
  // Header words of columns to drop (personal data the label must not keep).
  std::vector<std::string> drop_columns;
  Source sale_period;
  DateFormat date_format = DateFormat::year_month;
  Source currency;
  // The country (ISO 3166 alpha-2) of every line when no column is mapped to the territory:
  // a file that leaves its country out, given one by the label. Written only when set, so a
  // format without it keeps its stored bytes and its hash.
  std::optional<std::string> fixed_territory;
  std::optional<DecimalStyle> decimal;
  std::optional<ControlTotal> control_total;
  RowKinds row_kinds;
  // A store name written in lower case, to the store's own name.
  std::map<std::string, std::string> stores;
  Classify classify;
  AmountMeaning amounts;
  bool supplementary = false;
  std::vector<TemplateSample> samples;
  // Only the rows a worksheet shows are sales: the rows it hides (by a filter) are left out.
  // False (every row) for a template that does not say.
  bool visible_rows_only = false;

  bool operator==(const Template&) const = default;
};

// The column of each role found in one table. A role has at most one column; two roles may
// share a column. Lookups are constant time and nothing allocates.
class ColumnMap {
 public:
  std::optional<std::size_t> find(ReportColumn role) const {
    const std::size_t column = columns_[static_cast<std::size_t>(role)];
    return column == kNone ? std::nullopt : std::optional<std::size_t>(column);
  }
  bool contains(ReportColumn role) const { return columns_[static_cast<std::size_t>(role)] != kNone; }
  void set(ReportColumn role, std::size_t column) { columns_[static_cast<std::size_t>(role)] = column; }
  void erase(ReportColumn role) { columns_[static_cast<std::size_t>(role)] = kNone; }

  // The number of roles that have a column.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  bool operator==(const ColumnMap&) const = default;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::array<std::size_t, kReportColumnCount> columns_ = [] {
    std::array<std::size_t, kReportColumnCount> none{};
    none.fill(kNone);
    return none;
  }();
};

// One row of a report table: its cell texts (a view; see TableRow).
using Row = TableRow;

// The role's cell in `row` trimmed of white space; nothing when the role has no column, the row
// is too short to have that cell, or the cell is empty after trimming. Points into `row`.
inline std::optional<std::string_view> trimmed_cell(const ColumnMap& columns, Row row, ReportColumn role) {
  const auto column = columns.find(role);
  if (!column || *column >= row.size()) return std::nullopt;
  const std::string_view cell = trim_white_space(row[*column]);
  if (cell.empty()) return std::nullopt;
  return cell;
}

// The trimmed cells of one row for every role (trimmed_cell of each), each trimmed once: what
// the readers of a row look up many times.
class RoleCells {
 public:
  RoleCells(const ColumnMap& columns, Row row) {
    for (std::size_t i = 0; i < kReportColumnCount; ++i) {
      const auto column = columns.find(static_cast<ReportColumn>(i));
      cells_[i] = column && *column < row.size() ? trim_white_space(row[*column]) : std::string_view();
    }
  }
  // trimmed_cell of the role: an empty cell is none.
  std::optional<std::string_view> operator[](ReportColumn role) const {
    const std::string_view cell = cells_[static_cast<std::size_t>(role)];
    return cell.empty() ? std::nullopt : std::optional<std::string_view>(cell);
  }

 private:
  std::array<std::string_view, kReportColumnCount> cells_;
};

}  // namespace tallyhand::reports
