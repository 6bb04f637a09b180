#include "contracts/costs.hpp"

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "contracts/deal_versions.hpp"
#include "periods/settings.hpp"
#include "store/read.hpp"
#include "terms/contract_form.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using periods::PeriodsError;
using Code = terms::ContractProblem::Code;

constexpr std::uint32_t kWhole = 10000;

std::string cost_id(const CostRequest& request, std::uint64_t time_ms) {
  return "led-" + base::short_hash_id("cost/v1\n" + request.account + "\n" + request.what + "\n" +
                                      std::to_string(time_ms));
}

}  // namespace

std::optional<std::string> profit_split_pot(std::span<const terms::Deal> deals, std::string_view account) {
  for (const terms::Deal& deal : deals) {
    if (deal.account != account) continue;
    if (const auto* split = std::get_if<terms::ProfitSplit>(&deal.model)) return split->pot;
  }
  return std::nullopt;
}

ContractOutcome<BookedEntry> add_cost(const Writer& writer, const CostRequest& request) {
  auto account = store::read_row(writer.db, "account", request.account);
  if (!account) return failed(std::move(account.error()));
  if (!*account) return refuse(Code::no_artist);
  if (request.amount_cents < 1) return refuse(Code::bad_amount);
  if (request.recoupable > kWhole) return refuse(Code::bad_rate);
  const terms::Rate recoupable = *terms::rate_from_decimal(*base::Decimal::from_parts(request.recoupable, 4, false));

  auto last = last_issued_month(writer.db, request.account);
  if (!last) return failed(std::move(last.error()));
  const base::YearMonthParts booked = booking_month(request.month, *last);
  auto deals = load_deal_versions(writer.db);
  if (!deals) return failed(std::move(deals.error()));
  const std::optional<std::string> pot = profit_split_pot(*deals, request.account);
  const terms::LedgerTarget target =
      pot ? terms::LedgerTarget::pot(*pot) : terms::LedgerTarget::account(request.account);

  // The account's entries with this one stay within what is shown exactly.
  auto exact = ledger_stays_exact(writer.db, target, base::Decimal::from_cents(request.amount_cents));
  if (!exact) return failed(std::move(exact.error()));
  if (!*exact) return refuse(Code::bad_amount);
  const std::string id = cost_id(request, writer.time_ms);
  const terms::LedgerEntry entry{target, terms::LedgerKind::cost, base::Decimal::from_cents(request.amount_cents),
                                 booked, recoupable};
  json group = terms::ledger_entry_to_json(entry);
  auto currency = periods::label_currency(writer.db);
  if (!currency) return failed(std::move(currency.error()));
  add_entry_currency(group, *currency);
  const std::vector<store::RowChange> changes{
      store::RowChange::put("ledger_entry", id, {{"entry", std::move(group)}}),
      described_event(id, request.what, request.month),
  };
  auto committed = store::commit_changes(writer.db, writer.identity, store::Stream::authored, writer.author,
                                         "cost.add", writer.time_ms, changes);
  if (!committed) return failed(PeriodsError::from_commit(std::move(committed.error())));
  return BookedEntry{id, booked, booked != request.month};
}

}  // namespace tallyhand::contracts
