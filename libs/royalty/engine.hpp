// The royalty engine: the figures of every account and pot of one accounting period.
//
// `compute_royalties` is a pure function of its arguments. It reads no file, database or clock,
// keeps no state between calls and never changes the inputs; the same inputs always give the
// same outcome, element for element. Its cost grows with the number of lines times the number
// of accounts that take each line's track (plus a sort of the lines), and its memory with the
// number of lines.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/month.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::royalty {

// Why a period's figures were not computed.
class RoyaltyError {
 public:
  enum class Kind {
    problems,  // the inputs have problems: `problems()` lists every one, in the problem order
    overflow,  // a figure left the range of the exact decimal (beyond about 7.9e28)
  };

  static RoyaltyError from_problems(std::vector<RoyaltyProblem> problems) {
    return RoyaltyError(Kind::problems, std::move(problems));
  }
  static RoyaltyError overflow() { return RoyaltyError(Kind::overflow, {}); }

  Kind kind() const { return kind_; }
  // Never empty for `problems`; empty for `overflow`.
  const std::vector<RoyaltyProblem>& problems() const { return problems_; }
  // "the royalty figures cannot be computed: 3 problems in the inputs" or
  // "the royalty figures cannot be computed: a figure is too large to compute exactly".
  std::string message() const;

 private:
  RoyaltyError(Kind kind, std::vector<RoyaltyProblem> problems) : kind_(kind), problems_(std::move(problems)) {}

  Kind kind_;
  std::vector<RoyaltyProblem> problems_;
};

// Computes the period's outcome from the run inputs in the label's `currency`: attributes the
// lines and income entries of the period, checks the inputs (stopping with every problem
// found), earns each line under its deals, shares the pots, and settles every account in
// ascending id order. `inputs.problems` (the loader's) are not read.
std::expected<RoyaltyOutcome, RoyaltyError> compute_royalties(const base::Period& period, std::string_view currency,
                                                              const RunInputs& inputs);

}  // namespace tallyhand::royalty
