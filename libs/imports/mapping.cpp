/*
 * Turns the label's column choices for a file into the answers the report reader works with, and
 * back into JSON for showing them. Choices can start from a suggestion and are checked when they
 * become answers, where a missing currency or month is refused. Throughout, a mapped column wins
 * over a single value given for the whole file. Opening the chosen table is separate from the
 * choices and reports its own failures.
 */
#include "imports/mapping.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "imports/report_reading.hpp"
#include "reports/file.hpp"
#include "reports/unicode.hpp"
#include "terms/values.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using reports::MappingError;
using Kind = reports::MappingError::Kind;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Decimal digits after an optional "+", as a number no larger than `largest`.
std::optional<std::uint64_t> read_number(std::string_view text, std::uint64_t largest) {
  // Only one sign is dropped, so "+5" reads as 5, while "++5", "-5" and a lone "+" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // A number too large for 64 bits comes back as an error from `from_chars`, so it is refused and
  // does not wrap round.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > largest) return std::nullopt;
  return value;
}

// Splits at the first dash and reads both sides as numbers, without asking for leading zeros:
// "2025-3" and "2025-03" both give March 2025. "2025-13" fails the limit of 12, "2025-00" the zero
// test, and "2025-03-01" fails because "03-01" is not all digits.
std::optional<base::YearMonthParts> read_sale_month(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto year = read_number(text.substr(0, dash), std::numeric_limits<std::int32_t>::max());
  const auto month = read_number(text.substr(dash + 1), 12);
  if (!year || !month || *month == 0) return std::nullopt;
  return base::YearMonthParts{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month)};
}

// The usage of a channel given without one.
terms::Usage usual_usage(terms::Channel channel) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a channel is added. The return after the switch covers values outside the enumeration.
  switch (channel) {
    case terms::Channel::download: return terms::Usage::download;
    case terms::Channel::physical: return terms::Usage::physical;
    case terms::Channel::streaming:
    case terms::Channel::sync:
    case terms::Channel::other: return terms::Usage::other;
  }
  return terms::Usage::other;
}

}  // namespace

json mapped_columns_json(const MappingChoices& choices) {
  json columns = json::object();
  // Keyed by the role's name with the column's index as the value, for example {"territory": 3} if
  // that is the role's name.
  for (const auto& [role, index] : choices.columns) columns[std::string(reports::name_of(role))] = index;
  json out{{"distributor", choices.distributor},
              {"table", choices.table},
              {"header_row", choices.header_row},
              {"columns", std::move(columns)},
              {"date_format", reports::name_of(choices.date_format)},
              {"sale_month", optional_text(choices.sale_month)},
              {"currency", optional_text(choices.currency)},
              {"net_of_distributor_fee", choices.net_of_distributor_fee},
              {"after_distributor_splits", choices.after_distributor_splits},
              {"refunds", choices.refunds},
              {"decimal", choices.decimal ? json(reports::name_of(*choices.decimal)) : json(nullptr)}};
  // From here on a key appears only when the choice is set, unlike the currency, month and decimal
  // above, which are written as null. A reader must take a missing key as not chosen.
  if (choices.visible_rows_only) out["visible_rows_only"] = true;
  if (choices.territory) out["territory"] = *choices.territory;
  if (choices.channel) out["channel"] = terms::name_of(*choices.channel);
  if (choices.usage) out["usage"] = terms::name_of(*choices.usage);
  return out;
}

// The table index comes from the caller, as it is not taken from the suggestion. The sale month,
// territory, channel, usage and visible-rows choice keep their defaults, so without a sale period
// column the label must still give a month before the choices pass `answers_from_choices`.
MappingChoices choices_from_suggestion(const reports::MappingSuggestion& suggestion, std::size_t table) {
  MappingChoices choices;
  choices.distributor = suggestion.distributor;
  choices.table = table;
  choices.header_row = suggestion.header_row;
  choices.columns = suggestion.columns;
  choices.date_format = suggestion.date_format;
  choices.currency = suggestion.currency;
  choices.net_of_distributor_fee = suggestion.net_of_distributor_fee;
  choices.after_distributor_splits = suggestion.after_distributor_splits;
  choices.refunds = suggestion.refunds;
  choices.decimal = suggestion.decimal();
  return choices;
}

periods::PeriodsError table_error(const reports::ReportError& error) {
  return periods::PeriodsError::report_file(report_file_failure(error));
}

std::expected<reports::ReportTable, MappingFailure> read_chosen_table(std::span<const std::uint8_t> file,
                                                                      std::size_t index) {
  auto tables = reports::open_table_file(file);
  if (!tables) return std::unexpected(MappingFailure(table_error(tables.error())));
  // The index counts from zero, so with two tables 2 is already refused. This must come before the
  // element is moved out below.
  if (index >= tables->size()) return std::unexpected(MappingFailure(MappingError::of(Kind::no_table)));
  return std::move((*tables)[index]);
}

// Checks the currency before the month, so when both are missing the label hears about the
// currency first. Distributor, columns and header row are passed on unchecked.
std::expected<reports::MappingAnswers, MappingError> answers_from_choices(const MappingChoices& choices) {
  reports::MappingAnswers answers;
  if (!choices.columns.contains(reports::ReportColumn::currency)) {
    // A view of the choice itself: a copy made here (value_or) would be gone before it is read.
    const std::string_view currency = choices.currency ? reports::trim_white_space(*choices.currency) : "";
    if (!terms::currency_code_from_str(currency)) return std::unexpected(MappingError::of(Kind::no_currency));
    answers.currency = std::string(currency);
  }
  // With a sale period column mapped, a month given by hand is ignored, even one that would not
  // parse. Without one, a missing month is read as empty text and refused like any other
  // unreadable month.
  if (!choices.columns.contains(reports::ReportColumn::sale_period)) {
    answers.sale_month = read_sale_month(reports::trim_white_space(choices.sale_month.value_or("")));
    if (!answers.sale_month) return std::unexpected(MappingError::of(Kind::needs_month));
  }
  answers.distributor = std::string(reports::trim_white_space(choices.distributor));
  answers.refunds = choices.refunds;
  answers.header_row = choices.header_row;
  answers.columns = choices.columns;
  answers.net_of_distributor_fee = choices.net_of_distributor_fee;
  answers.after_distributor_splits = choices.after_distributor_splits;
  answers.visible_rows_only = choices.visible_rows_only;
  answers.decimal = choices.decimal;
  answers.date_format = choices.date_format;
  // Unlike the currency and month, a territory or channel that is missing is no error; the answer
  // is just left unset.
  if (!choices.columns.contains(reports::ReportColumn::territory)) answers.territory = choices.territory;
  // A usage counts only together with a channel and is dropped without one. A download channel
  // without a usage becomes download and download, a streaming one streaming and other.
  if (!choices.columns.contains(reports::ReportColumn::sales_type) && choices.channel) {
    answers.sale_type = std::pair{*choices.channel, choices.usage.value_or(usual_usage(*choices.channel))};
  }
  return answers;
}

// Takes only the sale month from the answers; it is unset when the file has its own sale period
// column.
reports::ReadingAnswers reading_answers(const reports::MappingAnswers& answers, std::string country) {
  reports::ReadingAnswers reading;
  reading.home_country = std::move(country);
  reading.sale_month = answers.sale_month;
  return reading;
}

}  // namespace tallyhand::imports
