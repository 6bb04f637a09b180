// The checklist that guides a new workspace through its set-up ("onboarding.status"), counted
// over the live rows:
//
//   {"balances": an imported statement or an opening-balance ledger entry exists,
//    "contracts": {"approved": frozen deal versions, "found": contract-terms suggestions,
//                  "reviewed": those of them no longer "open"},
//    "country": setting "label.country" when a text, else null,
//    "distributors": distinct "distributor" texts of the frozen reports,
//    "importedStatements": statement rows imported from the label's past statements,
//    "mailbox": mailboxes > 0, "mailboxes": the mailbox rows,
//    "nextDue": setting "statements.next_due" when a text, else null,
//    "reconciliation": a reconciliation row exists}
//
// A suggestion's kind is its "proposal" group's "kind" text, else its "suggestion" group's; its
// status is the "decision" group's "status" text, "open" without one. Reads only.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// Every failure is the store's, wrapped as `Store`.
std::expected<nlohmann::json, periods::PeriodsError> onboarding_status(store::WorkspaceDb& db);

}  // namespace tallyhand::pulse
