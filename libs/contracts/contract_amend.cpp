#include "contracts/contract_amend.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "contracts/approval.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/json_fields.hpp"
#include "periods/account_names.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using terms::ContractProblem;
using Code = ContractProblem::Code;

constexpr std::uint32_t kWhole = 10000;

// The amended deal D and every current deal of its account (D among them).
struct AccountDeals {
  terms::Deal amended;
  std::vector<terms::Deal> all;
};

ContractOutcome<AccountDeals> find_amended_deal(store::WorkspaceDb& db, const AmendRequest& request) {
  auto deals = load_deal_versions(db);
  if (!deals) return failed(std::move(deals.error()));
  AccountDeals found;
  for (terms::Deal& deal : *deals) {
    if (deal.account == request.account) found.all.push_back(std::move(deal));
  }
  if (request.deal) {
    const auto match = std::find_if(found.all.begin(), found.all.end(),
                                    [&](const terms::Deal& deal) { return deal.id == *request.deal; });
    if (match == found.all.end()) return refuse(Code::no_contract);
    found.amended = *match;
    return found;
  }
  if (found.all.empty()) return refuse(Code::no_contract);
  if (found.all.size() > 1) return refuse(Code::several_contracts);
  found.amended = found.all.front();
  return found;
}

ContractOutcome<void> check_basics(store::WorkspaceDb& db, const AmendRequest& request) {
  if (request.rate < 1 || request.rate > kWhole) return refuse(Code::bad_rate);
  if (request.tracks.empty()) return refuse(Code::no_tracks);
  auto known = tracks_known(db, request.tracks);
  if (!known) return failed(std::move(known.error()));
  if (!*known) return refuse(Code::unknown_track);
  if (request.payees && !terms::payee_shares_valid(*request.payees)) return refuse(Code::bad_shares);
  return {};
}

bool is_profit_split(const terms::Deal& deal) { return std::holds_alternative<terms::ProfitSplit>(deal.model); }

// The paying deal of `amended` must still be a current main deal covering every track.
ContractOutcome<void> check_source(const std::vector<terms::Deal>& main, const terms::Deal& amended,
                                   const std::vector<std::string>& tracks) {
  const auto* paid = std::get_if<terms::PaidFromDeal>(&amended.paid_from);
  if (paid == nullptr) return {};
  const auto source =
      std::find_if(main.begin(), main.end(), [&](const terms::Deal& deal) { return deal.id == paid->deal; });
  if (source == main.end() || !covers_tracks(*source, tracks)) return refuse(Code::bad_source);
  return {};
}

ContractOutcome<void> check_sources_and_tracks(store::WorkspaceDb& db, bool points, const terms::Deal& amended,
                                               const std::vector<std::string>& tracks) {
  auto main = current_main_deals(db);
  if (!main) return failed(std::move(main.error()));
  if (!points) {
    std::vector<terms::Deal> others;
    for (const terms::Deal& deal : *main) {
      if (deal.id != amended.id) others.push_back(deal);
    }
    if (!tracks_taken(others, tracks).empty()) return refuse(Code::track_taken);
  }
  return check_source(*main, amended, tracks);
}

// The rules of an amendment without rate lines: the deal's own, every catch-all at the new rate,
// and a catch-all first when the deal has none.
std::vector<terms::RateRule> kept_rules(const std::vector<terms::RateRule>& rules, const terms::Rate& rate) {
  std::vector<terms::RateRule> out = rules;
  bool catch_all = false;
  for (terms::RateRule& rule : out) {
    if (rule.channels || rule.territories || rule.usages) continue;
    rule.rate = rate;
    catch_all = true;
  }
  if (!catch_all) out.insert(out.begin(), terms::RateRule{std::nullopt, std::nullopt, std::nullopt, rate});
  return out;
}

ContractOutcome<std::vector<terms::Abattement>> kept_abattements(const std::vector<terms::Abattement>& abattements,
                                                                  const std::vector<std::string>& tracks) {
  for (std::size_t i = 0; i < abattements.size(); ++i) {
    if (!abattements[i].tracks) continue;
    for (const std::string& track : *abattements[i].tracks) {
      if (std::find(tracks.begin(), tracks.end(), track) == tracks.end()) {
        return refuse(ContractProblem::at(Code::bad_reduction, i));
      }
    }
  }
  return abattements;
}

