/*
 * Tries the label's choices on a file and turns the outcome, a parsed report or a mapping problem,
 * into JSON for the page. `mapping_preview_view` goes through the table, the answers, the template
 * and a trial reading; a mapping error at any of these steps becomes an answer with `ok` false,
 * while failures of the file or the workspace are returned as errors. A report's amounts are
 * tested for exactness before any figure is built, so a single amount out of range replaces the
 * whole preview with a refusal. Lists are cut to their first entries, but the counts beside them
 * are of the full lists.
 */
#include "imports/mapping_preview.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/exact_cents.hpp"
#include "imports/column_samples.hpp"
#include "periods/label_settings.hpp"
#include "reports/mapping_template.hpp"
#include "reports/number.hpp"
#include "reports/totals.hpp"
#include "reports/unicode.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using reports::MappingError;
using reports::ReadingNote;
using Kind = reports::MappingError::Kind;

// Lists of affected cells or rows show their first entries only.
constexpr std::size_t kListed = 6;

json optional_text(const reports::OptionalText& text) {
  return text ? json(std::string(text->view())) : json(nullptr);
}

// A whole quantity is sent as a number and any other as text: 3 has no point and makes 300 cents,
// so 300 / 100 gives the number 3, while 2.5 stays the text "2.5". A whole quantity that
// `to_cents` cannot give also stays text, so readers must accept both types.
json quantity_json(const base::Decimal& quantity) {
  const std::string text = terms::trimmed_decimal_text(quantity);
  if (text.find('.') == std::string::npos) {
    if (auto cents = quantity.to_cents(); cents && *cents % 100 == 0) return *cents / 100;
  }
  return text;
}

// An amount in cents when it lies within the range every figure stays exact in; null otherwise,
// never another number (the answer that holds one says why: report_amounts_too_large).
json figure_cents(const base::Decimal& amount) {
  const auto cents = base::exact_cents(amount);
  return cents ? json(*cents) : json(nullptr);
}

json line_json(const reports::Line& line) {
  json country = optional_text(line.country);
  // The territory as the file wrote it stands in when no country was made out; `country` is null
  // only when both are absent.
  if (country.is_null()) country = optional_text(line.territory_raw);
  return json{{"row", line.row_no},
              {"month", line.sale_month.to_text()},
              {"isrc", optional_text(line.isrc)},
              {"upc", optional_text(line.upc)},
              {"title", optional_text(line.track_title)},
              {"artist", optional_text(line.track_artist)},
              {"store", optional_text(line.store)},
              {"country", std::move(country)},
              {"home", line.territory == terms::Territory::home},
              {"channel", terms::name_of(line.channel)},
              {"refund", line.kind == reports::LineKind::return_},
              {"quantity", quantity_json(line.quantity)},
              {"net", figure_cents(line.net)},
              {"currency", std::string(line.currency.view())}};
}

// Takes the count of the first note of this kind and does not add up later ones; no such note
// means 0.
std::uint64_t first_count(const reports::ParsedReport& report, ReadingNote::Kind kind) {
  const auto note = std::ranges::find(report.notes, kind, &ReadingNote::kind);
  return note == report.notes.end() ? 0 : note->count;
}

}  // namespace

// Turns the reader's field names into the words the page knows, by exact match. For the three
// fields returned as they are, the result views the caller's text and must not outlive it; the
// other words are literals.
std::string_view unreadable_field_word(std::string_view field) {
  if (field == "fee" || field == "currency" || field == "quantity") return field;
  if (field == "net amount") return "net";
  if (field == "sale period") return "sale_period";
  if (field == "gross amount") return "gross";
  if (field == "exchange rate") return "fx_rate";
  if (field == "control total") return "control_total";
  return "other";
}

namespace {

bool exact(const base::Decimal& amount) { return base::exact_cents(amount).has_value(); }

// The answer for figures that the page could not be shown as they are: the import's refusal.
json amounts_too_large() { return json{{"ok", false}, {"problem", "report_amounts_too_large"}}; }

}  // namespace

