// The unrecouped balance of every account now: what the account still owes the label from
// advances and recoupable costs, as its latest issued statement closed it plus the ledger
// entries booked after that statement's period.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::contracts {

// Account id -> balance. Of the issued statements that no statement replaces and that carry a
// closing, each account keeps the closing with the latest "through" month (of equal months the
// first in id order); its "unrecouped" starts the balance. Then every live ledger entry booked to
// an account adds amount x recoupable, unless the account's kept closing runs through the entry's
// booked month or later, or the entry is booked after `through` (when given: a balance at the start
// of a period holds nothing booked after its last month). Entries booked to pots and entries that
// do not read are left out; an account with neither a closing nor an entry is absent.
std::expected<std::map<std::string, base::Decimal>, periods::PeriodsError> unrecouped_balances(
    store::WorkspaceDb& db, std::optional<base::YearMonthParts> through = std::nullopt);

}  // namespace tallyhand::contracts
