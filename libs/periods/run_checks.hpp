// Checks that gathering a period's run inputs makes on records already loaded, and that the run
// summary repeats: issued runs whose periods overlap, a stored statement closed in another
// currency than the label's, and the month that ends a six-month span. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "terms/closings.hpp"

namespace tallyhand::periods {

// One issued statement run, as the statement history lists it.
struct IssuedRun {
  std::string id;  // the "statement_run" row id
  base::Period period;
  // The texts of the run group's "reports" and "income" arrays, each once in byte order;
  // absent when the member is missing or not an array.
  std::optional<terms::TextSet> reports;
  std::optional<terms::TextSet> income;

  friend bool operator==(const IssuedRun&, const IssuedRun&) = default;
};

// Every pair (i, j), i < j, of runs whose periods share a month (both bounds inclusive), as
// (id of run i, id of run j), in the order i, then j. Quadratic; the list is one entry per
// issued run.
std::vector<std::pair<std::string, std::string>> overlapping_ranges(std::span<const IssuedRun> runs);

// True only when `group` is an object whose "currency" is a text other than `code` (byte for
// byte); a missing or non-text "currency" is false.
bool currency_differs(std::string_view code, const nlohmann::json& group);

// The month five months after `month`: 2024-07 gives 2024-12, 2024-08 gives 2025-01.
base::YearMonthParts six_month_end(base::YearMonthParts month);

}  // namespace tallyhand::periods
