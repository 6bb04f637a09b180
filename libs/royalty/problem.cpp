#include "royalty/problem.hpp"

#include <algorithm>
#include <array>

namespace tallyhand::royalty {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<RoyaltyProblem>> kKindNames = {
    "BackwardsPeriod",       "UnmatchedLine",         "MissingRate",
    "NoCatchAllRule",        "SharesNotOne",          "OverlappingDeals",
    "BeneficiariesDiffer",   "PotScopesDiffer",       "PotOverShared",
    "DuplicatePrior",        "GapBeforePeriod",       "BadPaidFrom",
    "TooManyEscalations",    "PaidFromExceedsSource", "MoneyInOtherCurrency",
    "IssuedPeriodsOverlap",  "AdjustmentWithoutDeal", "AdjustmentUnknownPot",
    "AdjustmentUnknownDeal", "CorrectionRace",        "CorrectionConflict",
    "RatesTie",
};

}  // namespace

std::string_view problem_kind_name(const RoyaltyProblem& problem) {
  return kKindNames[problem.index()];
}

void sort_problems(std::vector<RoyaltyProblem>& problems) {
  std::stable_sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
}

}  // namespace tallyhand::royalty
