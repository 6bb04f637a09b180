// The race checks of the issued statements: the states in which an account's chain of issued
// statements is broken. While either finds anything, no correction may be opened and the
// statement run and corrections report a blocker.
//
// Terms: a statement is current when no issued statement names it in "replaces"; the closing
// group of an account is the list of (closing "through" month, statement) over the current
// statements of that account that have a closing.
//
// Both checks are pure functions of the loaded issued statements.
#pragma once

#include <string>
#include <vector>

#include "periods/history.hpp"

namespace tallyhand::periods {

// The ids that two or more statements name in "replaces" (a statement corrected twice), in
// ascending id order.
std::vector<std::string> find_correction_conflicts(const IssuedStatements& issued);

// The ids of the current statements that show a correction race, in ascending id order:
// - a statement chained from ("chained_from") an issued statement that has since been
//   replaced;
// - a statement without "chained_from" that has a run and a period and is not imported, whose
//   predecessor on its account is a corrected version (version 2 or more, or issued by a
//   correction). The predecessor is the current statement of the account, other than itself,
//   whose closing "through" month is the latest strictly before the statement's first month;
//   among equal months the one with the greatest id.
std::vector<std::string> find_correction_races(const IssuedStatements& issued);

}  // namespace tallyhand::periods
