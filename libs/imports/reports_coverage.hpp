// Which months of a window each distributor's imported reports leave uncovered
// ("reports.coverage").
//
// A report counts when it is in force (statement_run/loaded_reports.hpp: live, frozen, neither
// removed nor replaced), has an "import" group whose fingerprint reads, and is not a
// supplementary report. Each counted report covers every month from its fingerprint's first to
// its last month; a fingerprint whose first month is after its last still lists its
// distributor, with nothing covered.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// The months covered per distributor, distributors in ascending byte order.
using Coverage = std::map<std::string, std::set<base::YearMonthParts>>;

// One distributor that misses months of the window, with those months in ascending order.
struct CoverageGap {
  std::string distributor;
  std::vector<base::YearMonthParts> missing;

  friend bool operator==(const CoverageGap&, const CoverageGap&) = default;
};

// The distributors of `coverage`, in its order, that miss at least one month of `from` to `to`
// (both included; no month when `to` is before `from`). Pure.
std::vector<CoverageGap> coverage_gaps(const Coverage& coverage, base::YearMonthParts from, base::YearMonthParts to);

// The gaps of the counted reports over the window. Reads every report row and its events;
// fails only with the store's error.
std::expected<std::vector<CoverageGap>, periods::PeriodsError> reports_coverage_view(store::WorkspaceDb& db,
                                                                                     base::YearMonthParts from,
                                                                                     base::YearMonthParts to);

}  // namespace tallyhand::imports
