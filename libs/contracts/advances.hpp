// Advances paid after a contract exists, and the deal-terms requirement of generic row writes.
//
// `record_advance` books an advance against an artist account as a ledger entry of kind
// advance, wholly recoupable, with a "described" event that keeps the label's description and
// the month it gave; an advance dated in a month already covered by an issued statement counts
// from the month after that statement's period.
//
// `deal_terms_need` decides whether deal terms written by a generic row write use features that
// older programs do not read, and if so returns the change that raises the workspace
// requirement "deal_terms" to level 4, as contract creation and amendment do.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "contracts/ledger_rows.hpp"
#include "contracts/outcome.hpp"
#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::contracts {

struct AdvanceRequest {
  std::string account;
  std::string what;             // the label's description, as typed
  std::int64_t amount_cents = 0;
  base::YearMonthParts month;   // the month the label dates the advance in
};

// no_contract when the account has no current deal, then bad_amount for an amount below 1 cent.
// The entry "led-" + short hash of "advance/v1\n" + account + "\n" + what (not trimmed) + "\n" +
// the time in ms holds {target: the account, kind: advance, amount: amount_cents / 100, booked:
// the month it counts from, recoupable: 1, currency: the label's}; its event "described" holds
// the trimmed description and the month given. Committed as "contract.advance".
ContractOutcome<BookedEntry> record_advance(const Writer& writer, const AdvanceRequest& request);

// Nothing for a value that is not readable deal terms (the write itself is not refused here).
// Otherwise, when the deal uses newer terms (`uses_newer_terms`) or some current deal of its
// account has another deal id, the requirement change of level 4 "deal_terms" when the
// workspace does not record that level yet. Writes nothing itself.
std::expected<std::optional<store::RowChange>, periods::PeriodsError> deal_terms_need(store::WorkspaceDb& db,
                                                                                      const nlohmann::json& terms);

}  // namespace tallyhand::contracts
