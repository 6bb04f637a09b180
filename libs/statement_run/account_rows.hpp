// One account's figures as the statement views show them, in integer cents (rounded once to 2
// places with ties to the even digit; 0 when out of the signed 64-bit range):
//
//   {"account", "name", "earned", "unrecoupedOpen", "recouped", "unrecoupedClose", "due", "carried"}
//
// made either from a freshly computed statement of the engine or from the statement object of an
// issued statement's snapshot. "name" is the account's name, or its id when it has none. Reads
// the account row only; a store failure while reading it is the only failure.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "royalty/outcome.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// The row of the engine's statement of one account: "due" is the statement's amount due (the
// figure a snapshot stores as "due"), not its payable figure.
std::expected<nlohmann::json, periods::PeriodsError> draft_account_row(store::WorkspaceDb& db,
                                                                       const royalty::StatementFigures& account);

// The row of an issued statement of `account` whose snapshot's statement object is `figures`:
// "earned", "unrecoupedOpen" and "recouped" read as stored figures (anything but a decimal text
// is 0); "unrecoupedClose", "due" and "carried" as `read_settlement` gives them.
std::expected<nlohmann::json, periods::PeriodsError> account_settlement_json(store::WorkspaceDb& db,
                                                                             std::string_view account,
                                                                             const nlohmann::json& figures);

}  // namespace tallyhand::statement_run
