/*
 * Compares the months of report lines and income entries with the issued runs, to find what a
 * period still lacks and what earlier statements did not take in. `line_checks` compares the
 * distributor labels found in two periods. `closed_and_later_lines` loads the history, then sends
 * run lines and income entries through one counting step, which asks an `InclusionsCache` what a
 * run took in. That cache refers to the loaded history and the snapshot loader, and lives no
 * longer than the call. The remaining functions reshape stored records for other readers.
 */
#include "lines/line_checks.hpp"

#include <algorithm>
#include <cctype>

#include "lines/lines_view.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

using TextSet = std::set<std::string, std::less<>>;

// Empty text counts as blank, since `all_of` holds for no characters. The cast matters: `isspace`
// is undefined for a negative `char`, which a byte of UTF-8 text can be.
bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// The result refers into `report`, so it must not outlive it.
const std::string& label_of(const ReportInForce& report) {
  return is_blank(report.distributor) ? report.name : report.distributor;
}

TextSet labels_within(std::span<const ReportInForce> reports, const base::Period& period) {
  TextSet labels;
  for (const ReportInForce& report : reports) {
    if (report.supplementary) continue;
    // A report read in pieces does not hold its lines in `lines`, so its recorded months are asked
    // first; looking at `lines` alone would make it seem to have none in the period.
    const bool within =
        report.sale_months
            ? std::ranges::any_of(*report.sale_months, [&](base::YearMonthParts m) { return period.contains(m); })
            : std::ranges::any_of(report.lines, [&](const reports::Line& l) { return period.contains(l.sale_month); });
    if (within) labels.insert(label_of(report));
  }
  return labels;
}

struct Inclusions {
  TextSet reports;
  TextSet income;
};

// The inclusions of each run, worked out at most once per call.
class InclusionsCache {
 public:
  InclusionsCache(const periods::StatementHistory& history, const RunSnapshotsLoader& snapshots)
      : history_(history), snapshots_(snapshots) {}

  // The pointer stays valid while the cache lives, as a std::map does not move its entries when
  // others are added. A failed load returns before anything is stored, so no half-filled entry can
  // be found later.
  std::expected<const Inclusions*, PeriodsError> of(const IssuedRunInclusions& run) {
    if (const auto found = done_.find(run.id); found != done_.end()) return &found->second;
    Inclusions inclusions;
    // Both sets must be recorded to skip the snapshots; with just one, both are built from the
    // snapshots.
    if (run.reports && run.income) {
      inclusions = {*run.reports, *run.income};
    } else {
      auto read = snapshots_(run.id);
      if (!read) return std::unexpected(std::move(read.error()));
      for (const json& snapshot : *read) add_snapshot(snapshot, inclusions);
    }
    // Corrections add to recorded sets as well as to those read from snapshots: a late report that
    // a correction took in must no longer count as closed.
    for (const periods::IssuedCorrection* correction : periods::records_matching_key(history_.corrections, run.id)) {
      inclusions.reports.insert(correction->reports.begin(), correction->reports.end());
      inclusions.income.insert(correction->income.begin(), correction->income.end());
    }
    return &done_.emplace(run.id, std::move(inclusions)).first->second;
  }

 private:
  // Anything of another shape is skipped without failure, so a snapshot with no usable
  // `provenance` or `income` simply adds nothing.
  static void add_snapshot(const json& snapshot, Inclusions& inclusions) {
    if (!snapshot.is_object()) return;
    if (const auto provenance = snapshot.find("provenance"); provenance != snapshot.end() && provenance->is_array()) {
      for (const json& item : *provenance) {
        if (!item.is_object()) continue;
        const auto report = item.find("report");
        if (report != item.end() && report->is_string()) inclusions.reports.insert(report->get<std::string>());
      }
    }
    if (const auto income = snapshot.find("income"); income != snapshot.end() && income->is_array()) {
      for (const json& item : *income) {
        if (item.is_string()) inclusions.income.insert(item.get<std::string>());
      }
    }
  }

  const periods::StatementHistory& history_;
  const RunSnapshotsLoader& snapshots_;
  std::map<std::string, Inclusions, std::less<>> done_;
};

}  // namespace

