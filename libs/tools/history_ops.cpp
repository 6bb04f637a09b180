/*
 * Answers the requests about past statements: it checks the JSON input, gathers the file, months,
 * currency and language it names, hands them to the imports services and shapes their outcome as
 * JSON. The three reconciliation operations share one run that starts from the input each time, so
 * recording works from a fresh comparison and not from an earlier answer. Previewing and importing
 * a history are tied together by a digest of the file's bytes. A failed step returns its error at
 * once, so the order of the steps decides which error the caller sees.
 */
#include "tools/history_ops.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/files.hpp"
#include "imports/past_statements.hpp"
#include "imports/reconciliation.hpp"
#include "statement/typesetter.hpp"
#include "tools/answers.hpp"
#include "tools/blockers.hpp"
#include "periods/settings.hpp"
#include "tools/history_records.hpp"
#include "tools/input.hpp"
#include "tools/settings.hpp"
#include "tools/input_file.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

// The reconciliation with its laid-out report, as the three operations share it.
struct Reconciled {
  imports::ReconcileOutcome outcome;
  // Set exactly when the outcome is a Reconciliation; reconciliation_pdf relies on this to tell a
  // report from a "ready": false answer.
  std::optional<statement::ReportFile> report;
  base::Period period;
};

// The file is read before the months, currency and language are checked, so an input with both an
// unreadable path and a malformed month is answered with the file's error.
std::expected<Reconciled, ToolError> reconcile_tool(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_reconcile_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // Three states: nothing when the input has no path, an empty vector when the path is an empty
  // text, and the file's bytes otherwise.
  std::optional<std::vector<std::uint8_t>> file;
  if (in->path) {
    if (in->path->empty()) {
      file.emplace();  // no file to read: the outcome is "unreadable"
    } else {
      auto bytes = read_input_file(*in->path);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      file = std::move(*bytes);
    }
  }
  auto period = parse_month_pair(in->from, in->to);
  if (!period) return std::unexpected(std::move(period.error()));
  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto language = parse_language(in->language);
  if (!language) return std::unexpected(std::move(language.error()));

  // The file moves into the request here, so the local must not be read after this line. The typed
  // statements follow one by one, their artist names moved out of the input as well.
  imports::ReconcileRequest request{*period, *currency, {}, std::move(file), mapping_by_figure(in->mapping), {}};
  for (TheirStatementInput& typed : in->typed) request.typed.push_back({std::move(typed.artist), typed.figures});
  // Without a date of its own the report bears the day it is made.
  const base::Date today = day_of_time(context.now_ms);
  request.document = {*period, *currency, today.year, today.month, today.day, *language == Language::english,
                      in->example};
  if (in->made_on) {
    request.document.year = in->made_on->year;
    request.document.month = in->made_on->month;
    request.document.day = in->made_on->day;
  }

  auto outcome = imports::reconcile_statements(context.database, context.blobs, request);
  if (!outcome) return std::unexpected(ToolError::from_periods(std::move(outcome.error())));
  // The outcome is moved before get_if looks at it, so the pointer below refers to the copy that
  // is returned and stays valid while the report is laid out.
  Reconciled out{std::move(*outcome), std::nullopt, *period};
  if (const auto* reconciliation = std::get_if<imports::Reconciliation>(&out.outcome)) {
    // The report is laid out for each of the three operations, so a layout failure also ends
    // reconciliation_run and stops reconciliation_record before it writes.
    auto report = statement::render_reconciliation_report(context.database, statement::shared_typesetter(),
                                                          request.document, reconciliation->comparison);
    if (!report) return std::unexpected(ToolError::from_periods(std::move(report.error())));
    out.report = std::move(*report);
  }
  return out;
}

// The answer of an outcome that is not a report.
json not_ready(const imports::ReconcileOutcome& outcome) {
  // Callers must have ruled out a Reconciliation first: it would fall through both tests and be
  // answered as "issued".
  if (const auto* blocked = std::get_if<imports::Blocked>(&outcome)) {
    json answer{{"ready", false}};
    add_blockers(answer, blocked->blockers, blocked->problems);
    return answer;
  }
  if (std::holds_alternative<imports::Unreadable>(outcome)) return {{"ready", false}, {"unreadable", true}};
  return {{"ready", false}, {"issued", true}};
}

}  // namespace

