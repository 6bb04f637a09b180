// The line pieces of the readiness checklist of a period: the warnings about missing reports,
// the report lines and income entries dated in issued periods that no statement took in
// ("closed") or after the period ("later"), and the small readers the run summary and the yearly
// report use (a run's left-out lines, a correction's description).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "lines/grouping.hpp"
#include "lines/lines_error.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "royalty/inputs.hpp"
#include "terms/stored_adjustment.hpp"

namespace tallyhand::lines {

// One issued statement run as the checks read it: its period and, when the run recorded them,
// the reports and income entries it took in.
struct IssuedRunInclusions {
  std::string id;
  base::Period period;
  std::optional<std::set<std::string, std::less<>>> reports;
  std::optional<std::set<std::string, std::less<>>> income;
};

// The snapshots of the issued statements of one run (JSON values as stored), or a failure.
using RunSnapshotsLoader =
    std::function<std::expected<std::vector<nlohmann::json>, periods::PeriodsError>(std::string_view run)>;

// Missing reports: exactly {"level": "warning", "code": "no_report"} when the period counts no
// report; otherwise, when an issued run (first in the given order) ends in the month just before
// the period, one {"level": "warning", "code": "missing_report", "distributor": label} per label
// of a non-supplementary report with a line in that run's period but none with a line in the
// period, in ascending byte order. A report's label is its distributor text when it holds
// anything but white space, else its name. Never fails.
std::vector<nlohmann::json> line_checks(std::span<const ReportInForce> reports,
                                        std::span<const IssuedRunInclusions> runs, const base::Period& period,
                                        std::size_t period_reports);

struct ClosedAndLater {
  std::optional<std::string> run;  // the greatest id of the runs whose period holds a closed line
  std::uint64_t later = 0;
  std::uint64_t closed = 0;
  CurrencyTotals totals;  // of the closed items, exact
  // Items before the period that lie in no issued run's period: dated before the workspace's
  // first period, they are on no statement and no correction can take them. Not counted in
  // `closed`.
  std::uint64_t before_first = 0;
  CurrencyTotals before_first_totals;  // exact
};

// Counts the run lines (but those a remembered decision leaves out) and income entries dated
// after the period (`later`) and those dated before it that no issued run took in (`closed`):
// an item in a run's period is taken in when the run's inclusions hold its report (or income
// entry); without recorded inclusions they come from the run's statement snapshots (read at most
// once per run) and the corrections of the run. An item before the period in no issued run is
// counted apart (`before_first`). Fails with the history's or the snapshots' failure, or `total_out_of_range` when a sum
// leaves the decimal's range.
std::expected<ClosedAndLater, LinesError> closed_and_later_lines(store::WorkspaceDb& db,
                                                                 std::span<const IssuedRunInclusions> runs,
                                                                 const royalty::RunInputs& inputs,
                                                                 const base::Period& period,
                                                                 const RunSnapshotsLoader& snapshots);

// The checklist's totals list: as `totals_json` (lines/lines_view.hpp), a total whose cents do
// not fit a signed 64-bit integer failing with `total_out_of_range`.
std::expected<nlohmann::json, LinesError> currency_totals_items(const CurrencyTotals& totals);

// The ids of the adjustments, in order.
std::vector<std::string> adjustment_ids(std::span<const terms::StoredAdjustment> adjustments);

// The left-out lines of a run: those of the last correction of the run (in the history's order)
// not routed to the next statement, when it has a left-out list; else the run's own "left_out"
// array; else none. Copies, in order, whatever their type.
std::vector<nlohmann::json> run_left_out(const periods::StatementHistory& history, std::string_view run);

// {"id", "reason"} of a correction under way.
nlohmann::json correction_item(const periods::OpenCorrection& correction);

}  // namespace tallyhand::lines