// Covers the amounts `preview_figures` shows, and more: every line is tested although only the
// first six are listed. A new amount in the preview needs its test here too, or it could appear as
// null without the refusal.
bool preview_figures_exact(const reports::ParsedReport& report) {
  for (const reports::Line& line : report.lines) {
    if (!exact(line.net)) return false;
  }
  for (const auto& [currency, net] : report.net_by_currency) {
    if (!exact(net)) return false;
  }
  for (const ReadingNote& note : report.notes) {
    if (note.kind != ReadingNote::Kind::non_sale_rows) continue;
    for (const reports::NonSaleRow& row : note.rows) {
      if (!exact(row.net)) return false;
    }
  }
  // A report without a control total passes, as there is nothing to show.
  return !report.control_total || exact(*report.control_total);
}

// The test has to come first: `preview_figures` called on its own sends null for an amount that is
// not exact and still says `ok` true.
json preview_mapping(const reports::ParsedReport& report) {
  if (!preview_figures_exact(report)) return amounts_too_large();
  return preview_figures(report);
}

json preview_figures(const reports::ParsedReport& report) {
  json first = json::array();
  for (std::size_t i = 0; i < report.lines.size() && i < kListed; ++i) first.push_back(line_json(report.lines[i]));
  json totals = json::array();
  for (const auto& [currency, net] : report.net_by_currency) {
    totals.push_back(json{{"currency", currency}, {"net", figure_cents(net)}});
  }
  // Lets a left-out row that names no currency take the report's, but only when there is exactly
  // one. With lines in both EUR and USD the choice would be a guess, so the row's currency stays
  // null.
  const std::optional<std::string> only_currency =
      report.net_by_currency.size() == 1 ? std::optional(report.net_by_currency.begin()->first) : std::nullopt;
  json summary_rows = json::array();
  for (const ReadingNote& note : report.notes) {
    if (note.kind != ReadingNote::Kind::non_sale_rows) continue;
    for (const reports::NonSaleRow& row : note.rows) {
      const std::optional<std::string> currency = row.currency ? row.currency : only_currency;
      summary_rows.push_back(json{{"row", row.row_no},
                                  {"net", figure_cents(row.net)},
                                  {"currency", currency ? json(*currency) : json(nullptr)}});
    }
  }
  const reports::TotalCheck check = reports::check_report_total(report);
  const bool uncertain = std::ranges::any_of(
      report.notes, [](const ReadingNote& note) { return note.kind == ReadingNote::Kind::decimals_unclear; });
  // Counted here because `summary_rows` is moved into the answer below, after which its size could
  // no longer be relied on.
  const std::size_t summary_count = summary_rows.size();
  json answer{{"ok", true},
              {"lines", report.lines.size()},
              {"first", std::move(first)},
              {"totals", std::move(totals)},
              {"file_total", report.control_total ? figure_cents(*report.control_total) : json(nullptr)},
              {"total_check", check.name()},
              {"total_rows_left_out", first_count(report, ReadingNote::Kind::total_rows_matched)},
              {"summary_rows_left_out", summary_count},
              {"summary_rows", std::move(summary_rows)},
              {"skipped", first_count(report, ReadingNote::Kind::skipped_rows)},
              {"territory_unknown", first_count(report, ReadingNote::Kind::no_country)},
              {"personal", first_count(report, ReadingNote::Kind::dropped_columns)},
              {"uncertain_numbers", uncertain}};
  // The key is left out altogether when the report has no hidden rows, instead of being sent as
  // null.
  if (report.hidden) answer["hidden_rows"] = hidden_rows_json(report);
  // The guard is needed because `front()` has no meaning on an empty list; a report without lines
  // gets no `months` key.
  if (!report.lines.empty()) {
    // The months the lines span: what the page compares with the issued periods before saving.
    base::YearMonthParts from = report.lines.front().sale_month, to = from;
    // Lines may come in any order, so each one is compared: March, January and May of one year
    // give January to May.
    for (const reports::Line& line : report.lines) {
      from = std::min(from, line.sale_month);
      to = std::max(to, line.sale_month);
    }
    answer["months"] = json{{"from", from.to_text()}, {"to", to.to_text()}};
  }
  return answer;
}