// Works in whole numbers on years that begin on 1 March, which puts the leap day at the end of the
// year. Time 0 gives 719468 days, era 4, day 135080 of the era, year 369 of the era and day 306 of
// that year, which comes out as 1 January 1970.
base::Date day_of_time(std::uint64_t time_ms) {
  // Days since 1970 to a civil date, over 400-year eras.
  const std::int64_t days = static_cast<std::int64_t>(time_ms / 86'400'000) + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365, giving 0 to 399. The last term matters only on
  // the era's final day: day 146096 would otherwise give 146000 / 365 = 400, one year too many.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months counted from March as 0 to 11. (153 * mp + 2) / 5 is the number of days before month
  // mp: 31 for April (mp 1), 61 for May (mp 2).
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 1600 + 1 = 1970 in the example above.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return base::Date{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

Answer reconciliation_run(ToolContext& context, const json& input) {
  auto reconciled = reconcile_tool(context, input);
  if (!reconciled) return std::unexpected(std::move(reconciled.error()));
  if (const auto* reconciliation = std::get_if<imports::Reconciliation>(&reconciled->outcome)) {
    return json{{"ready", true}, {"report", imports::reconciliation_json(*reconciliation)}};
  }
  return not_ready(reconciled->outcome);
}

Answer reconciliation_pdf(ToolContext& context, const json& input) {
  auto reconciled = reconcile_tool(context, input);
  if (!reconciled) return std::unexpected(std::move(reconciled.error()));
  if (!reconciled->report) return not_ready(reconciled->outcome);
  auto path = write_output_file(reconciled->report->name, reconciled->report->bytes);
  if (!path) return std::unexpected(ToolError::file(path.error().message()));
  return json{{"ready", true}, {"path", path->string()}, {"file", reconciled->report->name}};
}

Answer reconciliation_record(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto reconciled = reconcile_tool(context, input);
  if (!reconciled) return std::unexpected(std::move(reconciled.error()));
  const auto* reconciliation = std::get_if<imports::Reconciliation>(&reconciled->outcome);
  // Without a comparison nothing is recorded, and the caller gets the same answer as from
  // reconciliation_run.
  if (reconciliation == nullptr) return not_ready(reconciled->outcome);
  const store::OpAuthor author = author_of(approval);
  const imports::ReconciliationWriter writer{context.database, context.identity, author, context.now_ms};
  auto recorded = imports::record_reconciliation(writer, reconciled->period, *reconciliation);
  if (!recorded) return std::unexpected(ToolError::from_periods(std::move(recorded.error())));
  return json{{"ready", true}, {"recorded", true}, {"report", imports::reconciliation_json(*reconciliation)}};
}

Answer history_preview_op(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_history_preview_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = read_input_file(in->path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto today = month_of_today(in->today);
  if (!today) return std::unexpected(std::move(today.error()));
  auto preview = imports::history_preview(context.database, *file, mapping_by_figure(in->mapping), *today);
  if (!preview) return std::unexpected(ToolError::from_periods(std::move(preview.error())));
  json answer = imports::history_preview_json(*preview);
  // Hashes the same buffer the preview was made from, so the digest and the rows shown belong to
  // the same bytes. The caller can hand it back to history_import_op.
  answer["digest"] = base::blake3_hex(std::span<const std::uint8_t>(*file));
  return answer;
}

Answer history_import_op(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_history_import_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The currency is settled before the file is read, so here a currency refusal comes ahead of a
  // file error, the reverse of reconcile_tool.
  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto file = read_input_file(in->path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The label approved the rows of the file the preview read: a file that changed since then
  // would store rows nobody saw, as frozen statements.
  const std::string digest = base::blake3_hex(std::span<const std::uint8_t>(*file));
  // The digest is optional; without one the import goes ahead with no comparison. The texts must
  // match exactly, so it has to come back as the preview wrote it.
  if (in->digest && *in->digest != digest) {
    return std::unexpected(ToolError::store(store::WriteError(store::WriteError::Kind::row_changed)));
  }
  auto today = month_of_today(in->today);
  if (!today) return std::unexpected(std::move(today.error()));
  const store::OpAuthor author = author_of(approval);
  const periods::Writer writer{context.database, context.identity, author, context.now_ms};
  // Imports the buffer that was hashed above, not a second reading, so a change on disk after the
  // check cannot alter the stored rows.
  auto imported = imports::import_history(writer, *file, mapping_by_figure(in->mapping), *today, *currency);
  if (!imported) return std::unexpected(ToolError::from_periods(std::move(imported.error())));
  json answer = imports::history_preview_json(imported->preview);
  answer["digest"] = digest;
  answer["imported"] = imported->imported;
  return answer;
}

}  // namespace tallyhand::tools
