/*
 * Builds the JSON view of a period's statements. It loads the reports in force and the stored
 * history, takes the current period from them, and branches on whether that period's run row is
 * frozen. A draft is computed afresh in one pass over the lines, which feeds the run inputs, the
 * report rows and the line grouping together. An issued period is summed from its stored snapshots
 * instead, with its reports read only to show rows and to find lines that came too late. Both
 * branches return the same core keys and gather their findings in "gate", whose order is the order
 * of the pushes.
 */
#include "statement_run/overview.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "lines/grouping.hpp"
#include "lines/line_checks.hpp"
#include "lines/lines_view.hpp"
#include "periods/history.hpp"
#include "periods/race_checks.hpp"
#include "periods/run_checks.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/account_rows.hpp"
#include "statement_run/deal_checks.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/period_cache.hpp"
#include "statement_run/run.hpp"
#include "statement_run/run_inclusions.hpp"
#include "statement_run/run_inputs.hpp"
#include "statement_run/stated_figures.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using base::Decimal;
using periods::PeriodsError;

// When the sum cannot be formed, `sum` keeps its former value, so a total shown on screen goes on
// without that value and does not fail the whole view.
void add(Decimal& sum, const Decimal& value) {
  if (auto added = sum.add(value)) sum = *added;
}

// Sums stay in Decimal until they are put into JSON; each figure passes through here once, on
// output, so no total is added up from cents.
std::int64_t cents(const Decimal& value) { return terms::cents_or_zero(value); }

// One entry of "gate". The levels in use here are "ok", "info", "warning" and "blocker"; callers
// add further keys such as "totals", "run" or "pots" to the object returned.
json item(std::string_view level, std::string_view code) { return json{{"level", level}, {"code", code}}; }

json item(std::string_view level, std::string_view code, std::uint64_t count) {
  json out = item(level, code);
  out["count"] = count;
  return out;
}

// Whether the report arrived after the issued run of the period: it has lines in the period and
// neither the run nor a correction of it took it in (a report that replaced one they took in
// stands in for it). Supplementary reports are never counted as late.
bool arrived_late(const LoadedReport& report, const terms::TextSet* counted) {
  // Whether the report has lines in the period is left to the callers: `report_rows` has skipped
  // reports with a count of 0 by then, and `late_lines_item` adds their zero. A null `counted`
  // means a draft, where nothing is late.
  return counted != nullptr && !report.supplementary && !counted->contains(report.id);
}

// What the overview reads of one report's lines, gathered a piece at a time.
struct ReportFacts {
  std::uint64_t count = 0;  // lines in the period, fee lines too
  Decimal net;              // their net
  std::string currency;     // the first one's currency
  // Leaves fees out where `count` and `net` take them in. Two sales of 10 and 5 with a fee of -2
  // give count 3 and net 13, but charged 2 and a currency total of 15.
  std::uint64_t charged = 0;      // lines in the period but fee lines
  lines::CurrencyTotals totals;   // their net by currency
  // Gathered whether or not the month lies in the period, because the line checks are later given
  // the full set as the report's sale months.
  std::set<base::YearMonthParts> months;  // of every line

  // Called once for each piece of the same report and adds to what earlier pieces left, so one
  // ReportFacts must never be shared by two reports.
  void add(std::span<const reports::Line> lines, const base::Period& period) {
    for (const reports::Line& line : lines) {
      // Spares the set an insertion while lines repeat the latest month seen. With months 1, 1, 2,
      // 1 the second line is skipped, the third inserted, and the fourth tried again and dropped
      // by the set as a duplicate, so unordered lines also come out right.
      if (months.empty() || *months.rbegin() != line.sale_month) months.insert(line.sale_month);
      if (!period.contains(line.sale_month)) continue;
      // The count is tested before it rises, so only the first line inside the period sets the
      // currency. The text is copied because the facts outlive the piece.
      if (count++ == 0) currency = std::string(line.currency);
      // The qualification is needed: inside this struct the member `add` hides the free function
      // of the same name.
      statement_run::add(net, line.net);
      if (line.kind == reports::LineKind::fee) continue;
      ++charged;
      // Looking up first means that a key string is built only for a currency not yet seen, not
      // for every line.
      auto found = totals.find(line.currency);
      if (found == totals.end()) found = totals.emplace(std::string(line.currency), Decimal()).first;
      statement_run::add(found->second, line.net);
    }
  }
};

