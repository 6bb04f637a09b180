// What a correction moves on one account statement: the five figures it compares, and the
// escalation counters and pot deficits it changes. The statement run computes them, corrections
// show them in the preview and store them when issuing (`row_values.hpp` writes their stored
// forms).
#pragma once

#include <string>

#include "base/decimal.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement {

// The five figures of an account statement that a correction shows before and after.
struct StatedFigures {
  base::Decimal earned;
  base::Decimal recouped;
  base::Decimal unrecouped_close;
  base::Decimal due;
  base::Decimal carried;

  friend bool operator==(const StatedFigures&, const StatedFigures&) = default;
};

// An escalation counter whose value a correction moves.
struct CounterChange {
  std::string deal;
  terms::StepCounter counter = terms::StepCounter::units;
  base::Decimal before;
  base::Decimal after;
};

// A pot whose carried deficit a correction moves; the preview lists it with "pot", "name",
// "before", "after" and "difference".
struct PotChange {
  std::string pot;
  std::string name;
  base::Decimal before;
  base::Decimal after;
};

}  // namespace tallyhand::statement
