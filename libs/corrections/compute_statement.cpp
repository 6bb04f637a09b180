/*
 * Builds the full picture of a correction to one issued run. compute_statement loads the history,
 * reports and issued statements, works out from them the route and the pins, and hands these to
 * the caller's `recompute`. It then compares the result with what was issued, collecting notes in
 * `changes`, the moved accounts and pots, and finally the gate. A failed read returns at once,
 * whereas a recomputation without an outcome still yields notes and a gate, only without the
 * comparisons that need figures.
 */
#include "corrections/compute_statement.hpp"

#include <algorithm>

#include "corrections/correction_compare.hpp"
#include "corrections/periods_view.hpp"
#include "periods/deal_versions.hpp"
#include "periods/race_checks.hpp"
#include "periods/settings.hpp"
#include "reports/template.hpp"
#include "statement_run/correction_lookups.hpp"
#include "statement_run/deal_checks.hpp"
#include "statement_run/deal_versions.hpp"
#include "statement_run/run_inclusions.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using periods::CorrectionRefusal;
using periods::PeriodsError;

// Moves the error out of `failed`, so call it only on a result that holds an error, and do not
// read that error afterwards.
template <class T>
std::unexpected<PeriodsError> store_failure(std::expected<T, store::StoreError>& failed) {
  return std::unexpected(PeriodsError::from_store(std::move(failed.error())));
}

// The notes of the run's reports that are no longer in force, and the set of reports that
// replaced them.
std::expected<terms::TextSet, PeriodsError> replaced_reports(store::WorkspaceDb& db, const terms::TextSet& run_reports,
                                                             const std::vector<statement_run::LoadedReport>& loaded,
                                                             std::vector<json>& changes) {
  terms::TextSet replacing;
  for (const std::string& id : run_reports) {
    // A report of the run that is among the loaded ones is still in force and needs no note.
    const bool present = std::ranges::any_of(loaded, [&](const auto& report) { return report.id == id; });
    if (present) continue;
    auto events = store::read_events(db, "lifecycle_event", "report:" + id);
    if (!events) return store_failure(events);
    const auto replaced = std::ranges::find_if(*events, [](const store::Event& e) { return e.kind == "replaced"; });
    // Without a readable "replaced" event there is no successor to name, so the report is passed
    // over: it gets no note and adds nothing to the returned set.
    if (replaced == events->end() || !replaced->value.is_object() || !replaced->value.contains("by") ||
        !replaced->value["by"].is_string()) {
      continue;
    }
    const std::string by = replaced->value["by"].get<std::string>();
    auto name = statement_run::load_report(db, id);
    if (!name) return store_failure(name);
    auto by_name = statement_run::load_report(db, by);
    if (!by_name) return store_failure(by_name);
    changes.push_back(json{{"by", by}, {"byName", *by_name}, {"kind", "report_replaced"}, {"name", *name},
                           {"report", id}});
    // late_lines leaves these reports out, so the lines of a replacement are not reported as late
    // on top of the replacement note.
    replacing.insert(by);
  }
  return replacing;
}