// The facts of every report's lines in `period`, each report's read a piece at a time.
std::expected<std::vector<ReportFacts>, PeriodsError> report_facts(std::span<const LoadedReport> reports,
                                                                   const base::Period& period) {
  // Sized up front so that `facts[r]` belongs to `reports[r]`; the readers of both lists rely on
  // the shared index.
  std::vector<ReportFacts> facts(reports.size());
  for (std::size_t r = 0; r < reports.size(); ++r) {
    auto read = for_each_line_piece(reports[r], [&](std::span<const reports::Line> lines) {
      facts[r].add(lines, period);
      // True asks for the next piece. As this sink never stops early, only the error of the read
      // has to be looked at below.
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return facts;
}

// One row per report with lines in the period, in load order. With the reports an issued run
// counted, each row says whether the report arrived after it ("late").
json report_rows(std::span<const LoadedReport> reports, std::span<const ReportFacts> facts,
                 const terms::TextSet* counted = nullptr) {
  json rows = json::array();
  for (std::size_t r = 0; r < reports.size(); ++r) {
    const LoadedReport& report = reports[r];
    // A report whose lines in the period are all fees still gets a row, since `count` includes
    // them.
    if (facts[r].count == 0) continue;
    const auto month = [](const std::optional<base::YearMonthParts>& m) {
      return m ? json(m->to_text()) : json(nullptr);
    };
    // "from" and "to" are the whole report's months, not cut to the period, and null when the
    // report has none. "net" covers every line in the period, while "currency" names only the
    // first one's.
    json row{{"distributor", report.distributor}, {"from", month(report.first_month)},
             {"to", month(report.last_month)}, {"currency", facts[r].currency}, {"net", cents(facts[r].net)},
             {"rows", facts[r].count}};
    // The key is left out of a draft's rows; `run_summary_view` reads a missing "late" as false.
    if (counted != nullptr) row["late"] = arrived_late(report, counted);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Per currency in ascending code, the net in cents (0 when it does not fit).
json closed_totals(const lines::CurrencyTotals& totals) {
  json list = json::array();
  for (const auto& [code, net] : totals) list.push_back(json{{"currency", code}, {"net", cents(net)}});
  return list;
}

// The issued period's lines that no statement of it counts, from reports that arrived after it
// (fee lines aside): {"level": "warning", "code": "closed_lines", "count", "totals", "run"}, or
// nothing when there are none.
std::optional<json> late_lines_item(std::span<const LoadedReport> reports, std::span<const ReportFacts> facts,
                                    const terms::TextSet& counted, const std::string& run) {
  std::uint64_t count = 0;
  lines::CurrencyTotals totals;
  for (std::size_t r = 0; r < reports.size(); ++r) {
    if (!arrived_late(reports[r], &counted)) continue;
    // `charged` rather than `count`: with late reports of 4 lines, one of them a fee, and of 3
    // sales, the item says 6. If only fees came late the sum is 0 and no item is made.
    count += facts[r].charged;
    for (const auto& [currency, net] : facts[r].totals) add(totals[currency], net);
  }
  if (count == 0) return std::nullopt;
  json entry = item("warning", "closed_lines", count);
  entry["totals"] = closed_totals(totals);
  entry["run"] = run;
  return entry;
}

json totals(const Decimal& earned, const Decimal& recouped, const Decimal& due) {
  return json{{"earned", cents(earned)}, {"recouped", cents(recouped)}, {"due", cents(due)}};
}

// The reports as the line checks and the grouping read them, without their lines (the grouping
// is given them a piece at a time; the checks read their months).
std::vector<lines::ReportInForce> reports_for_checks(std::span<const LoadedReport> reports,
                                                     std::span<const IssuedRunReports> issued) {
  // Keeps the order of `reports`, one entry for each, because the caller pairs `in_force[r]` with
  // the lines and the facts of report `r`.
  std::vector<lines::ReportInForce> out;
  out.reserve(reports.size());
  for (const LoadedReport& report : reports) {
    // The values are matched to the fields by position, so a change in the order of that type's
    // fields must be followed here.
    out.push_back({report.id, report.name, report.distributor, lines::SharedLines(), report.first_month,
                   report.last_month, report.supplementary,
                   issued_without(issued, report.id, report.first_month, report.last_month), std::nullopt, nullptr});
  }
  return out;
}

std::vector<lines::IssuedRunInclusions> run_inclusions(std::span<const IssuedRun> runs) {
  std::vector<lines::IssuedRunInclusions> out;
  out.reserve(runs.size());
  for (const IssuedRun& run : runs) {
    lines::IssuedRunInclusions entry{run.id, run.period, std::nullopt, std::nullopt};
    // A run that recorded no reports keeps an empty optional, which differs from a recorded but
    // empty set; the same holds for the income below.
    if (run.reports) entry.reports.emplace(run.reports->begin(), run.reports->end());
    if (run.income) entry.income.emplace(run.income->begin(), run.income->end());
    out.push_back(std::move(entry));
  }
  return out;
}

// The account objects of a run's live statements, for runs that recorded no inclusions.
lines::RunSnapshotsLoader snapshots_of(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  // The loader holds references to the store and the blobs, so it must not outlive either of them.
  return [&db, &blobs](std::string_view run) -> std::expected<std::vector<json>, PeriodsError> {
    auto snapshots = run_statement_snapshots(db, blobs, run);
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    std::vector<json> figures;
    figures.reserve(snapshots->size());
    for (StatementSnapshot& snapshot : *snapshots) figures.push_back(std::move(snapshot.figures));
    return figures;
  };
}

// How many of the run's statements went out: those with a "sent" event, which sending one records.
std::expected<std::uint64_t, PeriodsError> sent_count(store::WorkspaceDb& db, std::span<const StatementSnapshot> snapshots) {
  std::uint64_t sent = 0;
  for (const StatementSnapshot& snapshot : snapshots) {
    auto events = store::read_events(db, "lifecycle_event", "statement:" + snapshot.statement);
    if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
    // A statement counts once however many "sent" events it has.
    if (std::ranges::any_of(*events, [](const store::Event& event) { return event.kind == "sent"; })) ++sent;
  }
  return sent;
}

}  // namespace

// Tells whether a period starts off the grid that its length draws from January. A length that is
// not a valid period length is replaced by the default one first.
bool is_transitional(std::uint32_t length, base::YearMonthParts first) {
  const int l = is_period_length(length) ? static_cast<int>(length) : static_cast<int>(kDefaultPeriodLength);
  const int m = first.month;
  // Finds the first month of the grid step that holds `m` and compares. With length 3, month 5
  // gives (4 - 1) + 1 = 4, which is not 5, so it is transitional; month 4 gives (3 - 0) + 1 = 4
  // and is not.
  return ((m - 1) - (m - 1) % l) + 1 != m;
}

// Answers JSON null when there is no current period. `recompute` is used only for an issued
// period, and `computed_period` is called only for a draft, after every step that can return an
// error has succeeded.
std::expected<json, lines::LinesError> statements_overview(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          std::string_view currency, const RecomputeIssued& recompute,
                                                          const PeriodSink& computed_period) {
  // The lines are read a piece at a time, for the report rows, the checks, the grouping and the
  // run inputs at once, and never held whole (the overview is kept while nothing changes).
  auto reports = load_reports(db, blobs, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto history = load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  const auto period = current_period(*history, report_month_ranges(*reports));
  if (!period) return json(nullptr);
  auto issued = issued_run_reports(db, blobs);
  if (!issued) return std::unexpected(std::move(issued.error()));

  const std::string run = run_id(*period);
  auto run_row = store::read_row(db, "statement_run", run);
  if (!run_row) return std::unexpected(PeriodsError::from_store(std::move(run_row.error())));
  // Only a frozen run row makes the period issued; a missing or unfrozen one leads to the draft
  // below.
  if (*run_row && (*run_row)->frozen) {
    terms::TextSet counted;
    // If the run is not in the list, `counted` stays empty, and each report that is not
    // supplementary and has lines in the period is then shown as late.
    if (const auto taken = std::ranges::find(*issued, run, &IssuedRunReports::run); taken != issued->end()) {
      counted = taken->reports;
    }
    auto standing_in = replacements_of(db, counted);
    if (!standing_in) return std::unexpected(std::move(standing_in.error()));
    // Without the replacements, a report that took the place of a counted one would be shown as
    // late under its new id.
    counted.merge(*standing_in);
    auto facts = report_facts(*reports, *period);
    if (!facts) return std::unexpected(std::move(facts.error()));
    return run_summary_view(db, blobs, *period, report_rows(*reports, *facts, &counted), *history, recompute,
                            late_lines_item(*reports, *facts, counted, run));
  }

  // One reading of the lines: the run inputs show each piece to the rows' facts and the grouping.
  std::vector<lines::ReportInForce> in_force = reports_for_checks(*reports, *issued);
  // Must exist before the lines are read, as the observer feeds it during the only pass over them.
  auto grouper = lines::LineGrouper::load(db, last_issued_month(*history), *period);
  if (!grouper) return std::unexpected(std::move(grouper.error()));
  std::vector<ReportFacts> facts(reports->size());
  // Captures by reference, so `facts`, `in_force` and `grouper` must stay in place until
  // `compute_period` returns. `r` indexes the first two, which both follow the order of
  // `*reports`.
  const LinePieceObserver observer = [&](std::size_t r, std::span<const reports::Line> lines) {
    facts[r].add(lines, *period);
    grouper->add(in_force[r], lines);
  };
  // Has to be copied before the next statement moves the reports away; the rows still need each
  // report's distributor and months.
  const std::vector<LoadedReport> loaded = *reports;  // without their lines: the rows read them
  // An error here ends the call. A failure of the engine itself is kept in `outcome` and becomes
  // gate items further down, so the view still appears.
  auto computed = compute_period(db, *period, currency, std::move(*reports), &observer);
  if (!computed) return std::unexpected(std::move(computed.error()));
  // Points into `computed`, as `result` does below, so neither may be read once `computed` is
  // moved to the sink.
  const RunInputs* const inputs = &computed->inputs;
  // The months are complete only after the pass, and the line checks need them, so this stands
  // between the two. `report_rows` does not read the months moved out here.
  for (std::size_t r = 0; r < in_force.size(); ++r) in_force[r].sale_months = std::move(facts[r].months);
  json rows = report_rows(loaded, facts);

  json gate = json::array();
  if (!rows.empty()) gate.push_back(item("ok", "reports", rows.size()));
  const std::vector<lines::IssuedRunInclusions> runs = run_inclusions(history->runs);
  for (json& check : lines::line_checks(in_force, runs, *period, rows.size())) gate.push_back(std::move(check));
  // Takes the grouping out of the grouper, which must have been given every piece by now and is
  // not used again.
  const lines::LineGrouping grouping = std::move(*grouper).take();
  auto group_items = lines::describe_line_groups(db, grouping);
  if (!group_items) return std::unexpected(std::move(group_items.error()));

  const std::size_t deals = inputs->engine.deals.size();
  // The item is pushed even with no deals, then as a blocker with count 0.
  gate.push_back(item(deals == 0 ? "blocker" : "ok", "contracts", deals));
  auto notes = lines::closed_and_later_lines(db, runs, inputs->engine, *period, snapshots_of(db, blobs));
  if (!notes) return std::unexpected(std::move(notes.error()));

  json statements = json::array();
  Decimal earned, recouped, due;
  const EngineResult& result = computed->outcome;
  // When the engine gave no result, "statements" stays empty and the three totals stay zero; the
  // reason stands in the gate as problem codes or as "overflow".
  if (!result) {
    if (result.error().kind() == royalty::RoyaltyError::Kind::problems) {
      auto items = problem_codes(db, inputs->engine.deals, result.error().problems());
      if (!items) return std::unexpected(PeriodsError::from_store(std::move(items.error())));
      for (json& problem : *items) gate.push_back(std::move(problem));
    } else {
      json overflow = item("blocker", "overflow");
      gate.push_back(std::move(overflow));
    }
  } else {
    // Only these two kinds of count are reported; a count of another kind adds nothing to the
    // gate.
    for (const royalty::LineCount& count : result->counts) {
      if (count.kind == royalty::CountKind::not_taken) gate.push_back(item("warning", "no_deal", count.count));
      if (count.kind == royalty::CountKind::split) gate.push_back(item("warning", "album_split", count.count));
    }
    for (const royalty::StatementFigures& account : result->statements) {
      add(earned, account.earned);
      add(recouped, account.recouped);
      add(due, account.due);
      auto row = draft_account_row(db, account);
      if (!row) return std::unexpected(std::move(row.error()));
      statements.push_back(std::move(*row));
    }
  }
  for (json& group_item : *group_items) gate.push_back(std::move(group_item));
  if (notes->closed > 0) {
    json closed = item("warning", "closed_lines", notes->closed);
    closed["totals"] = closed_totals(notes->totals);
    // Null when the notes name no run for the closed lines.
    closed["run"] = notes->run ? json(*notes->run) : json(nullptr);
    gate.push_back(std::move(closed));
  }
  if (notes->before_first > 0) {
    json early = item("warning", "lines_before_first_period", notes->before_first);
    early["totals"] = closed_totals(notes->before_first_totals);
    gate.push_back(std::move(early));
  }
  if (!inputs->engine.adjustments.empty()) {
    // Counts the ids that `adjustment_ids` gives for the list, not the entries of the list itself.
    gate.push_back(item("info", "adjustments", lines::adjustment_ids(inputs->engine.adjustments).size()));
  }
  if (notes->later > 0) gate.push_back(item("info", "later_lines", notes->later));
  // Moves the whole computation out, so it must stay after the last use of `inputs` and `result`.
  // The object returned below is built from neither.
  if (computed_period) computed_period(*period, std::move(*computed));
  return json{{"period", period_text_json(*period)},
              {"status", "draft"},
              {"length", {{"months", history->period_length}, {"transitional", is_transitional(history->period_length, period->from)}}},
              {"engineVersion", royalty::kEngineVersion},
              {"gate", std::move(gate)},
              {"reports", std::move(rows)},
              {"statements", std::move(statements)},
              {"totals", totals(earned, recouped, due)}};
}

// Sums the stored snapshots of the run's live statements; `recompute` serves only to report a
// difference and never changes the figures shown. The report rows are expected to carry "late"
// where it applies.
std::expected<json, PeriodsError> run_summary_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                   const base::Period& period, json report_rows,
                                                   const StatementHistory& history, const RecomputeIssued& recompute,
                                                   std::optional<json> late_lines) {
  const std::string run = run_id(period);
  // The amounts only: the lists of rows are the largest part of a large period's snapshots.
  auto snapshots = run_statement_snapshots(db, blobs, run, SnapshotParts::without_rows);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  json statements = json::array();
  Decimal earned, recouped, due;
  for (const StatementSnapshot& snapshot : *snapshots) {
    add(earned, figure_or_zero(snapshot.figures, "earned"));
    add(recouped, figure_or_zero(snapshot.figures, "recouped"));
    // The amount due comes from the settlement read out of the figures, unlike the two sums above,
    // which are read as plain fields.
    add(due, read_settlement(snapshot.figures).due);
    auto row = account_settlement_json(db, snapshot.account, snapshot.figures);
    if (!row) return std::unexpected(std::move(row.error()));
    statements.push_back(std::move(*row));
  }

  auto sent = sent_count(db, *snapshots);
  if (!sent) return std::unexpected(std::move(sent.error()));

  // Late reports were not part of the run, so three rows with one late give 2. Unlike the draft's
  // item, this one is pushed even when the number is 0.
  const auto included = std::ranges::count_if(report_rows, [](const json& row) { return !row.value("late", false); });
  json gate = json::array({item("ok", "reports", static_cast<std::uint64_t>(included))});
  // Looks at all the history's runs, so an overlap between two other periods is reported here as
  // well.
  if (!periods::overlapping_ranges(history.runs).empty()) gate.push_back(item("blocker", "issued_periods_overlap"));
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  auto row = store::read_row(db, "statement_run", run);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  // Stays null when the row or its "run" group is missing; the engine version below then falls
  // back to the current one.
  json group = nullptr;
  if (*row) {
    if (const auto found = (*row)->groups.find("run"); found != (*row)->groups.end()) group = found->second;
  }
  auto runs = periods::load_runs_and_corrections(db);
  if (!runs) return std::unexpected(std::move(runs.error()));
  const std::vector<json> left_out = lines::run_left_out(*runs, run);
  if (!left_out.empty()) {
    // The map puts the currencies in ascending order. Entries without a text currency are summed
    // together under one key, so their amounts are not lost from the totals.
    std::map<std::string, Decimal> by_currency;
    for (const json& entry : left_out) {
      const std::string code = entry.is_object() && entry.contains("currency") && entry["currency"].is_string()
                                   ? entry["currency"].get<std::string>()
                                   : std::string();
      add(by_currency[code], figure_or_zero(entry, "net"));
    }
    json list = json::array();
    for (const auto& [code, net] : by_currency) list.push_back(json{{"currency", code}, {"net", cents(net)}});
    json entry = item("info", "left_out", left_out.size());
    entry["totals"] = std::move(list);
    gate.push_back(std::move(entry));
  }
  // Checked over all issued statements, not only those of this run.
  if (!periods::find_correction_races(*issued).empty()) {
    gate.push_back(item("blocker", "correction_race"));
  }
  json correction = nullptr;
  // Shows the first open correction of this run and stops; "correction" is null when there is
  // none.
  for (const periods::OpenCorrection& open : runs->open_corrections) {
    if (open.run == run) {
      correction = lines::correction_item(open);
      break;
    }
  }
  auto difference = recompute(run);
  if (!difference) return std::unexpected(std::move(difference.error()));
  // An empty answer adds nothing. The count is that of the accounts, so a difference in 2 pots
  // alone gives an item with count 0 and "pots" 2.
  if (*difference && ((*difference)->accounts > 0 || (*difference)->pots > 0)) {
    json differs = item("warning", "issued_differs", (*difference)->accounts);
    differs["pots"] = (*difference)->pots;
    differs["run"] = run;
    gate.push_back(std::move(differs));
  }
  if (late_lines) gate.push_back(std::move(*late_lines));
  // Prefers the version recorded with the run, since the stored figures were made under it.
  const json version = group.is_object() && group.contains("engine_version") && group["engine_version"].is_string()
                           ? group["engine_version"]
                           : json(royalty::kEngineVersion);
  // "months" is the length the history holds, not one worked out from this period, and
  // "transitional" is fixed to false here.
  return json{{"period", period_text_json(period)},
              {"status", "issued"},
              {"length", {{"months", history.period_length}, {"transitional", false}}},
              {"engineVersion", version},
              {"gate", std::move(gate)},
              {"reports", std::move(report_rows)},
              {"statements", std::move(statements)},
              {"totals", totals(earned, recouped, due)},
              {"payable", run_payable_json(run_payable(*issued, run))},
              {"run", run},
              {"correction", std::move(correction)},
              {"corrections", periods::records_matching_key(runs->corrections, run).size()},
              {"sent", *sent}};
}

}  // namespace tallyhand::statement_run
