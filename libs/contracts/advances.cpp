#include "contracts/advances.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "contracts/deal_versions.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "reports/unicode.hpp"
#include "terms/contract_form.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using periods::PeriodsError;
using Code = terms::ContractProblem::Code;

ContractOutcome<bool> has_current_deal(store::WorkspaceDb& db, const std::string& account) {
  auto deals = load_deal_versions(db);
  if (!deals) return failed(std::move(deals.error()));
  return std::any_of(deals->begin(), deals->end(), [&](const terms::Deal& deal) { return deal.account == account; });
}

std::string advance_id(const AdvanceRequest& request, std::uint64_t time_ms) {
  return "led-" + base::short_hash_id("advance/v1\n" + request.account + "\n" + request.what + "\n" +
                                      std::to_string(time_ms));
}

}  // namespace

ContractOutcome<BookedEntry> record_advance(const Writer& writer, const AdvanceRequest& request) {
  auto contract = has_current_deal(writer.db, request.account);
  if (!contract) return std::unexpected(std::move(contract.error()));
  if (!*contract) return refuse(Code::no_contract);
  if (request.amount_cents < 1) return refuse(Code::bad_amount);

  // The account's entries with this one stay within what is shown exactly.
  auto exact = ledger_stays_exact(writer.db, terms::LedgerTarget::account(request.account),
                                  base::Decimal::from_cents(request.amount_cents));
  if (!exact) return failed(std::move(exact.error()));
  if (!*exact) return refuse(Code::bad_amount);
  auto last = last_issued_month(writer.db, request.account);
  if (!last) return failed(std::move(last.error()));
  const base::YearMonthParts booked = booking_month(request.month, *last);
  const std::string id = advance_id(request, writer.time_ms);
  auto currency = periods::label_currency(writer.db);
  if (!currency) return failed(std::move(currency.error()));

  const terms::LedgerEntry entry{terms::LedgerTarget::account(request.account), terms::LedgerKind::advance,
                                 base::Decimal::from_cents(request.amount_cents), booked,
                                 *terms::rate_from_decimal(base::Decimal::from_int(1))};
  json group = terms::ledger_entry_to_json(entry);
  add_entry_currency(group, *currency);
  const std::vector<store::RowChange> changes{
      store::RowChange::put("ledger_entry", id, {{"entry", std::move(group)}}),
      described_event(id, reports::trim_white_space(request.what), request.month),
  };
  auto committed = store::commit_changes(writer.db, writer.identity, store::Stream::authored, writer.author,
                                         "contract.advance", writer.time_ms, changes);
  if (!committed) return failed(PeriodsError::from_commit(std::move(committed.error())));
  return BookedEntry{id, booked, booked != request.month};
}

std::expected<std::optional<store::RowChange>, PeriodsError> deal_terms_need(store::WorkspaceDb& db,
                                                                             const json& terms) {
  const auto deal = terms::read_deal(terms);
  if (!deal) return std::optional<store::RowChange>();
  auto current = load_deal_versions(db);
  if (!current) return std::unexpected(std::move(current.error()));
  const bool shares_account = std::any_of(current->begin(), current->end(), [&](const terms::Deal& other) {
    return other.account == deal->account && other.id != deal->id;
  });
  const bool needed = shares_account || terms::uses_newer_terms(*deal);
  if (!needed) return std::optional<store::RowChange>();
  auto raise = periods::require_workspace_feature(db, 4, "deal_terms");
  if (!raise) return std::unexpected(PeriodsError::from_store(std::move(raise.error())));
  return std::move(*raise);
}

}  // namespace tallyhand::contracts
