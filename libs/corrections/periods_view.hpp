// The statements by period: every issued statement run with the route a correction of it would
// take, its open correction and the corrections issued on it ("statements.periods"), and
// whether a statement has been replaced, which the statement sender asks before mailing it.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/stored_runs.hpp"
#include "store/db.hpp"

namespace tallyhand::corrections {

// {"from": "YYYY-MM", "to": "YYYY-MM"}, years padded to four digits and months to two.
nlohmann::json period_texts_json(const base::Period& period);

// The "issued_on" of a stored group as "YYYY-MM-DD", or null when the group has none that reads.
nlohmann::json issued_on_json(const nlohmann::json& group);

// Whether a correction of the run of `period` goes into the next statement: some issued run
// begins in a month strictly after the period's last month (year first, then month). Otherwise
// the corrected statements are issued again.
bool later_period_issued(const std::map<std::string, periods::StoredRun>& runs, const base::Period& period);

// "statements.periods": one object per issued run {"corrections", "issuedOn", "openCorrection",
// "payable", "period", "route", "run", "statements"}, newest period end first, then the greater
// run id first (`sort_periods_view`). "statements" counts the run's statements that no statement
// replaces; each issued correction {"id", "issuedOn", "number", "reason", "route",
// "statements"} counts the issued statements it issued, replaced ones included; "payable" is
// what the run's statements made payable (`statement_run::run_payable_json`), as the statements
// page shows it for the period. Loader failures are answered as they are.
std::expected<nlohmann::json, periods::PeriodsError> periods_view(store::WorkspaceDb& db);

// Orders the entries of the view: descending by "period"."to" text, then by "run" text.
void sort_periods_view(nlohmann::json& entries);

// Whether an issued statement names `statement` in "replaces". Fails with the store's failure.
std::expected<bool, periods::PeriodsError> statement_for_mail(store::WorkspaceDb& db, std::string_view statement);

}  // namespace tallyhand::corrections