std::vector<json> line_checks(std::span<const ReportInForce> reports, std::span<const IssuedRunInclusions> runs,
                              const base::Period& period, std::size_t period_reports) {
  if (period_reports == 0) return {json{{"level", "warning"}, {"code", "no_report"}}};
  // Only a run ending right before the period is compared: for a period from 2024-04, one ending
  // in 2024-03. With no month before, or no such run, no warning is given.
  const auto before = base::previous_month(period.from);
  const auto previous = std::ranges::find_if(runs, [&](const IssuedRunInclusions& run) {
    return before && run.period.to == *before;
  });
  if (previous == runs.end()) return {};
  const TextSet current = labels_within(reports, period);
  std::vector<json> items;
  // One report is enough to cover a label, so two reports of a distributor in the earlier period
  // and one now give no warning.
  for (const std::string& label : labels_within(reports, previous->period)) {
    if (!current.contains(label)) {
      items.push_back(json{{"level", "warning"}, {"code", "missing_report"}, {"distributor", label}});
    }
  }
  return items;
}

std::expected<ClosedAndLater, LinesError> closed_and_later_lines(store::WorkspaceDb& db,
                                                                 std::span<const IssuedRunInclusions> runs,
                                                                 const royalty::RunInputs& inputs,
                                                                 const base::Period& period,
                                                                 const RunSnapshotsLoader& snapshots) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  InclusionsCache cache(*history, snapshots);
  ClosedAndLater result;

  // Items of one month and source: how many, their month, their source (report or income entry
  // id), their amount; `lines` tells which inclusion set the source is looked up in, and whether
  // a closed item names the run. A run line may stand for several lines of its report.
  const auto count = [&](std::uint64_t items, base::YearMonthParts month, const std::string& source,
                         std::string_view currency, const base::Decimal& amount,
                         bool lines) -> std::expected<void, LinesError> {
    // With a period of 2024-04 to 2024-06 and one run for 2024-01 to 2024-03, an item of 2024-07
    // is later, 2024-05 is passed over, 2024-02 is closed unless the run took its source in, and
    // 2023-12 counts as before the first. Later items add to no total.
    if (month > period.to) {
      result.later += items;
      return {};
    }
    if (month >= period.from) return {};
    const auto run = std::ranges::find_if(runs, [&](const IssuedRunInclusions& r) { return r.period.contains(month); });
    CurrencyTotals* totals = &result.totals;
    if (run != runs.end()) {
      auto inclusions = cache.of(*run);
      if (!inclusions) return std::unexpected(std::move(inclusions.error()));
      if ((lines ? (*inclusions)->reports : (*inclusions)->income).contains(source)) return {};
      if (lines && (!result.run || run->id > *result.run)) result.run = run->id;
      result.closed += items;
    } else {
      result.before_first += items;
      totals = &result.before_first_totals;
    }
    auto found = totals->find(currency);
    if (found == totals->end()) {
      totals->emplace(std::string(currency), amount);
      return {};
    }
    auto sum = found->second.add(amount);
    // The counts are already raised here, but the failure discards `result` whole.
    if (!sum) return std::unexpected(LinesRefusal::total_out_of_range);
    found->second = *sum;
    return {};
  };
  for (const royalty::RunLine& line : inputs.lines) {
    if (line.match.kind == royalty::RunMatch::Kind::left_out) continue;
    if (auto counted = count(line.line_count(), line.sale_month, line.report, line.currency, line.net, true); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
  }
  for (const terms::IncomeEntry& entry : inputs.income_entries) {
    if (auto counted = count(1, entry.received, entry.id, entry.currency.text(), entry.amount, false); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
  }
  return result;
}

std::expected<json, LinesError> currency_totals_items(const CurrencyTotals& totals) { return totals_json(totals); }

std::vector<std::string> adjustment_ids(std::span<const terms::StoredAdjustment> adjustments) {
  std::vector<std::string> ids;
  ids.reserve(adjustments.size());
  for (const terms::StoredAdjustment& adjustment : adjustments) ids.push_back(adjustment.id);
  return ids;
}

std::vector<json> run_left_out(const periods::StatementHistory& history, std::string_view run) {
  const periods::IssuedCorrection* last = nullptr;
  for (const periods::IssuedCorrection* correction : periods::records_matching_key(history.corrections, run)) {
    if (correction->route != periods::CorrectionRoute::next_statement) last = correction;
  }
  // A last correction without its own list falls back to the run's list, not to an earlier
  // correction's.
  if (last != nullptr && last->left_out) return *last->left_out;
  const auto stored = history.runs.find(std::string(run));
  if (stored == history.runs.end() || !stored->second.group.is_object()) return {};
  const auto left_out = stored->second.group.find("left_out");
  if (left_out == stored->second.group.end() || !left_out->is_array()) return {};
  return std::vector<json>(left_out->begin(), left_out->end());
}

json correction_item(const periods::OpenCorrection& correction) {
  return json{{"id", correction.id}, {"reason", correction.reason}};
}

}  // namespace tallyhand::lines
