/*
 * Finds which reports and income entries an issued run rests on, and answers two questions from
 * that: which reports are in use, and which issued periods lack a given report. The ids come from
 * the run's own group or from its statements' snapshots, with the corrections' ids added. The list
 * of runs has to be built before the last two functions can be asked, as they work on it and do
 * not load it. Replacement chains are followed through lifecycle events in the store. A failed
 * read ends the work without a partial result.
 */
#include "statement_run/run_inclusions.hpp"

#include <nlohmann/json.hpp>

#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using periods::PeriodsError;

// An empty `key` means the list holds the ids themselves; otherwise each element is an object with
// the id under `key`. Elements of another shape are skipped without an error: with key "report",
// [{"report":"r1"},{"report":5}] adds just r1.
void add_texts(terms::TextSet& into, const json& figures, std::string_view member, std::string_view key) {
  const auto list = figures.find(member);
  if (list == figures.end() || !list->is_array()) return;
  for (const json& entry : *list) {
    if (key.empty()) {
      if (entry.is_string()) into.insert(entry.get<std::string>());
      continue;
    }
    if (!entry.is_object()) continue;
    const auto text = entry.find(key);
    if (text != entry.end() && text->is_string()) into.insert(text->get<std::string>());
  }
}

}  // namespace

std::expected<RunTakenIn, PeriodsError> run_taken_in(const store::BlobStore& blobs, const periods::StoredRun& run,
                                                     const periods::IssuedStatements& issued,
                                                     std::span<const periods::IssuedCorrection* const> corrections) {
  RunTakenIn taken;
  const json& group = run.group;
  // Both lists are required: a group with one of them is passed over for the snapshots, so that
  // the two sets come from one source.
  if (group.is_object() && group.contains("reports") && group["reports"].is_array() && group.contains("income") &&
      group["income"].is_array()) {
    taken.reports = terms::read_string_set(group["reports"]);
    taken.income = terms::read_string_set(group["income"]);
  } else {
    for (const periods::IssuedStatement* statement : live_statements_of_run(issued, run.id)) {
      auto snapshot = load_statement_snapshot(blobs, *statement);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      const json& figures = snapshot->figures;
      // A snapshot that loads but holds no figures object adds nothing; a failed load ends the
      // call.
      if (!figures.is_object()) continue;
      add_texts(taken.reports, figures, "provenance", "report");
      add_texts(taken.income, figures, "income", "");
    }
  }
  for (const periods::IssuedCorrection* correction : corrections) {
    taken.reports.insert(correction->reports.begin(), correction->reports.end());
    taken.income.insert(correction->income.begin(), correction->income.end());
  }
  return taken;
}

std::expected<std::vector<IssuedRunReports>, PeriodsError> issued_run_reports(store::WorkspaceDb& db,
                                                                             const store::BlobStore& blobs) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  std::vector<IssuedRunReports> runs;
  if (history->runs.empty()) return runs;
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  for (const auto& [id, run] : history->runs) {
    auto taken = run_taken_in(blobs, run, *issued, periods::records_matching_key(history->corrections, id));
    if (!taken) return std::unexpected(std::move(taken.error()));
    runs.push_back({id, run.period, std::move(taken->reports)});
  }
  return runs;
}

std::expected<terms::TextSet, PeriodsError> replacements_of(store::WorkspaceDb& db, const terms::TextSet& reports) {
  terms::TextSet found;
  std::vector<std::string> waiting(reports.begin(), reports.end());
  // `seen` starts with the reports asked about and is what ends the loop on a circle. With a
  // replaced by b and b by a, asking for a queues b once and does not queue a again.
  terms::TextSet seen(reports.begin(), reports.end());
  while (!waiting.empty()) {
    const std::string id = std::move(waiting.back());
    waiting.pop_back();
    auto events = store::read_events(db, "lifecycle_event", "report:" + id);
    if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
    for (const store::Event& event : *events) {
      if (event.kind != "replaced" || !event.value.is_object()) continue;
      const auto by = event.value.find("by");
      if (by == event.value.end() || !by->is_string()) continue;
      const std::string& next = by->get_ref<const std::string&>();
      // Inserted before the `seen` test, so a report that was asked about and also replaced
      // another one is in the answer too.
      found.insert(next);
      if (seen.insert(next).second) waiting.push_back(next);
    }
  }
  return found;
}

std::expected<terms::TextSet, PeriodsError> reports_in_use(store::WorkspaceDb& db,
                                                           std::span<const IssuedRunReports> runs) {
  terms::TextSet used;
  for (const IssuedRunReports& run : runs) used.insert(run.reports.begin(), run.reports.end());
  auto standing_in = replacements_of(db, used);
  if (!standing_in) return std::unexpected(std::move(standing_in.error()));
  used.merge(*standing_in);
  return used;
}

std::vector<base::Period> issued_without(std::span<const IssuedRunReports> runs, std::string_view report,
                                         std::optional<base::YearMonthParts> first,
                                         std::optional<base::YearMonthParts> last) {
  std::vector<base::Period> periods;
  if (!first || !last) return periods;
  const std::string id(report);
  for (const IssuedRunReports& run : runs) {
    // Both ends count as shared months: a run from January to June shares June with a range from
    // June to August, but nothing with one that begins in July.
    const bool shares = !(run.period.to < *first) && !(*last < run.period.from);
    if (shares && !run.reports.contains(id)) periods.push_back(run.period);
  }
  return periods;
}

}  // namespace tallyhand::statement_run
