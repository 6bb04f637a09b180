#include "contracts/contract_add.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "contracts/approval.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/json_fields.hpp"
#include "contracts/ledger_rows.hpp"
#include "periods/account_names.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "reports/unicode.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using periods::PeriodsError;
using terms::ContractProblem;
using Code = ContractProblem::Code;

constexpr std::uint32_t kWhole = 10000;

bool account_kind_is(const json& identity, std::string_view kind) {
  const std::string* text = text_member(identity, "kind");
  return text != nullptr && *text == kind;
}

// What the checks by kind found out: the deal that pays a points contract, and the deals of the
// account a contract joins.
struct KindFindings {
  std::optional<terms::Deal> source;
  std::vector<terms::Deal> account_deals;
};

// Steps that do not depend on the kind: artist, main rate, tracks, advance, known tracks, payees.
ContractOutcome<void> check_basics(store::WorkspaceDb& db, const ContractRequest& request) {
  if (reports::trim_white_space(request.artist).empty()) return refuse(Code::no_artist);
  if (request.rate < 1 || request.rate > kWhole) return refuse(Code::bad_rate);
  if (request.tracks.empty()) return refuse(Code::no_tracks);
  if (request.advance_cents > 0 && !request.advance_month) return refuse(Code::advance_month);
  auto known = tracks_known(db, request.tracks);
  if (!known) return failed(std::move(known.error()));
  if (!*known) return refuse(Code::unknown_track);
  if (!terms::payee_shares_valid(request.payees)) return refuse(Code::bad_shares);
  return {};
}

ContractOutcome<void> check_tracks_free(store::WorkspaceDb& db, const ContractRequest& request) {
  auto main = current_main_deals(db);
  if (!main) return failed(std::move(main.error()));
  if (!tracks_taken(*main, request.tracks).empty()) return refuse(Code::track_taken);
  return {};
}

// The deal that pays a points contract: the first current main deal of the paying account that
// the label pays, of model royalty, covering every requested track.
ContractOutcome<terms::Deal> points_source(store::WorkspaceDb& db, const ContractRequest& request) {
  auto main = current_main_deals(db);
  if (!main) return failed(std::move(main.error()));
  for (terms::Deal& deal : *main) {
    if (deal.account != *request.paid_from) continue;
    if (!std::holds_alternative<terms::PaidFromLabel>(deal.paid_from)) continue;
    if (!std::holds_alternative<terms::RoyaltyTerms>(deal.model)) continue;
    if (!covers_tracks(deal, request.tracks)) continue;
    return std::move(deal);
  }
  return refuse(Code::bad_source);
}

// The current deals of the account a contract joins, when the account may take one more.
ContractOutcome<std::vector<terms::Deal>> joinable_account_deals(store::WorkspaceDb& db, const std::string& account) {
  auto deals = load_deal_versions(db);
  if (!deals) return failed(std::move(deals.error()));
  std::vector<terms::Deal> own;
  for (terms::Deal& deal : *deals) {
    if (deal.account == account) own.push_back(std::move(deal));
  }
  if (own.empty()) return refuse(Code::bad_account);
  auto identity = periods::load_identity(db, "account", account);
  if (!identity) return failed(std::move(identity.error()));
  if (account_kind_is(*identity, "points") || account_kind_is(*identity, "profit_split")) return refuse(Code::bad_account);
  for (const terms::Deal& deal : own) {
    const bool plain = std::holds_alternative<terms::RoyaltyTerms>(deal.model) &&
                       std::holds_alternative<terms::PaidFromLabel>(deal.paid_from);
    if (!plain || deal.beneficiaries != own.front().beneficiaries) return refuse(Code::bad_account);
  }
  return own;
}

