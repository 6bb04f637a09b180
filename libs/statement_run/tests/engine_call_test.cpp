// The engine call: the loader's problems always win over an outcome, and are merged with the
// engine's in the problem order, each once.
#include "statement_run/engine_call.hpp"

#include <gtest/gtest.h>

#include "royalty/snapshot.hpp"
#include "royalty/tests/fixture.hpp"

namespace tallyhand::statement_run {
namespace {

using namespace royalty;
using namespace royalty::testing;

// Inputs the engine computes without a problem: one deal of acc-a over track T and one line of
// 10.00 on that track. Each test starts from these and adds only what should stop the outcome.
royalty::RunInputs computable() {
  royalty::RunInputs inputs;
  inputs.deals.push_back(DealBuilder("d1", "acc-a").tracks({"T"}));
  inputs.lines.push_back(line("r1", 1, "T", "10.00"));
  return inputs;
}

std::vector<RoyaltyProblem> problems(const EngineResult& result) {
  EXPECT_FALSE(result.has_value());
  // A failed EXPECT doesn't leave the function, so the result is tested again: calling error() on
  // a result that holds a value is undefined behaviour.
  return result ? std::vector<RoyaltyProblem>{} : result.error().problems();
}

TEST(RunRoyaltyEngine, WithoutLoaderProblemsTheEngineDecides) {
  const royalty::RunInputs inputs = computable();
  const auto result = run_royalty_engine(inputs, half_year(), "EUR");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(run_outcome_json(*result), run_outcome_json(compute(inputs)));

  royalty::RunInputs blocked = computable();
  // The empty track makes both added lines unmatched. They go in as r2 then r1, so the list
  // compared below has an order to get right.
  blocked.lines.push_back(line("r2", 9, "", "1.00"));
  blocked.lines.push_back(line("r1", 4, "", "1.00"));
  EXPECT_EQ(problems(run_royalty_engine(blocked, half_year(), "EUR")), problems_of(blocked))
      << "the engine's own list, in its own order";
}

TEST(RunRoyaltyEngine, LoaderProblemsDiscardAnOutcome) {
  royalty::RunInputs inputs = computable();
  // These inputs would compute, so the two problems can only come from the loader. They are given
  // in the reverse of the expected order.
  inputs.problems = {RatesTie{"d1"}, CorrectionRace{}};
  EXPECT_EQ(problems(run_royalty_engine(inputs, half_year(), "EUR")),
            (std::vector<RoyaltyProblem>{CorrectionRace{}, RatesTie{"d1"}}));
}

TEST(RunRoyaltyEngine, AProblemFoundTwiceIsListedOnce) {
  royalty::RunInputs inputs = computable();
  inputs.lines.push_back(line("r1", 4, "", "1.00"));
  // The engine finds UnmatchedLine r1, 4 too, from the line added above.
  inputs.problems = {MoneyInOtherCurrency{"ledger_entry l1"}, UnmatchedLine{"r1", 4}};
  EXPECT_EQ(problems(run_royalty_engine(inputs, half_year(), "EUR")),
            (std::vector<RoyaltyProblem>{UnmatchedLine{"r1", 4}, MoneyInOtherCurrency{"ledger_entry l1"}}));
}

}  // namespace
}  // namespace tallyhand::statement_run
