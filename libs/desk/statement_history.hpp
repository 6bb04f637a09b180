// The statement history as the settings views and writes read it: the history and the current
// period of the statement run, under the names the desk's code uses.
#pragma once

#include "desk/report_spans.hpp"
#include "statement_run/statement_history.hpp"

namespace tallyhand::desk {

using statement_run::current_period;
using statement_run::is_issued_period;
using statement_run::is_period_length;
using statement_run::IssuedRun;
using statement_run::kDefaultPeriodLength;
using statement_run::load_statement_history;
using statement_run::StatementHistory;

// The last month closed by the history (its runs or its imported statements).
inline std::optional<base::YearMonthParts> closed_through(const StatementHistory& history) {
  return statement_run::last_issued_month(history);
}

// The period that `start` falls into (see `statement_run::period_of_month`).
inline std::optional<base::Period> period_from_start(const StatementHistory& history, base::YearMonthParts start) {
  return statement_run::period_of_month(history, start);
}

}  // namespace tallyhand::desk
