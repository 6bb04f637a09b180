// The page's list of contracts: one entry per current deal with its approved terms, the account
// and contract it belongs to, the figures shown beside it, the other deals on its account, the
// account's ledger entries with their descriptions and the history of its approved versions.
// It only reads. Every figure is an integer: money in cents (rounded to 2 places, ties to even),
// fractions in basis points (ties to even); a figure that does not fit 64 bits is 0.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"
#include "terms/terms.hpp"

namespace tallyhand::contracts {

// The array of deal entries in ascending deal id, each with the keys "deal", "version",
// "account", "name", "kind", "reference", "signed", "paid_from", "payees", "tracks", "rate",
// "rates", "step", "reductions", "minimum", "share", "pot", "unrecouped", "accountMinimum",
// "sharedWith", "ledger", "versions" and "fits". A ledger entry is {"row", "kind" ("opening",
// "advance", "cost"), "to" ("account", "pot"), "what", "dated", "countsFrom", "amount",
// "recoupable"}; a version {"version", "row"}, newest first. Deal version rows that are not
// frozen or do not read, and ledger rows that do not read, are left out without a word; any
// failure of the store or of the current deals fails the whole view.
std::expected<nlohmann::json, periods::PeriodsError> deal_version_view(store::WorkspaceDb& db);

// Whether the deal fits the page's simple form: a profit split does; a royalty deal does when it
// has exactly one catch-all rule, no rule naming more than one channel, territory or usage, at
// most one escalation naming at most one channel, and no abattement naming more than one channel
// or territory.
bool fits_simple_form(const terms::Deal& deal);

}  // namespace tallyhand::contracts
