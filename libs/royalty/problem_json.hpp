// The readable form of a royalty problem, as the answers that list blockers show it beside the
// one-line texts of `problem_text`.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "royalty/problem.hpp"

namespace tallyhand::royalty {

// {"code": problem_code, "kind": the kind's name, "fields": {name: value, ...}, "text":
// problem_text, "message": problem_message}. Fields keep their names of `problem_text`;
// identifiers and texts are JSON strings, "row_no" a number, "deals" a list of strings and
// "expected_from" the month as "2025-03". A kind without fields has an empty object.
nlohmann::json problem_json(const RoyaltyProblem& problem);

// One object per problem, in the list's order.
nlohmann::json problems_json(const std::vector<RoyaltyProblem>& problems);

// The same shape for a computation stopped by a figure too large to compute exactly: "code"
// "too_large", "kind" null, no fields, and `message` as both text and message.
nlohmann::json too_large_json(std::string_view message);

}  // namespace tallyhand::royalty
