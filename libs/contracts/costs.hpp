// Costs booked against an artist's account: a ledger entry of kind cost with the share of it
// that the royalty computation may recoup from the account's earnings. A cost is not booked into
// a period already issued for the account (see `booking_month`); a cost of an account whose deal
// is a profit split goes to that deal's pot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/month.hpp"
#include "contracts/ledger_rows.hpp"
#include "contracts/outcome.hpp"
#include "terms/terms.hpp"

namespace tallyhand::contracts {

struct CostRequest {
  std::string account;
  std::string what;
  std::int64_t amount_cents = 0;
  base::YearMonthParts month;
  std::uint32_t recoupable = 0;  // ten-thousandths: 10,000 is the whole cost
};

// The pot of the first deal (in the order given) of the account whose model is a profit split.
std::optional<std::string> profit_split_pot(std::span<const terms::Deal> deals, std::string_view account);

// no_artist when no "account" row has the id (one marked deleted counts), then bad_amount for an
// amount below 1 cent (as an advance's), then bad_rate for a recoupable share above 10,000. The entry "led-" + short hash of
// "cost/v1\n" + account + "\n" + what + "\n" + the time in ms holds {target, kind: cost, amount:
// amount_cents / 100 with two places, booked: the month it counts from, recoupable: the share
// with four places, currency: the label's}; its event "described" holds the description and the
// month given. Committed as "cost.add".
ContractOutcome<BookedEntry> add_cost(const Writer& writer, const CostRequest& request);

}  // namespace tallyhand::contracts