ContractOutcome<KindFindings> check_by_kind(store::WorkspaceDb& db, const ContractRequest& request,
                                            const terms::TermsRequest& terms) {
  KindFindings findings;
  switch (request.kind) {
    case ContractKind::points: {
      if (terms::terms_given(terms)) return refuse(Code::points_keep_one_rate);
      if (request.account) return refuse(Code::bad_account);
      if (request.paid_from) {
        auto source = points_source(db, request);
        if (!source) return std::unexpected(std::move(source.error()));
        findings.source = std::move(*source);
      }
      return findings;
    }
    case ContractKind::profit_split: {
      if (terms::terms_given(terms)) return refuse(Code::profit_split_no_rates);
      if (request.account) return refuse(Code::bad_account);
      break;
    }
    case ContractKind::artist: {
      if (!request.account) break;
      if (!request.payees.empty()) return refuse(Code::payees_locked);
      auto own = joinable_account_deals(db, *request.account);
      if (!own) return std::unexpected(std::move(own.error()));
      findings.account_deals = std::move(*own);
      break;
    }
  }
  auto free = check_tracks_free(db, request);
  if (!free) return std::unexpected(std::move(free.error()));
  return findings;
}

ContractOutcome<base::Decimal> minimum_payout(const KindFindings& findings, const terms::TermsRequest& terms) {
  if (terms.minimum_cents) {
    if (*terms.minimum_cents < 0) return refuse(Code::bad_minimum);
    return base::Decimal::from_cents(*terms.minimum_cents);
  }
  if (findings.account_deals.empty()) return base::Decimal();
  base::Decimal smallest = findings.account_deals.front().min_payout;
  for (const terms::Deal& deal : findings.account_deals) smallest = std::min(smallest, deal.min_payout);
  return smallest;
}

ContractOutcome<terms::DealMode> deal_model(const ContractRequest& request, const terms::TermsRequest& terms,
                                            const std::string& hash) {
  const terms::Rate rate = *terms::rate_from_decimal(ten_thousandths(request.rate));
  if (request.kind == ContractKind::profit_split) return terms::DealMode(terms::ProfitSplit{rate, "pot-" + hash});
  const std::vector<terms::RateLine> no_lines;
  auto rules = terms::build_rate_rules(rate, terms.rates ? *terms.rates : no_lines);
  if (!rules) return refuse(std::move(rules.error()));
  auto royalty = terms::build_royalty_terms(std::move(*rules), terms, request.tracks);
  if (!royalty) return refuse(std::move(royalty.error()));
  return terms::DealMode(std::move(*royalty));
}

// The deal's beneficiaries, and the payee rows made for them.
struct Payees {
  std::vector<terms::Beneficiary> beneficiaries;
  std::vector<store::RowChange> rows;
};

ContractOutcome<Payees> deal_payees(const ContractRequest& request, const KindFindings& findings,
                                    std::string_view artist, const std::string& hash) {
  Payees payees;
  if (!findings.account_deals.empty()) {
    payees.beneficiaries = findings.account_deals.front().beneficiaries;
    return payees;
  }
  const auto add = [&](std::string id, std::string_view name, const terms::Rate& share) {
    payees.rows.push_back(store::RowChange::put("payee", id, {{"identity", json{{"legal_name", std::string(name)}}}}));
    payees.beneficiaries.push_back(terms::Beneficiary{std::move(id), share});
  };
  if (request.payees.empty()) {
    add("p-" + hash, artist, *terms::rate_from_decimal(base::Decimal::from_int(1)));
    return payees;
  }
  for (std::size_t i = 0; i < request.payees.size(); ++i) {
    const auto& [name, share] = request.payees[i];
    auto rate = terms::rate_from_decimal(ten_thousandths(share));
    if (!rate) return refuse(Code::bad_shares);
    add("p-" + hash + "-" + std::to_string(i + 1), reports::trim_white_space(name), *rate);
  }
  return payees;
}

store::RowChange advance_entry(const std::string& account, const ContractRequest& request, const std::string& hash,
                               std::string_view currency) {
  const terms::LedgerEntry entry{terms::LedgerTarget::account(account), terms::LedgerKind::advance,
                                 base::Decimal::from_cents(request.advance_cents), *request.advance_month,
                                 *terms::rate_from_decimal(base::Decimal::from_int(1))};
  json group = terms::ledger_entry_to_json(entry);
  add_entry_currency(group, currency);
  return store::RowChange::put("ledger_entry", "led-" + hash, {{"entry", std::move(group)}});
}

}  // namespace

std::string_view kind_text(ContractKind kind) {
  static constexpr std::array<std::string_view, 3> kTexts = {"artist", "points", "profit_split"};
  return kTexts.at(static_cast<std::size_t>(kind));
}

