// The royalty engine call: every computation of a period goes through `run_royalty_engine`, which
// hands the engine the parts of the run inputs it computes with and makes sure that no period is
// computed past a problem the loader found.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "base/month.hpp"
#include "royalty/engine.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::statement_run {

struct RunInputs;

// The engine's outcome, or the problems that stop the period (never an empty list), or the
// engine's refusal of a figure too large to compute exactly.
using EngineResult = std::expected<royalty::RoyaltyOutcome, royalty::RoyaltyError>;

// Without loader problems (`inputs.problems`): the engine's result unchanged, its problems in the
// engine's own order. With them: always problems, the loader's and then the engine's, sorted in
// the problem order with repeats removed; an outcome the engine made is discarded. An overflow
// of the engine with loader problems gives the loader's problems.
EngineResult run_royalty_engine(const royalty::RunInputs& inputs, const base::Period& period,
                                std::string_view currency);
EngineResult run_royalty_engine(const RunInputs& inputs, const base::Period& period, std::string_view currency);

// The merge of loader problems with the engine's result, as `run_royalty_engine` makes it; for
// callers that ran the engine themselves (the development command's engine).
EngineResult merge_loader_problems(const std::vector<royalty::RoyaltyProblem>& loader, EngineResult engine);

}  // namespace tallyhand::statement_run
