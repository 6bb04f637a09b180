#include "contracts/balances.hpp"

#include "periods/history.hpp"
#include "periods/ledger.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::contracts {
namespace {

using periods::PeriodsError;

// The latest closing of every account among the issued statements still in force.
std::map<std::string, terms::Closing> latest_closings(const periods::IssuedStatements& issued) {
  std::map<std::string, terms::Closing> kept;
  for (const auto& [id, statement] : issued.statements) {
    if (!statement.closing || periods::is_replaced(issued, id)) continue;
    const terms::Closing& closing = *statement.closing;
    const auto existing = kept.find(closing.account);
    if (existing == kept.end()) {
      kept.emplace(closing.account, closing);
    } else if (closing.through > existing->second.through) {
      existing->second = closing;
    }
  }
  return kept;
}

}  // namespace

std::expected<std::map<std::string, base::Decimal>, PeriodsError> unrecouped_balances(store::WorkspaceDb& db,
                                                                                     std::optional<base::YearMonthParts> through) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  const std::map<std::string, terms::Closing> closings = latest_closings(*issued);
  std::map<std::string, base::Decimal> balances;
  for (const auto& [account, closing] : closings) balances.emplace(account, closing.unrecouped);

  auto walked = periods::for_each_ledger_entry(
      db, [&](const std::string&, const terms::LedgerEntry& entry) -> std::expected<void, PeriodsError> {
        if (entry.target.kind != terms::LedgerTarget::Kind::account) return {};
        const auto closing = closings.find(entry.target.id);
        if (closing != closings.end() && closing->second.through >= entry.booked) return {};
        if (through && entry.booked > *through) return {};
        const auto owed = entry.amount.mul(entry.recoupable.value());
        base::Decimal& balance = balances[entry.target.id];
        if (!owed) return {};
        if (auto sum = balance.add(*owed)) balance = *sum;
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return balances;
}

}  // namespace tallyhand::contracts
