/*
 * Plans the corrections that replacing a report calls for and carries them into the import. Both
 * entry points build the plan first, then hand it to one shared routine that reads the file,
 * applies the summary-row check where one was asked for, and passes the extra actions to
 * `import_report_rows` along with the reading. Planning only reads the store, so a refusal at any
 * step before that last call leaves nothing written. A suggested import also looks up its kept
 * file and adds the decision on the suggestion to the same list of actions.
 */
#include "imports/import_corrections.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "imports/stored_files.hpp"
#include "periods/history.hpp"
#include "reports/fingerprint.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using periods::PreparedCorrection;

// Joins the changes of all the planned corrections in plan order, so that they go in as one
// action. A correction that was already open brings no changes, so the result can be empty
// although the plan is not.
std::vector<store::RowChange> opening_changes(const std::vector<PreparedCorrection>& plan) {
  std::vector<store::RowChange> changes;
  for (const PreparedCorrection& correction : plan) {
    changes.insert(changes.end(), correction.changes.begin(), correction.changes.end());
  }
  return changes;
}

// Takes every planned correction, including those that brought no changes, so the outcome also
// names corrections that were already open.
std::vector<std::string> correction_ids(const std::vector<PreparedCorrection>& plan) {
  std::vector<std::string> ids;
  for (const PreparedCorrection& correction : plan) ids.push_back(correction.id);
  return ids;
}

bool left_out_summary_rows(const reports::ParsedReport& report) {
  return std::ranges::any_of(report.notes, [](const reports::ReadingNote& note) {
    return note.kind == reports::ReadingNote::Kind::non_sale_rows;
  });
}

// Reads, then stores the report with the planned corrections and `more` in one transaction.
ImportResult<ImportOutcome> read_and_store(const ImportWorkspace& workspace, const ImportRequest& request,
                                           std::span<const reports::Template> templates,
                                           const std::vector<PreparedCorrection>& plan,
                                           std::optional<bool> checked, std::span<const store::RowChange> more,
                                           std::string_view more_action) {
  // The last argument tells the reading whether the import carries corrections. It follows the
  // plan and not the changes, so a plan made only of already open corrections still counts.
  auto reading = read_report_with_template(workspace, request, templates, !plan.empty());
  if (!reading) return std::unexpected(std::move(reading.error()));
  // Three cases: no value skips the check, true means the label has looked at the rows, and only
  // false refuses, and then only if the reading noted non-sale rows. It has to wait for the
  // reading, whose notes it needs, and come before the store is written.
  if (checked && !*checked && left_out_summary_rows(reading->report)) return refuse(ReportRefusal::needs_check);
  const std::vector<store::RowChange> opening = opening_changes(plan);
  std::vector<store::Action> then;
  // Each action is added only when it has changes, so an import without corrections or a decision
  // passes an empty list. The corrections come before the caller's own action.
  if (!opening.empty()) then.push_back({"corrections.open", opening});
  if (!more.empty()) then.push_back({more_action, more});
  auto outcome = import_report_rows(workspace, request, *reading, then);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  outcome->corrections = correction_ids(plan);
  return std::move(*outcome);
}

}  // namespace

std::vector<store::RowChange> suggestion_decision_changes(std::string_view suggestion_id, std::string_view status,
                                                          const std::string& user) {
  const std::string id(suggestion_id);
  // The stored status and the event name differ in one case: "open" is stored as "open" but logged
  // as "reopened", while "accepted" gives "accepted" in both places.
  const std::string_view event = status == "open" ? "reopened" : status;
  return {
      store::RowChange::put("suggestion", id, {{"decision", json{{"status", status}, {"by", user}}}}),
      store::RowChange::event("lifecycle_event", "suggestion:" + id, std::string(event), json::object()),
  };
}