namespace {

json hidden_json(const reports::HiddenSalesRows& hidden, bool explains_total) {
  // One `count` serves two cases, told apart by `left_out`. With 4 rows left out it is 4 and
  // `left_out` is true; with none left out and 7 lines read from hidden rows it is 7 and
  // `left_out` is false.
  const bool left_out = hidden.left_out > 0;
  return json{{"count", left_out ? hidden.left_out : hidden.lines},
              {"left_out", left_out},
              {"filter", hidden.filter},
              {"total_visible_only", hidden.total_visible_only},
              {"explains_total", explains_total}};
}

}  // namespace

json hidden_rows_json(const reports::ParsedReport& report) {
  if (!report.hidden) return nullptr;
  // Here the answer to `explains_total` comes from checking the report's total again; for a total
  // that differs, `preview_problems` takes it from the error instead.
  return hidden_json(*report.hidden, reports::check_report_total(report).visible_rows_only);
}

// No explanation gives `nullopt`, not a JSON null, so the caller can leave the key out. `count` is
// sent for refunds alone and `role` only when there is one.
std::optional<json> total_explanation_json(const std::optional<reports::TotalExplanation>& explanation) {
  if (!explanation) return std::nullopt;
  json out{{"by", reports::name_of(explanation->kind)},
           {"net", terms::cents_or_zero(explanation->amount.value_or(base::Decimal()))}};
  if (explanation->kind == reports::TotalExplanation::Kind::refunds) out["count"] = explanation->count;
  if (explanation->role) out["role"] = reports::name_of(*explanation->role);
  return out;
}

// Each answer carries `ok` false and the problem's code; the switch adds details for the kinds
// that have some, and the default leaves the code to speak for itself.
json preview_problems(const MappingError& problem) {
  json answer{{"ok", false}, {"problem", problem.code()}};
  switch (problem.kind()) {
    case Kind::unreadable: {
      json cells = json::array();
      for (std::size_t i = 0; i < problem.cells().size() && i < kListed; ++i) {
        cells.push_back(json{{"row", problem.cells()[i].row}, {"field", unreadable_field_word(problem.cells()[i].field)}});
      }
      // The full number, not the length of the list: 20 unreadable cells give a count of 20 beside
      // 6 listed cells.
      answer["count"] = problem.cells().size();
      answer["cells"] = std::move(cells);
      break;
    }
    case Kind::total_rows:
    case Kind::track_totals:
    case Kind::lines_after_total: {
      const auto& rows = problem.row_numbers();
      answer["count"] = rows.size();
      // The end is limited by the smaller of the two sizes, so a list shorter than six is not read
      // past its end.
      answer["rows"] = std::vector<std::uint32_t>(rows.begin(), rows.begin() + std::min(rows.size(), kListed));
      break;
    }
    case Kind::total_differs:
      // Tested before either amount is written, and the answer begun above is dropped for the
      // refusal. An absent sum or total does not count as inexact.
      if ((problem.sum() && !exact(*problem.sum())) || (problem.control_total() && !exact(*problem.control_total()))) {
        return amounts_too_large();
      }
      answer["parsed"] = terms::cents_or_zero(problem.sum().value_or(base::Decimal()));
      answer["file"] = terms::cents_or_zero(problem.control_total().value_or(base::Decimal()));
      answer["currency"] = problem.currency() ? json(*problem.currency()) : json(nullptr);
      if (auto explained = total_explanation_json(problem.explanation())) answer["explained"] = std::move(*explained);
      // The sheet hides rows: the page asks whether they are sales, saying when the visible
      // rows alone make the file's total.
      if (problem.hidden()) answer["hidden_rows"] = hidden_json(*problem.hidden(), problem.visible_rows_make_total());
      break;
    case Kind::currency_named:
      answer["currency"] = problem.currency() ? json(*problem.currency()) : json(nullptr);
      break;
    default:
      break;
  }
  return answer;
}

