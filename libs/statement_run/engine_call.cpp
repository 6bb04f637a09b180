/*
 * Runs the royalty engine and folds the loader's problems into its result, so that an outcome
 * passes through only when the loader found nothing. Both `run_royalty_engine` overloads end in
 * `merge_loader_problems`, the wider one by handing on its `engine` part.
 */
#include "statement_run/engine_call.hpp"

#include <algorithm>

#include "statement_run/run_inputs.hpp"

namespace tallyhand::statement_run {

EngineResult merge_loader_problems(const std::vector<royalty::RoyaltyProblem>& loader, EngineResult engine) {
  if (loader.empty()) return engine;
  std::vector<royalty::RoyaltyProblem> problems = loader;
  // The kind is tested first because an error of another kind adds no problems to the list.
  if (!engine && engine.error().kind() == royalty::RoyaltyError::Kind::problems) {
    const auto& found = engine.error().problems();
    problems.insert(problems.end(), found.begin(), found.end());
  }
  // Sorting must precede `unique`, which removes only neighbouring repeats. A loader list of B and
  // an engine list of B, A give A, B.
  std::ranges::sort(problems);
  problems.erase(std::ranges::unique(problems).begin(), problems.end());
  return std::unexpected(royalty::RoyaltyError::from_problems(std::move(problems)));
}

EngineResult run_royalty_engine(const royalty::RunInputs& inputs, const base::Period& period,
                                std::string_view currency) {
  return merge_loader_problems(inputs.problems, royalty::compute_royalties(period, currency, inputs));
}

EngineResult run_royalty_engine(const RunInputs& inputs, const base::Period& period, std::string_view currency) {
  return run_royalty_engine(inputs.engine, period, currency);
}

}  // namespace tallyhand::statement_run
