#include "contracts/ledger_rows.hpp"

#include <nlohmann/json.hpp>

#include "base/decimal_sum.hpp"
#include "base/exact_cents.hpp"
#include "periods/history.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {

std::expected<std::optional<base::YearMonthParts>, periods::PeriodsError> last_issued_month(
    store::WorkspaceDb& db, std::string_view account) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));
  std::optional<base::YearMonthParts> last;
  for (const auto& [id, statement] : issued->statements) {
    if (statement.account != account || !statement.closing || periods::is_replaced(*issued, id)) continue;
    if (!last || statement.closing->through > *last) last = statement.closing->through;
  }
  return last;
}

base::YearMonthParts booking_month(base::YearMonthParts requested, const std::optional<base::YearMonthParts>& last_issued) {
  if (!last_issued || requested > *last_issued) return requested;
  return base::next_month(*last_issued).value_or(requested);
}

std::expected<bool, periods::PeriodsError> ledger_stays_exact(store::WorkspaceDb& db, const terms::LedgerTarget& target,
                                                              const base::Decimal& amount) {
  auto ids = store::list_row_ids(db, "ledger_entry");
  if (!ids) return std::unexpected(periods::PeriodsError::from_store(std::move(ids.error())));
  base::DecimalSum sum;
  sum.add(amount.abs());
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "ledger_entry", id);
    if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto group = (*row)->groups.find("entry");
    if (group == (*row)->groups.end()) continue;
    const auto entry = terms::read_ledger_entry(group->second);
    if (!entry || entry->target != target) continue;
    sum.add(entry->amount.abs());
  }
  const auto total = sum.value();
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