// Looks for a cell that shows the label why the decimal style matters: one that reads as two
// different numbers. All rows of the net column are searched before quantity, then gross, fee and
// exchange rate, so an example from net is preferred.
std::optional<json> number_example(const reports::TableRows& rows, std::size_t header_row,
                                   const std::map<reports::ReportColumn, std::size_t>& columns) {
  using reports::ReportColumn;
  static constexpr ReportColumn kFields[] = {ReportColumn::net, ReportColumn::quantity, ReportColumn::gross,
                                             ReportColumn::fee, ReportColumn::fx_rate};
  const std::vector<DataRow> data = data_rows(rows, header_row);
  for (ReportColumn field : kFields) {
    const auto column = columns.find(field);
    if (column == columns.end()) continue;
    for (const DataRow& row : data) {
      // A row can be shorter than the header, so the mapped column may not exist in it.
      if (column->second >= row.cells.size()) continue;
      const std::string_view text = reports::trim_white_space(row.cells[column->second]);
      if (text.empty()) continue;
      const auto point = reports::parse_decimal(text, reports::DecimalStyle::point);
      const auto comma = reports::parse_decimal(text, reports::DecimalStyle::comma);
      // Both styles must read the text, and differently. "1,234" qualifies when point style makes
      // it 1234 and comma style 1.234; "12" is the same number in both and is passed over.
      if (point && comma && *point != *comma) {
        return json{{"value", text},
                    {"point", terms::trimmed_decimal_text(*point)},
                    {"comma", terms::trimmed_decimal_text(*comma)}};
      }
    }
  }
  return std::nullopt;
}

std::expected<json, periods::PeriodsError> mapping_preview_view(store::WorkspaceDb& db,
                                                                std::span<const std::uint8_t> file,
                                                                const MappingChoices& choices) {
  auto table = read_chosen_table(file, choices.table);
  if (!table) {
    // A file that cannot be read is an error of the call. What remains is a `MappingError`, the
    // only other alternative, so the `std::get` below cannot throw.
    if (auto* failure = std::get_if<periods::PeriodsError>(&table.error())) return std::unexpected(std::move(*failure));
    return preview_problems(std::get<MappingError>(table.error()));
  }
  auto answers = answers_from_choices(choices);
  if (!answers) return preview_problems(answers.error());
  // An empty name is filled in on this local copy of the answers only; the caller's choices keep
  // it empty.
  if (answers->distributor.empty()) answers->distributor = std::string(reports::kPreviewTemplateId);
  auto country = periods::label_country(db);
  if (!country) return std::unexpected(periods::PeriodsError::from_store(std::move(country.error())));

  // The template and its trial reading use the same calls, in the same order, as
  // `import_with_mapping` does before it stores. Keep the two in step, or the page could accept
  // choices that the import refuses.
  auto tmpl = reports::template_from_mapping(*answers, reports::kPreviewTemplateId, *table);
  if (!tmpl) return preview_problems(tmpl.error());
  auto report = reports::recognise_with_template(*answers, *tmpl, *table, reading_answers(*answers, *country));
  if (!report) return preview_problems(report.error());
  json preview = preview_mapping(*report);
  // Read with a default because the refusal for amounts too large is also an answer here and has
  // no such key.
  if (preview.value("uncertain_numbers", false)) {
    auto example = number_example(table->rows, answers->header_row, answers->columns);
    // Sent as null when the numbers are uncertain but no single cell reads differently in the two
    // styles.
    preview["number_example"] = example ? std::move(*example) : json(nullptr);
  }
  return preview;
}

}  // namespace tallyhand::imports
