/*
 * Small comparisons on loaded records: overlapping run periods, a differing currency and a month
 * shifted by five.
 */
#include "periods/run_checks.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand::periods {

std::vector<std::pair<std::string, std::string>> overlapping_ranges(std::span<const IssuedRun> runs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    for (std::size_t j = i + 1; j < runs.size(); ++j) {
      const base::Period& a = runs[i].period;
      const base::Period& b = runs[j].period;
      // Two periods overlap unless one ends before the other starts: January to March and March to
      // June share March, while April to June would not.
      if (!(b.to < a.from) && !(a.to < b.from)) pairs.emplace_back(runs[i].id, runs[j].id);
    }
  }
  return pairs;
}

bool currency_differs(std::string_view code, const nlohmann::json& group) {
  if (!group.is_object()) return false;
  const auto currency = group.find("currency");
  return currency != group.end() && currency->is_string() && currency->get_ref<const std::string&>() != code;
}

base::YearMonthParts six_month_end(base::YearMonthParts month) {
  // From August on, adding 5 passes December, so 12 comes off and the year goes up: 8 + 5 - 12 =
  // 1.
  if (month.month <= 7) return {month.year, static_cast<std::uint8_t>(month.month + 5)};
  return {month.year + 1, static_cast<std::uint8_t>(month.month - 7)};
}

}  // namespace tallyhand::periods