store::RowChange write_deal_identity(std::string_view deal, std::string_view account, std::string_view reference,
                                     const std::optional<std::string>& signed_on, std::string_view kind) {
  json identity{{"account", std::string(account)},
                {"reference", std::string(reference)},
                {"signed", optional_text(signed_on)},
                {"kind", std::string(kind)}};
  return store::RowChange::put("deal", std::string(deal), {{"identity", std::move(identity)}});
}

std::string contract_hash(std::string_view trimmed_artist, std::uint64_t time_ms,
                          const std::optional<std::string>& joined_account) {
  std::string text = "contract/v1\n";
  text += trimmed_artist;
  text += "\n";
  text += std::to_string(time_ms);
  if (joined_account) {
    text += "\nshared ";
    text += *joined_account;
  }
  return base::short_hash_id(text);
}

ContractOutcome<AddedContract> add_contract(const Writer& writer, const ContractRequest& request,
                                            const terms::TermsRequest& terms) {
  auto transaction = periods::begin_guarded_write(writer.db);
  if (!transaction) return failed(std::move(transaction.error()));
  if (auto basics = check_basics(writer.db, request); !basics) return std::unexpected(std::move(basics.error()));
  auto findings = check_by_kind(writer.db, request, terms);
  if (!findings) return std::unexpected(std::move(findings.error()));
  auto minimum = minimum_payout(*findings, terms);
  if (!minimum) return std::unexpected(std::move(minimum.error()));

  const std::string_view artist = reports::trim_white_space(request.artist);
  const std::string hash = contract_hash(artist, writer.time_ms, request.account);
  auto model = deal_model(request, terms, hash);
  if (!model) return std::unexpected(std::move(model.error()));
  auto currency = periods::label_currency(writer.db);
  if (!currency) return failed(std::move(currency.error()));

  const std::string account = request.account.value_or("a-" + hash);
  auto payees = deal_payees(request, *findings, artist, hash);
  if (!payees) return std::unexpected(std::move(payees.error()));

  terms::Deal deal;
  deal.id = "d-" + hash;
  deal.version = 1;
  deal.account = account;
  deal.scope = terms::TracksScope{request.tracks};
  deal.model = std::move(*model);
  if (findings->source) deal.paid_from = terms::PaidFromDeal{findings->source->id};
  deal.beneficiaries = std::move(payees->beneficiaries);
  deal.min_payout = *minimum;

  const std::string_view reference = reports::trim_white_space(request.reference);
  const std::string_view kind = kind_text(request.kind);
  const std::string version_row = "dv-" + hash + "-1";
  const store::Groups version_groups = terms::deal_terms_to_json(deal, *currency);

  std::vector<store::RowChange> changes;
  if (!request.account) {
    json identity{{"name", std::string(artist)},
                  {"contract_reference", std::string(reference)},
                  {"signed", optional_text(request.signed_on)},
                  {"kind", std::string(kind)}};
    changes.push_back(store::RowChange::put("account", account, {{"identity", std::move(identity)}}));
  }
  changes.push_back(store::RowChange::put("deal_version", version_row, version_groups));
  changes.push_back(write_deal_identity(deal.id, account, reference, request.signed_on, kind));
  for (store::RowChange& row : payees->rows) changes.push_back(std::move(row));
  if (request.kind == ContractKind::profit_split) {
    changes.push_back(store::RowChange::put("pot", "pot-" + hash, {{"identity", json{{"name", std::string(artist)}}}}));
  }
  if (request.advance_cents > 0 && request.advance_month) changes.push_back(advance_entry(account, request, hash, *currency));
  if (request.account || terms::uses_newer_terms(deal)) {
    auto raise = periods::require_workspace_feature(writer.db, 4, "deal_terms");
    if (!raise) return failed(std::move(raise.error()));
    if (*raise) changes.push_back(std::move(**raise));
  }

  const store::RowChange approval = approve_version(version_row, version_groups);
  auto committed = commit_and_approve(writer, std::move(*transaction), "contract.add", changes, std::span(&approval, 1));
  if (!committed) return failed(std::move(committed.error()));
  return AddedContract{account, deal.id};
}

}  // namespace tallyhand::contracts