// The lines of the period in reports imported since the run, that neither the run nor a
// replacement of its reports counted.
std::expected<std::uint64_t, PeriodsError> late_lines(const std::vector<statement_run::LoadedReport>& loaded,
                                                      const terms::TextSet& run_reports,
                                                      const terms::TextSet& replacing, const base::Period& period) {
  std::uint64_t count = 0;
  for (const auto& report : loaded) {
    if (report.supplementary || run_reports.contains(report.id) || replacing.contains(report.id)) continue;
    auto read = statement_run::for_each_line_piece(report, [&](std::span<const reports::Line> lines) {
      for (const reports::Line& line : lines) {
        if (line.kind == reports::LineKind::fee) continue;
        // Both ends of the period are included: for January to June, a sale in January or June
        // counts and one in July does not.
        if (!(line.sale_month < period.from) && !(period.to < line.sale_month)) ++count;
      }
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return count;
}

// A missing outcome gives an empty set, so compare_deals can run either way.
std::set<std::string> deals_of(const royalty::RoyaltyOutcome* outcome) {
  std::set<std::string> out;
  if (outcome == nullptr) return out;
  for (const auto& statement : outcome->statements) {
    for (const auto& deal : statement.deals) out.insert(deal.id);
  }
  return out;
}

}  // namespace

CorrectionResult<ComputedStatement> compute_statement(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                      std::string_view run_id, const RecomputeRun& recompute) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  const auto run = history->runs.find(std::string(run_id));
  if (run == history->runs.end()) {
    // A run that is not in the history is refused in one of two ways, depending on whether the id
    // belongs to an imported statement.
    auto imported = periods::is_imported_statement(db, run_id);
    if (!imported) return store_failure(imported);
    return std::unexpected(*imported ? CorrectionRefusal::imported_not_correctable : CorrectionRefusal::not_issued);
  }

  ComputedStatement out;
  out.run = run->second.id;
  out.run_group = run->second.group;
  out.period = run->second.period;
  // Chooses the route for everything below: once a later period has been issued, differences are
  // carried forward as adjustments instead of reissuing this run.
  out.next_statement = later_period_issued(history->runs, out.period);
  for (const periods::OpenCorrection& open : history->open_corrections) {
    if (open.run == run_id) {
      out.draft = open;
      break;
    }
  }
  // Without an open draft there are no pins, and the recomputation and the deal comparison both
  // get the empty set.
  const terms::Pins pins = out.draft ? out.draft->pins : terms::Pins{};
  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));
  out.currency = *currency;
  // The lines are read a piece at a time (here and by the run inputs), never held whole.
  auto loaded = statement_run::load_reports(db, blobs, statement_run::KeepLines::pieces);
  if (!loaded) return std::unexpected(std::move(loaded.error()));

  auto issued = periods::load_issued_statements(db);
  if (!issued) return store_failure(issued);
  const auto earlier = periods::records_matching_key(history->corrections, run_id);
  auto sets = statement_run::run_taken_in(blobs, run->second, *issued, earlier);
  if (!sets) return std::unexpected(std::move(sets.error()));
  // A reference into `sets`, which therefore has to stay alive and unmoved to the end of the
  // function.
  const terms::TextSet& run_reports = sets->reports;
  // Must run before late_lines, which needs the returned set. It also writes its notes into
  // `changes` first, so replaced reports come ahead of the deal and line notes.
  auto replacing = replaced_reports(db, run_reports, *loaded, out.changes);
  if (!replacing) return std::unexpected(std::move(replacing.error()));
  auto late = late_lines(*loaded, run_reports, *replacing, out.period);
  if (!late) return std::unexpected(std::move(late.error()));
  const std::uint64_t closed_lines = *late;

  // The run's reports still in force, the only ones whose lines can have changed hands.
  terms::TextSet counted;
  // A replaced report is in run_reports but not loaded, so it drops out here, and its lines do not
  // show up as having changed hands.
  for (const auto& report : *loaded) {
    if (run_reports.contains(report.id)) counted.insert(report.id);
  }

  // Racing statements are mended only by a reissue, so the list stays empty on the next-statement
  // route. Its pointers are used again further down to force those accounts.
  const auto mending = out.next_statement ? std::vector<const periods::IssuedStatement*>{}
                                          : periods::racing_statements_of_run(*issued, run_id);
  auto recomputed = recompute(RecomputeRequest{run_id, out.period, pins, !out.next_statement, !mending.empty(),
                                               *loaded, out.currency});
  if (!recomputed) return std::unexpected(std::move(recomputed.error()));
  out.inputs = std::move(recomputed->inputs);
  out.problems = std::move(recomputed->problems);
  out.outcome = std::move(recomputed->outcome);
  // Points into `out`, so it is taken only after the outcome has been moved there;
  // `recomputed->outcome` is moved from and must not be read any more.
  const royalty::RoyaltyOutcome* outcome = out.outcome ? &*out.outcome : nullptr;

  // Deals and pins, then the contract notes.
  auto used = statement_run::issued_deal_versions(blobs, *issued, run_id);
  if (!used) return std::unexpected(std::move(used.error()));
  auto latest = periods::load_deal_versions(db);
  if (!latest) return std::unexpected(std::move(latest.error()));
  auto standing = periods::deal_versions_standing_at_issue(db, run_id);
  if (!standing) return store_failure(standing);
  auto deals = compare_deals(db, *used, *latest, pins, deals_of(outcome), *standing);
  if (!deals) return std::unexpected(std::move(deals.error()));
  out.stale_pins = std::move(deals->stale_pins);
  for (json& note : deals->notes) out.changes.push_back(std::move(note));

  if (outcome != nullptr) {
    const auto statements = statement_run::live_statements_of_run(*issued, run_id);
    auto lines = count_changed_lines(blobs, statements, recomputed->left_out, *outcome, counted);
    if (!lines) return std::unexpected(std::move(lines.error()));
    if (*lines != 0) out.changes.push_back(json{{"count", *lines}, {"kind", "lines"}});
  }
  // Counted before the recomputation but noted only here, which places it after the note on lines
  // that changed hands.
  if (closed_lines != 0) out.changes.push_back(json{{"count", closed_lines}, {"kind", "closed_lines"}});

  // Needs no outcome, so later costs are reported even when the recomputation gave no figures.
  auto later = count_later_costs(db, out.period);
  if (!later) return std::unexpected(std::move(later.error()));
  out.later_costs = *later;

  if (outcome != nullptr) {
    // The basis refers to the outcome, the history and the issued statements rather than holding
    // copies, so they must all outlive the comparison.
    AccountsBasis basis{*outcome, *history, *issued, run_id, out.period, recomputed->prior_closings,
                        out.next_statement};
    // These statements get a new version even when their figures come out the same, because the
    // reissue is what resolves the race.
    for (const periods::IssuedStatement* statement : mending) basis.forced.insert(statement->account);
    auto accounts = compare_accounts(db, blobs, basis);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    out.accounts = std::move(accounts->accounts);
    out.unchanged = accounts->unchanged;
    auto pots = compare_pots(db, *outcome, recomputed->run_pot_closings, earlier);
    if (!pots) return std::unexpected(std::move(pots.error()));
    out.pot_changes = std::move(*pots);
  }

  std::vector<json> items;
  if (recomputed->overflow) items.push_back(json{{"code", "overflow"}, {"level", "blocker"}});
  if (!out.problems.empty()) {
    auto codes = statement_run::problem_codes(db, out.inputs.deals, out.problems);
    if (!codes) return store_failure(codes);
    items = std::move(*codes);
  }
  // A reissue that mends racing statements is not reported as a race itself. With nothing to mend,
  // as always on the next-statement route, a race or a conflict found in the issued statements
  // goes to the gate.
  const bool race = mending.empty() &&
                    (!periods::find_correction_races(*issued).empty() || !periods::find_correction_conflicts(*issued).empty());
  // Runs last because it draws on the problem items, the race flag and the stale pins gathered
  // above.
  auto gate = correction_gate(db, std::move(items), race, out.stale_pins, *latest);
  if (!gate) return std::unexpected(std::move(gate.error()));
  out.gate = std::move(*gate);
  out.reports = std::move(recomputed->line_reports);
  out.income = std::move(recomputed->income);
  return out;
}

}  // namespace tallyhand::corrections
