// What advances and costs share when they book a ledger entry: the month it counts from, the
// currency it carries and the event that describes it.
//
// An entry is never booked into a period already issued for its account: when the month the
// label gives lies in or before the last month closed by the account's issued statements, the
// entry counts from the month after it. The "described" event keeps the month the label gave.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::contracts {

// The latest month through which the account's issued statements are closed: over the issued
// statements that no later statement replaces, those of the account that carry a closing, the
// largest closing "through" month. Nothing when there is none.
std::expected<std::optional<base::YearMonthParts>, periods::PeriodsError> last_issued_month(
    store::WorkspaceDb& db, std::string_view account);

// The month an entry dated `requested` counts from: the month after `last_issued` when that is
// given and `requested` is not after it (December is followed by January), else `requested`.
base::YearMonthParts booking_month(base::YearMonthParts requested, const std::optional<base::YearMonthParts>& last_issued);

// Whether the entries booked to `target`, with `amount` added, stay within the whole cents every
// figure is shown exactly in (base/exact_cents.hpp): the sum of their amounts without signs bounds
// every balance a view shows of them. Rows that do not read as entries count for nothing.
std::expected<bool, periods::PeriodsError> ledger_stays_exact(store::WorkspaceDb& db, const terms::LedgerTarget& target,
                                                              const base::Decimal& amount);

// Sets "currency" of a ledger entry object to the code.
void add_entry_currency(nlohmann::json& entry, std::string_view currency);

// The event "described" of table "lifecycle_event" about "ledger_entry:" and the entry id, with
// {"what": what, "dated": the month as "YYYY-MM"}.
store::RowChange described_event(std::string_view entry_id, std::string_view what, base::YearMonthParts dated);

// A ledger entry just booked: its row id, the month it counts from, and whether that month is
// another than the one the label gave.
struct BookedEntry {
  std::string row;
  base::YearMonthParts counts_from;
  bool moved = false;

  friend bool operator==(const BookedEntry&, const BookedEntry&) = default;
};

}  // namespace tallyhand::contracts
