// The answer of a computation that its problems stopped: "blockers" and "problems".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "royalty/engine.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::tools {

// Puts on `answer` "blockers", the one-line text of each problem (callers and stored answers
// read these as they stand), and beside it "problems", one readable object per blocker in the
// same order (`royalty::problem_json`: its code, kind, fields, text and an English message).
// Without problems (a figure too large to compute) each text stands alone as a "too_large"
// object.
void add_blockers(nlohmann::json& answer, const std::vector<std::string>& texts,
                  const std::vector<royalty::RoyaltyProblem>& problems);

// The same for the engine's refusal: its problems, or its message when a figure is too large.
void add_blockers(nlohmann::json& answer, const royalty::RoyaltyError& error);

}  // namespace tallyhand::tools
