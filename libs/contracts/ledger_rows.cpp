/*
 * Settles the month and checks the size of a ledger entry before it is booked, and builds the
 * event that describes it. last_issued_month supplies the limit that booking_month moves a request
 * past. Nothing here writes to the store: described_event only returns the change.
 */
#include "contracts/ledger_rows.hpp"

#include <nlohmann/json.hpp>

#include "base/decimal_sum.hpp"
#include "base/exact_cents.hpp"
#include "periods/history.hpp"
#include "periods/ledger.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {

std::expected<std::optional<base::YearMonthParts>, periods::PeriodsError> last_issued_month(
    store::WorkspaceDb& db, std::string_view account) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));
  std::optional<base::YearMonthParts> last;
  for (const auto& [id, statement] : issued->statements) {
    // A replaced statement does not count, even if its closing month is the latest.
    if (statement.account != account || !statement.closing || periods::is_replaced(*issued, id)) continue;
    if (!last || statement.closing->through > *last) last = statement.closing->through;
  }
  return last;
}

base::YearMonthParts booking_month(base::YearMonthParts requested, const std::optional<base::YearMonthParts>& last_issued) {
  if (!last_issued || requested > *last_issued) return requested;
  // With 2024-12 issued, a request for 2024-11 gives 2025-01. If there is no next month, the
  // request stands.
  return base::next_month(*last_issued).value_or(requested);
}

std::expected<bool, periods::PeriodsError> ledger_stays_exact(store::WorkspaceDb& db, const terms::LedgerTarget& target,
                                                              const base::Decimal& amount) {
  base::DecimalSum sum;
  // Signs are dropped so that opposite entries cannot cancel: 500 and -500 count as 1000.
  sum.add(amount.abs());
  auto walked = periods::for_each_ledger_entry(
      db, [&](const std::string&, const terms::LedgerEntry& entry) -> std::expected<void, periods::PeriodsError> {
        if (entry.target == target) sum.add(entry.amount.abs());
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  const auto total = sum.value();
  // A total that cannot be held answers false, like one beyond exact cents.
  return total.has_value() && base::exact_cents(*total).has_value();
}

void add_entry_currency(nlohmann::json& entry, std::string_view currency) {
  if (entry.is_object()) entry["currency"] = std::string(currency);
}

store::RowChange described_event(std::string_view entry_id, std::string_view what, base::YearMonthParts dated) {
  return store::RowChange::event("lifecycle_event", "ledger_entry:" + std::string(entry_id), "described",
                                 nlohmann::json{{"what", std::string(what)}, {"dated", dated.to_text()}});
}

}  // namespace tallyhand::contracts
