/*
 * Builds the set of covered months for each distributor from the reports in force, then lists the
 * months of the asked window that each set lacks. The reading function clips each report to the
 * window and hands the map to the pure gap function, which walks the same window. A distributor
 * without a counted report has no map entry, so it is not listed as a gap.
 */
#include "imports/reports_coverage.hpp"

#include <algorithm>

#include "statement_run/loaded_reports.hpp"

namespace tallyhand::imports {

std::vector<CoverageGap> coverage_gaps(const Coverage& coverage, base::YearMonthParts from, base::YearMonthParts to) {
  std::vector<CoverageGap> gaps;
  for (const auto& [distributor, months] : coverage) {
    CoverageGap gap{distributor, {}};
    // The month is optional, so the loop also ends when next_month has none to give. For 2024-11
    // to 2025-02 with only 2024-12 covered, the gap is 2024-11, 2025-01 and 2025-02.
    for (std::optional<base::YearMonthParts> month = from; month && *month <= to; month = base::next_month(*month)) {
      if (!months.contains(*month)) gap.missing.push_back(*month);
    }
    if (!gap.missing.empty()) gaps.push_back(std::move(gap));
  }
  return gaps;
}

std::expected<std::vector<CoverageGap>, periods::PeriodsError> reports_coverage_view(store::WorkspaceDb& db,
                                                                                     base::YearMonthParts from,
                                                                                     base::YearMonthParts to) {
  auto reports = statement_run::reports_in_force(db);
  if (!reports) return std::unexpected(periods::PeriodsError::from_store(std::move(reports.error())));
  Coverage coverage;
  for (const statement_run::ReportInForce& report : *reports) {
    if (!report.fingerprint || report.fingerprint->supplementary) continue;
    // The lookup creates the distributor's entry even when the loop below inserts nothing, so a
    // distributor whose reports all lie outside the window is reported with every month missing.
    std::set<base::YearMonthParts>& months = coverage[report.fingerprint->distributor];
    // Only the window's months can be missing, so only they are expanded: a fingerprint that
    // spans centuries costs no more than the window.
    const base::YearMonthParts last = std::min(report.fingerprint->last_month, to);
    for (std::optional<base::YearMonthParts> month = std::max(report.fingerprint->first_month, from);
         month && *month <= last; month = base::next_month(*month)) {
      months.insert(*month);
    }
  }
  return coverage_gaps(coverage, from, to);
}

}  // namespace tallyhand::imports
