/*
 * Imports report files from a path or a suggestion, shows and removes reports, and lists the
 * months missing for a distributor. The two imports run alike: read the record, parse the sale
 * month, fill a request, collect candidate templates and hand it all to the imports service, whose
 * errors import_error translates. A path import also keeps an InputFile open through the call and
 * looks at its failure text before the service's error. The writes pass on the author from the
 * HumanApproval and the time from the context.
 */
#include "tools/report_ops.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "imports/import_corrections.hpp"
#include "imports/import_templates.hpp"
#include "imports/report_import.hpp"
#include "imports/report_view.hpp"
#include "imports/reports_coverage.hpp"
#include "tools/history_ops.hpp"
#include "tools/input.hpp"
#include "tools/input_file.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

struct ImportInput {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> replaces;
  std::optional<std::string> sale_month;
  std::optional<std::uint64_t> table;
  std::optional<std::string> correction;
  std::optional<DayParts> opened_on;
};

// The id goes through read_new_record_id because it becomes the id of the report being imported,
// unlike the id in read_suggested_input, which is plain text that names a suggestion.
ReadResult<ImportInput> read_import_input(const json& value) {
  ImportInput in;
  auto read = read_record("ImportInput", value,
                          {{"id", Presence::required, into(in.id, read_new_record_id, "id")},
                           {"name", Presence::required, into(in.name, read_text, "name")},
                           {"path", Presence::required, into(in.path, read_text, "path")},
                           {"replaces", Presence::optional, into(in.replaces, read_text, "replaces")},
                           {"sale_month", Presence::optional, into(in.sale_month, read_text, "sale_month")},
                           {"table", Presence::optional, into(in.table, read_size, "table")},
                           {"correction", Presence::optional, into(in.correction, read_text, "correction")},
                           {"opened_on", Presence::optional, into(in.opened_on, read_calendar_day, "opened_on")}});
  return finish(std::move(read), std::move(in));
}

struct SuggestedInput {
  std::string id;
  std::optional<std::uint64_t> table;
  std::optional<std::string> sale_month;
  // A plain bool and not an optional, so a record without the key leaves it false.
  bool checked = false;
  std::optional<std::string> replaces;
  std::optional<std::string> correction;
  std::optional<DayParts> opened_on;
};

ReadResult<SuggestedInput> read_suggested_input(const json& value) {
  SuggestedInput in;
  auto read = read_record("SuggestedInput", value,
                          {{"id", Presence::required, into(in.id, read_text, "id")},
                           {"table", Presence::optional, into(in.table, read_size, "table")},
                           {"sale_month", Presence::optional, into(in.sale_month, read_text, "sale_month")},
                           {"checked", Presence::nullable, into(in.checked, read_bool, "checked")},
                           {"replaces", Presence::optional, into(in.replaces, read_text, "replaces")},
                           {"correction", Presence::optional, into(in.correction, read_text, "correction")},
                           {"opened_on", Presence::optional, into(in.opened_on, read_calendar_day, "opened_on")}});
  return finish(std::move(read), std::move(in));
}

// Keeps three results apart: no text gives a success that holds no month, readable text gives the
// month, and unreadable text gives the error of parse_month.
std::expected<std::optional<base::YearMonthParts>, ToolError> sale_month_of(const std::optional<std::string>& text) {
  if (!text) return std::optional<base::YearMonthParts>();
  auto month = parse_month(*text);
  if (!month) return std::unexpected(std::move(month.error()));
  return std::optional<base::YearMonthParts>(*month);
}

// The day the corrections an import carries are opened on: the day given, else the day of the
// operation itself (never a day long past, such as 1 January 1970).
terms::StoredDate opening_day(const std::optional<DayParts>& given, std::uint64_t now_ms) {
  if (given) return terms::StoredDate{given->year, given->month, given->day};
  const base::Date today = day_of_time(now_ms);
  return terms::StoredDate{today.year, today.month, today.day};
}

struct CoverageInput {
  std::string from;
  std::string to;
};

ReadResult<CoverageInput> read_coverage_input(const json& value) {
  CoverageInput in;
  auto read = read_record("CoverageInput", value,
                          {{"from", Presence::required, into(in.from, read_text, "from")},
                           {"to", Presence::required, into(in.to, read_text, "to")}});
  return finish(std::move(read), std::move(in));
}

ToolError import_error(imports::ImportError error) {
  if (auto* refusal = std::get_if<imports::ImportRefusal>(&error)) return ToolError::report(refusal->refusal);
  // Reached when the error is not a refusal. std::get throws if it is not a PeriodsError either,
  // so a third kind in the variant would need its own branch above.
  return ToolError::from_periods(std::move(std::get<periods::PeriodsError>(error)));
}

std::span<const reports::Template> built_in(const ToolContext& context) {
  if (!context.templates) return {};
  return *context.templates;
}

}  // namespace