ContractOutcome<terms::RoyaltyTerms> amend_royalty_terms(const terms::RoyaltyTerms& stored, const terms::Rate& rate,
                                                         const AmendRequest& request, const terms::TermsRequest& terms) {
  terms::RoyaltyTerms out;
  if (terms.rates) {
    auto rules = terms::build_rate_rules(rate, *terms.rates);
    if (!rules) return refuse(std::move(rules.error()));
    out.rules = std::move(*rules);
  } else {
    out.rules = kept_rules(stored.rules, rate);
  }
  if (terms.step) {
    auto escalation = terms::build_escalation(*terms.step);
    if (!escalation) return refuse(std::move(escalation.error()));
    out.escalations.push_back(std::move(*escalation));
  } else if (!request.remove_step) {
    out.escalations = stored.escalations;
  }
  if (terms.reductions) {
    auto abattements = terms::build_abattements(*terms.reductions, request.tracks);
    if (!abattements) return refuse(std::move(abattements.error()));
    out.abattements = std::move(*abattements);
  } else {
    auto kept = kept_abattements(stored.abattements, request.tracks);
    if (!kept) return std::unexpected(std::move(kept.error()));
    out.abattements = std::move(*kept);
  }
  if (auto checked = terms::check_rate_overlaps(out.rules, out.escalations); !checked) {
    return refuse(std::move(checked.error()));
  }
  return out;
}

ContractOutcome<terms::DealMode> amended_model(const terms::Deal& amended, const AmendRequest& request,
                                               const terms::TermsRequest& terms) {
  const terms::Rate rate = *terms::rate_from_decimal(ten_thousandths(request.rate));
  if (const auto* split = std::get_if<terms::ProfitSplit>(&amended.model)) {
    return terms::DealMode(terms::ProfitSplit{rate, split->pot});
  }
  auto royalty = amend_royalty_terms(std::get<terms::RoyaltyTerms>(amended.model), rate, request, terms);
  if (!royalty) return std::unexpected(std::move(royalty.error()));
  return terms::DealMode(std::move(*royalty));
}

ContractOutcome<base::Decimal> amended_minimum(const terms::Deal& amended, const terms::TermsRequest& terms) {
  if (!terms.minimum_cents) return amended.min_payout;
  if (*terms.minimum_cents < 0) return refuse(Code::bad_minimum);
  return base::Decimal::from_cents(*terms.minimum_cents);
}

struct Payees {
  std::vector<terms::Beneficiary> beneficiaries;
  std::vector<store::RowChange> rows;
};

// The beneficiaries after the amendment. Request payees named like a payee the deal already
// pays reuse that payee; others get a new payee row.
ContractOutcome<Payees> amended_payees(store::WorkspaceDb& db, const terms::Deal& amended, const AmendRequest& request,
                                       std::uint32_t version) {
  Payees out;
  const std::string hash(deal_hash_part(amended.id));
  if (!request.payees) {
    out.beneficiaries = amended.beneficiaries;
    return out;
  }
  if (request.payees->empty()) {
    const std::string payee = amended.beneficiaries.empty() ? "p-" + hash : amended.beneficiaries.front().payee;
    out.beneficiaries.push_back(terms::Beneficiary{payee, *terms::rate_from_decimal(base::Decimal::from_int(1))});
    return out;
  }
  std::vector<std::pair<std::string, std::string>> known;  // (display name, payee id)
  for (const terms::Beneficiary& beneficiary : amended.beneficiaries) {
    auto name = payee_display_name(db, beneficiary.payee);
    if (!name) return failed(std::move(name.error()));
    known.emplace_back(std::move(*name), beneficiary.payee);
  }
  for (std::size_t i = 0; i < request.payees->size(); ++i) {
    const auto& [typed, share] = (*request.payees)[i];
    auto rate = terms::rate_from_decimal(ten_thousandths(share));
    if (!rate) return refuse(Code::bad_shares);
    const std::string name(reports::trim_white_space(typed));
    const auto match = std::find_if(known.begin(), known.end(), [&](const auto& entry) { return entry.first == name; });
    std::string payee;
    if (match != known.end()) {
      payee = match->second;
    } else {
      payee = "p-" + hash + "-" + std::to_string(version) + "-" + std::to_string(i + 1);
      out.rows.push_back(store::RowChange::put("payee", payee, {{"identity", json{{"legal_name", name}}}}));
    }
    out.beneficiaries.push_back(terms::Beneficiary{std::move(payee), *rate});
  }
  return out;
}

std::string deal_kind_text(const terms::Deal& deal, bool points) {
  if (is_profit_split(deal)) return std::string(kind_text(ContractKind::profit_split));
  return std::string(kind_text(points ? ContractKind::points : ContractKind::artist));
}

// The account's identity with the new reference and signature date, other keys kept.
std::expected<store::RowChange, periods::PeriodsError> account_identity_change(
    store::WorkspaceDb& db, const std::string& account, const periods::ContractReference& reference) {
  auto identity = periods::load_identity(db, "account", account);
  if (!identity) return std::unexpected(periods::PeriodsError::from_store(std::move(identity.error())));
  json updated = identity->is_object() ? std::move(*identity) : json::object();
  updated["contract_reference"] = reference.reference;
  updated["signed"] = optional_text(reference.signed_on);
  return store::RowChange::put("account", account, {{"identity", std::move(updated)}});
}

