// The "problems" member of the engine command's input: the problems the run-inputs loader
// found, which the engine call puts before any outcome.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "json_input.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::dev {

// One problem, in the tagged form: the kind's name alone for a kind without fields
// ("CorrectionRace"), or {"Kind": {field: value, ...}} with every field of the kind
// ({"MissingRate": {"currency": "USD"}}, {"UnmatchedLine": {"report": "r", "row_no": 3}},
// {"GapBeforePeriod": {"what": "account a", "expected_from": {"year": 2025, "month": 1}}}).
Read<royalty::RoyaltyProblem> read_problem(const nlohmann::json& value, std::string_view where);

}  // namespace tallyhand::dev