// Checks the record and the month before opening the file, so bad input is refused without
// touching it. What the record holds then decides between import_report, which takes a correction,
// and import_with_known_format, which does not.
Answer reports_import(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_import_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto sale_month = sale_month_of(in->sale_month);
  if (!sale_month) return std::unexpected(std::move(sale_month.error()));
  // The file is read as it streams, whatever its size; a workbook or an archive is read whole
  // by the import, within the size a file read whole may have.
  auto file = InputFile::open(in->path);
  if (!file) return std::unexpected(std::move(file.error()));

  imports::ImportRequest request;
  if (in->table) request.table = static_cast<std::size_t>(*in->table);
  request.sale_month = *sale_month;
  request.id = std::move(in->id);
  request.name = std::move(in->name);
  // The request holds a pointer to the local file, which must stay alive and in place until the
  // import returns.
  request.source = &*file;
  request.author = approval.user();
  request.replaces = std::move(in->replaces);
  request.now_ms = context.now_ms;

  // Gathered from the database and the built-in templates together; a failure here ends the
  // operation before the import starts.
  auto templates = imports::candidate_templates(context.database, built_in(context));
  if (!templates) return std::unexpected(ToolError::from_periods(std::move(templates.error())));
  const imports::ImportWorkspace workspace{context.database, context.blobs, context.identity};
  // A correction given without a replaced report has nothing to correct and is not used.
  const bool carries_correction = request.replaces && in->correction;
  // The flag proves that in->correction holds a value, so this branch reads it without another
  // test.
  auto outcome = carries_correction ? imports::import_report(workspace, request, *templates, *in->correction,
                                                             opening_day(in->opened_on, context.now_ms))
                                    : imports::import_with_known_format(workspace, request, *templates);
  // A file that could not be read, or changed while it was, is "file" whatever came of it.
  if (!outcome && !file->failure().empty()) return std::unexpected(ToolError::file(file->failure()));
  if (!outcome) return std::unexpected(import_error(std::move(outcome.error())));
  return imports::import_summary_json(*outcome, carries_correction);
}

// Opens no file itself: the service is given the suggestion's id and the workspace to work from,
// so there is no InputFile failure to look at afterwards.
Answer reports_import_suggested(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_suggested_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto sale_month = sale_month_of(in->sale_month);
  if (!sale_month) return std::unexpected(std::move(sale_month.error()));
  imports::SuggestedImport suggested;
  if (in->table) suggested.table = static_cast<std::size_t>(*in->table);
  suggested.sale_month = *sale_month;
  suggested.checked = in->checked;
  suggested.replaces = std::move(in->replaces);
  suggested.correction = std::move(in->correction);
  // Filled in even for an import without a correction, with the day of the operation when none was
  // given, so the service gets a date in either case.
  suggested.opened_on = opening_day(in->opened_on, context.now_ms);

  auto templates = imports::candidate_templates(context.database, built_in(context));
  if (!templates) return std::unexpected(ToolError::from_periods(std::move(templates.error())));
  const imports::ImportWorkspace workspace{context.database, context.blobs, context.identity};
  auto outcome = imports::import_suggested_report(workspace, in->id, *templates, suggested, approval.user(),
                                                  context.now_ms);
  if (!outcome) return std::unexpected(import_error(std::move(outcome.error())));
  return imports::import_summary_json(*outcome, false);
}

Answer reports_view(ToolContext& context, const json&) {
  auto view = imports::report_view(context.database, context.blobs);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

// A removal that the service declines is an ordinary answer, with "removed" false and the reason
// under "problem"; the error path is left for failures of the call itself. Callers therefore have
// to look at "removed" and not just at success.
Answer reports_remove(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = read_id_input(input);
  if (!id) return std::unexpected(bad_input(std::move(id.error())));
  const store::OpAuthor author = author_of(approval);
  auto outcome = imports::remove_report(context.database, context.blobs, context.identity, *id, author, context.now_ms);
  if (!outcome) return std::unexpected(ToolError::from_periods(std::move(outcome.error())));
  if (*outcome == imports::RemovalOutcome::removed) return json{{"removed", true}};
  return json{{"removed", false}, {"problem", imports::name_of(*outcome)}};
}

Answer reports_coverage(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_coverage_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  // The two texts are parsed as a pair, so a month that does not read stops the operation before
  // the database is asked.
  auto window = parse_month_pair(in->from, in->to);
  if (!window) return std::unexpected(std::move(window.error()));
  auto gaps = imports::reports_coverage_view(context.database, window->from, window->to);
  if (!gaps) return std::unexpected(ToolError::from_periods(std::move(gaps.error())));
  // Started as an array because a default json is null: a window without gaps answers [] and not
  // null.
  json answer = json::array();
  for (const imports::CoverageGap& gap : *gaps) {
    json missing = json::array();
    for (const base::YearMonthParts& month : gap.missing) missing.push_back(month.to_text());
    // A distributor with two missing months gives one object whose "missing" list holds two texts,
    // in the order the service gave them. The list is moved in, as the next round starts a new
    // one.
    answer.push_back(json{{"distributor", gap.distributor}, {"missing", std::move(missing)}});
  }
  return answer;
}

}  // namespace tallyhand::tools