// The new version rows and their approvals.
struct Versions {
  std::vector<store::RowChange> rows;
  std::vector<store::RowChange> approvals;
  bool newer_terms = false;
};

Versions version_rows(const terms::Deal& amended_deal, const AccountDeals& deals, std::string_view currency) {
  std::vector<terms::Deal> written{amended_deal};
  if (amended_deal.beneficiaries != deals.amended.beneficiaries) {
    for (const terms::Deal& other : deals.all) {
      if (other.id == deals.amended.id) continue;
      terms::Deal next = other;
      next.version = other.version + 1;
      next.beneficiaries = amended_deal.beneficiaries;
      written.push_back(std::move(next));
    }
  }
  Versions out;
  for (const terms::Deal& deal : written) {
    const std::string row = "dv-" + std::string(deal_hash_part(deal.id)) + "-" + std::to_string(deal.version);
    store::Groups groups = terms::deal_terms_to_json(deal, currency);
    out.approvals.push_back(approve_version(row, groups));
    out.rows.push_back(store::RowChange::put("deal_version", row, std::move(groups)));
    out.newer_terms = out.newer_terms || terms::uses_newer_terms(deal);
  }
  return out;
}

}  // namespace

bool same_deal_terms(const terms::Deal& a, const terms::Deal& b) { return a == b; }

ContractOutcome<std::uint32_t> amend_contract(const Writer& writer, const AmendRequest& request,
                                              const terms::TermsRequest& terms) {
  auto transaction = periods::begin_guarded_write(writer.db);
  if (!transaction) return failed(std::move(transaction.error()));
  auto deals = find_amended_deal(writer.db, request);
  if (!deals) return std::unexpected(std::move(deals.error()));
  const terms::Deal& current = deals->amended;
  if (auto basics = check_basics(writer.db, request); !basics) return std::unexpected(std::move(basics.error()));

  auto points = is_points_account(writer.db, request.account);
  if (!points) return failed(std::move(points.error()));
  if (*points && terms::terms_given(terms)) return refuse(Code::points_keep_one_rate);
  if (is_profit_split(current) && terms::terms_given(terms)) return refuse(Code::profit_split_no_rates);
  if (auto checked = check_sources_and_tracks(writer.db, *points, current, request.tracks); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto minimum = amended_minimum(current, terms);
  if (!minimum) return std::unexpected(std::move(minimum.error()));
  auto model = amended_model(current, request, terms);
  if (!model) return std::unexpected(std::move(model.error()));

  const std::uint32_t version = current.version + 1;
  auto payees = amended_payees(writer.db, current, request, version);
  if (!payees) return std::unexpected(std::move(payees.error()));

  terms::Deal amended{current.id,     version, current.account, terms::TracksScope{request.tracks}, std::move(*model),
                      current.paid_from, std::move(payees->beneficiaries), *minimum};

  auto stored_reference = periods::deal_contract_reference(writer.db, current);
  if (!stored_reference) return failed(std::move(stored_reference.error()));
  periods::ContractReference reference = *stored_reference;
  if (request.reference) reference.reference = std::string(reports::trim_white_space(*request.reference));
  if (request.signed_on) reference.signed_on = *request.signed_on;

  terms::Deal compared = amended;
  compared.version = current.version;
  compared.scope = current.scope;
  const bool terms_unchanged = same_deal_terms(compared, current) &&
                               scope_track_set(amended.scope) == scope_track_set(current.scope);
  if (terms_unchanged && reference == *stored_reference) return refuse(Code::nothing_changed);

  std::vector<store::RowChange> changes = std::move(payees->rows);
  if (deals->all.size() == 1) {
    auto account = account_identity_change(writer.db, request.account, reference);
    if (!account) return failed(std::move(account.error()));
    changes.push_back(std::move(*account));
  }
  changes.push_back(write_deal_identity(current.id, current.account, reference.reference, reference.signed_on,
                                        deal_kind_text(current, *points)));
  if (terms_unchanged) {
    auto committed = commit_and_approve(writer, std::move(*transaction), "contract.amend", changes, {});
    if (!committed) return failed(std::move(committed.error()));
    return current.version;
  }

  auto currency = periods::label_currency(writer.db);
  if (!currency) return failed(std::move(currency.error()));
  Versions versions = version_rows(amended, *deals, *currency);
  for (store::RowChange& row : versions.rows) changes.push_back(std::move(row));
  if (versions.newer_terms || deals->all.size() > 1) {
    auto raise = periods::require_workspace_feature(writer.db, 4, "deal_terms");
    if (!raise) return failed(std::move(raise.error()));
    if (*raise) changes.push_back(std::move(**raise));
  }
  auto committed = commit_and_approve(writer, std::move(*transaction), "contract.amend", changes, versions.approvals);
  if (!committed) return failed(std::move(committed.error()));
  return version;
}

}  // namespace tallyhand::contracts