ImportResult<std::vector<PreparedCorrection>> plan_import_corrections(store::WorkspaceDb& db,
                                                                      const std::optional<std::string>& replaced,
                                                                      const std::optional<std::string>& reason,
                                                                      const terms::StoredDate& opened_on) {
  std::vector<PreparedCorrection> plan;
  // An absent reason ends the planning here, but an empty one does not: it goes on to
  // `prepare_correction`, which decides whether to refuse it.
  if (!replaced || !reason) return plan;
  auto row = store::read_row(db, "report", *replaced);
  if (!row) return fail(PeriodsError::from_store(std::move(row.error())));
  // A replaced row that is not there, or that has no import group or readable fingerprint, gives
  // an empty plan and not an error, because without the fingerprint's months no run can be
  // matched. Only a failed read of the store is an error here.
  if (!*row) return plan;
  const auto import = (*row)->groups.find("import");
  if (import == (*row)->groups.end()) return plan;
  const auto fingerprint = reports::read_stored_fingerprint(import->second);
  if (!fingerprint) return plan;

  auto history = periods::load_runs_and_corrections(db);
  if (!history) return fail(std::move(history.error()));
  std::vector<const periods::StoredRun*> runs;
  for (const auto& [id, run] : history->runs) {
    // Both ends are inclusive, so one shared month is enough. For a fingerprint of 2025-03 to
    // 2025-05, a run of 2025-01 to 2025-03 matches through March, while a run starting in 2025-06
    // fails the first comparison.
    if (run.period.from <= fingerprint->last_month && fingerprint->first_month <= run.period.to) runs.push_back(&run);
  }
  // Sets the order of the plan, and with it the order of the changes and of the ids in the
  // outcome. The id settles ties between runs of the same period, which keeps the order the same
  // from one call to the next. The pointers lead into `history`, which must outlive them.
  std::ranges::sort(runs, [](const periods::StoredRun* a, const periods::StoredRun* b) {
    return std::tie(a->period.from, a->period.to, a->id) < std::tie(b->period.from, b->period.to, b->id);
  });
  for (const periods::StoredRun* run : runs) {
    auto prepared = periods::prepare_correction(db, run->id, *reason, opened_on);
    if (!prepared) {
      // A store failure is passed on as it is. Only once it is ruled out may `refused()` be
      // dereferenced, which is why this test comes first. Either way the first run that fails ends
      // the planning, and the corrections prepared so far are dropped unwritten.
      if (const PeriodsError* failure = prepared.error().failure()) return fail(*failure);
      const bool reason_refused = prepared.error().refused()->refusal == periods::CorrectionRefusal::reason_needed;
      return refuse(reason_refused ? ReportRefusal::reason_needed : ReportRefusal::correction_race);
    }
    plan.push_back(std::move(*prepared));
  }
  return plan;
}

ImportResult<ImportOutcome> import_report(const ImportWorkspace& workspace, const ImportRequest& request,
                                          std::span<const reports::Template> templates, const std::string& reason,
                                          const terms::StoredDate& opened_on) {
  // `reason` is a plain string, so the optional it turns into always holds a value, even when the
  // text is empty. Whether corrections are planned then depends on `request.replaces` and the
  // stored report alone.
  auto plan = plan_import_corrections(workspace.db, request.replaces, reason, opened_on);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // No value for `checked` means that left-out summary rows do not stop this import.
  return read_and_store(workspace, request, templates, *plan, std::nullopt, {}, {});
}

ImportResult<ImportOutcome> import_suggested_report(const ImportWorkspace& workspace, std::string_view suggestion_id,
                                                    std::span<const reports::Template> templates,
                                                    const SuggestedImport& input, const std::string& author,
                                                    std::uint64_t now_ms) {
  // Planned before the file is looked up, so a refused correction is reported even when the
  // suggestion has no file.
  auto plan = plan_import_corrections(workspace.db, input.replaces, input.correction, input.opened_on);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto found = suggestion_file(workspace.db, workspace.blobs, suggestion_id);
  if (!found) return fail(PeriodsError::from_store(std::move(found.error())));
  if (!*found) return refuse(ReportRefusal::no_lines);

  ImportRequest request;
  request.table = input.table;
  request.sale_month = input.sale_month;
  request.id = (*found)->report_id;
  request.name = (*found)->file.name;
  request.file = (*found)->file.bytes;
  request.author = author;
  request.replaces = input.replaces;
  request.now_ms = now_ms;
  // Built before the report is stored but only handed over here, so the suggestion stays undecided
  // if the reading or the check refuses the import.
  const std::vector<store::RowChange> decision = suggestion_decision_changes(suggestion_id, "accepted", author);
  return read_and_store(workspace, request, templates, *plan, input.checked, decision, "suggestion.decide");
}

}  // namespace tallyhand::imports
