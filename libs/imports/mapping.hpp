// The label's choices for a report format it teaches (`MappingChoices`, as the mapping editor
// sends them), the table they are about, and their preparation into the answers the template
// builder takes (`reports::MappingAnswers`).
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "reports/lines.hpp"
#include "reports/mapping_suggestion.hpp"
#include "reports/recognise.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"
#include "terms/sale.hpp"

namespace tallyhand::imports {

// The mapping editor's answers for one table of a file.
struct MappingChoices {
  std::string distributor;
  std::size_t table = 0;       // which table of the file, from 0
  std::size_t header_row = 0;  // which row of it holds the headers, from 0
  std::map<reports::ReportColumn, std::size_t> columns;
  reports::DateFormat date_format = reports::DateFormat::year_month;
  std::optional<std::string> sale_month;  // the whole file's month when no column has it
  std::optional<std::string> currency;    // the whole file's currency when no column has it
  bool net_of_distributor_fee = false;
  bool after_distributor_splits = false;
  // Only the rows a worksheet shows are imported (the rows its filter hides are left out).
  bool visible_rows_only = false;
  std::vector<std::string> refunds;
  std::optional<reports::DecimalStyle> decimal;
  std::optional<std::string> territory;   // the whole file's country when no column has it
  std::optional<terms::Channel> channel;  // the whole file's channel when no column has the type of sale
  std::optional<terms::Usage> usage;      // with `channel`; its usual usage when absent
};

// The JSON form of the choices: every field under its name, "columns" as role name to column
// index, absent texts and decimal style as null; "visible_rows_only" only when set; "territory",
// "channel" and "usage" only when given.
nlohmann::json mapped_columns_json(const MappingChoices& choices);

// The editor's proposal for table `table`: the suggestion's answers, no sale month.
MappingChoices choices_from_suggestion(const reports::MappingSuggestion& suggestion, std::size_t table);

// A teaching or a preview that cannot go on: a mapping code (the template builder's, the
// recognition's, or the choices' own), or a failure of the file or of the workspace.
using MappingFailure = std::variant<reports::MappingError, periods::PeriodsError>;

// A report file's table-reading error as the periods layer reports it.
periods::PeriodsError table_error(const reports::ReportError& error);

// Table `index` of the file: an empty file, a file that cannot be read into tables or that holds
// none is the table error; an index at or past the number of tables is mapping_no_table.
std::expected<reports::ReportTable, MappingFailure> read_chosen_table(std::span<const std::uint8_t> file,
                                                                      std::size_t index);

// The answers the choices make, with the sale month they give:
//   - without a currency column, the currency trimmed must be three capitals (no_currency);
//   - without a sale-period column, the sale month trimmed must be a year (optional "+", digits
//     that fit 32 bits), "-" and a month 1 to 12 (optional "+", digits) (needs_month).
// The distributor is trimmed; everything else is copied.
std::expected<reports::MappingAnswers, reports::MappingError> answers_from_choices(const MappingChoices& choices);

// The reading answers of a mapped file: the label's country and the answered sale month.
reports::ReadingAnswers reading_answers(const reports::MappingAnswers& answers, std::string country);

}  // namespace tallyhand::imports
