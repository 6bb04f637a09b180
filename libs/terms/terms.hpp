// The terms of one deal version (`Deal`) and their stored JSON form, the group "terms" of a
// `deal_version` row.
//
// A deal says how one artist account is paid: which tracks it covers, at which rates by sale
// channel, usage and territory, with which reductions (abattements) and escalations, from whose
// money, to which payees in which shares, and with which minimum payout. All records here are
// plain values that own their texts and lists and refer to rows only by id.
//
// JSON form, in brief (see `read_deal` for the reading rules):
//
//   {"id": "d1", "version": 2, "account": "a1", "scope": "catalogue",
//    "model": {"royalty": {"rules": [{"channels": ["streaming"], "territories": null,
//                                     "usages": null, "rate": "0.15"}],
//                          "abattements": [], "escalations": []}},
//    "paid_from": "label", "beneficiaries": [{"payee": "p1", "share": "1"}],
//    "min_payout": "0.00", "currency": "EUR"}
//
// Decimals are JSON strings in plain notation with their scale ("0.50"), never JSON numbers.
// Enumerations are their name when the variant carries nothing ("catalogue", "label", "units")
// and otherwise a one-key object {"tracks": [...]}, {"deal": "d2"}, {"royalty": {...}},
// {"profit_split": {"share": "0.5", "pot": "p"}}. The mode is stored under "model".
//
// The meaning of the lists, which the royalty engine applies: a present list restricts (a sale
// line satisfies it only when its value is a member; a present empty list is satisfied by no
// line); an absent list places no condition. Of several applicable rate rules the one with the
// most present lists wins, then the earliest; of several applicable abattements the smallest
// multiplier wins, then the earliest; only the first escalation is applied, to lines whose
// channel its `channels` list admits.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "terms/sale.hpp"
#include "terms/values.hpp"

namespace tallyhand::terms {

// A rate for the sale lines that satisfy its lists. A rule whose three lists are all absent is
// a catch-all rule.
struct RateRule {
  std::optional<std::vector<Channel>> channels;
  std::optional<std::vector<Territory>> territories;
  std::optional<std::vector<Usage>> usages;
  Rate rate;

  friend bool operator==(const RateRule&, const RateRule&) = default;
};

// A reduction of the rate: the rate is multiplied by `multiplier` (0 < multiplier <= 1) on the
// sale lines that satisfy its lists (the line's matched track must be in `tracks`) and, when
// `window` is present, whose sale month lies within it.
struct Abattement {
  std::string label;
  base::Decimal multiplier;
  std::optional<std::vector<Channel>> channels;
  std::optional<std::vector<Territory>> territories;
  std::optional<std::vector<std::string>> tracks;
  std::optional<base::Period> window;

  friend bool operator==(const Abattement&, const Abattement&) = default;
};

// What an escalation counts. Written "units", "net_revenue".
enum class StepCounter : std::uint8_t { units, net_revenue };

std::string_view name_of(StepCounter counter);

// From `threshold` (sold units or net revenue; no range is enforced) on, `rate` applies
// instead, to the sale lines whose channel `channels` admits (all when absent).
struct Escalation {
  StepCounter counter = StepCounter::units;
  base::Decimal threshold;
  std::optional<std::vector<Channel>> channels;
  Rate rate;

  friend bool operator==(const Escalation&, const Escalation&) = default;
};

// A payee (the id of a `payee` row) and its share of the deal.
struct Beneficiary {
  std::string payee;
  Rate share;

  friend bool operator==(const Beneficiary&, const Beneficiary&) = default;
};

// `DealScope` variant `catalogue`: the deal is not limited to named tracks.
struct CatalogueScope {
  friend bool operator==(const CatalogueScope&, const CatalogueScope&) = default;
};
// `DealScope` variant `tracks`: the deal covers these track ids only (possibly none).
struct TracksScope {
  std::vector<std::string> tracks;
  friend bool operator==(const TracksScope&, const TracksScope&) = default;
};
// The tracks a deal covers; variants in this order.
using DealScope = std::variant<CatalogueScope, TracksScope>;

// `DealMode` variant `royalty`: royalties from rate rules, reduced by abattements and raised by
// escalations. Each list may be empty.
struct RoyaltyTerms {
  std::vector<RateRule> rules;
  std::vector<Abattement> abattements;
  std::vector<Escalation> escalations;

  friend bool operator==(const RoyaltyTerms&, const RoyaltyTerms&) = default;
};
// `DealMode` variant `profit_split`: a share of the profit of a pot (the id of a `pot` row).
struct ProfitSplit {
  Rate share;
  std::string pot;

  friend bool operator==(const ProfitSplit&, const ProfitSplit&) = default;
};
// How a deal earns; variants in this order.
using DealMode = std::variant<RoyaltyTerms, ProfitSplit>;

// `PaidFrom` variant `label`: paid from the label's own money.
struct PaidFromLabel {
  friend bool operator==(const PaidFromLabel&, const PaidFromLabel&) = default;
};
// `PaidFrom` variant `deal`: paid from another deal, whose id it carries.
struct PaidFromDeal {
  std::string deal;
  friend bool operator==(const PaidFromDeal&, const PaidFromDeal&) = default;
};
// Whose money pays a deal; variants in this order.
using PaidFrom = std::variant<PaidFromLabel, PaidFromDeal>;

// The terms of one deal version. Equality compares decimals by value (0.50 == 0.5).
struct Deal {
  std::string id;             // the `deal` row
  std::uint32_t version = 0;  // number of this version of the deal's terms
  std::string account;        // the `account` row the deal pays
  DealScope scope;
  DealMode model;
  PaidFrom paid_from;
  std::vector<Beneficiary> beneficiaries;  // may be empty; shares are not added up here
  base::Decimal min_payout;                // in the deal's currency; no range is enforced

  friend bool operator==(const Deal&, const Deal&) = default;
};

// Reads the stored JSON form of a deal in one pass; the first error anywhere ends the read and
// nothing partial is returned. Never throws, never touches the store.
//
// Every record other than a mode body (`Deal`, `Beneficiary`, `RateRule`, `Abattement`,
// `Escalation`) is read from an object or from an array holding exactly its values in field
// order (null standing for an absent optional value). Unknown keys are ignored (the "currency"
// of a deal among them); the first missing required key in field order is reported. Values:
//   - every decimal must be a JSON string (plain or exponent notation); a JSON number is refused;
//   - "version" must be a JSON integer 0 ... 4294967295 (2.0, -1, "2" are refused);
//   - rates (rule and escalation rates, shares) must lie in 0 ... 1, abattement multipliers in
//     0 < m <= 1, failing with the message of the `ValueCheckError`;
//   - "beneficiaries" and the three lists of a royalty body must be arrays (null is refused);
//     the optional lists of rules, abattements and escalations read null or missing as absent;
//   - a variant without content reads from its name or from {name: null}; a variant with
//     content ("tracks", "deal", "royalty", "profit_split") must be the one-key object;
//   - a "window" is read with `read_period`.
// Nothing else is checked: ids are not looked up, shares not added up, lists may be empty.
std::expected<Deal, TermsError> read_deal(const nlohmann::json& value);

// The component readers `read_deal` uses, for callers that hold one part of a deal.
std::expected<DealScope, TermsError> read_deal_scope(const nlohmann::json& value);
std::expected<DealMode, TermsError> read_deal_mode(const nlohmann::json& value);
// The body of the `royalty` mode: an object with "rules", "abattements", "escalations".
std::expected<RoyaltyTerms, TermsError> read_royalty_terms(const nlohmann::json& value);
std::expected<PaidFrom, TermsError> read_paid_from(const nlohmann::json& value);
std::expected<Beneficiary, TermsError> read_beneficiary(const nlohmann::json& value);
std::expected<RateRule, TermsError> read_rate_rule(const nlohmann::json& value);
std::expected<Abattement, TermsError> read_abattement(const nlohmann::json& value);
std::expected<Escalation, TermsError> read_escalation(const nlohmann::json& value);
std::expected<StepCounter, TermsError> read_step_counter(const nlohmann::json& value);

// A decimal stored as JSON text: plain notation ("0.15", "-3") or exponent notation ("1e-1").
// A JSON number or any other type is refused; `what` names the value in messages.
std::expected<base::Decimal, TermsError> read_decimal_text(const nlohmann::json& value, std::string_view what);

// A window of months: {"from": {"year", "month"}, "to": {...}}, both required, or [from, to];
// read as every stored period (`read_stored_period`, terms/dates.hpp): other members are
// ignored and the bounds are not compared. A month number outside 1 to 12 fails with the month
// message of `value_error_message`.
std::expected<base::Period, TermsError> read_period(const nlohmann::json& value);
// {"from": {"year": y, "month": m}, "to": {...}} with JSON integers.
nlohmann::json period_to_json(const base::Period& period);

// The column groups of a `deal_version` row: the single entry "terms" holding the deal's JSON
// object with "currency" set to `currency`. Writes "version" as a JSON integer, every decimal in
// plain notation with its scale, every enumeration in the enumeration form, every absent optional
// list or window as null, lists in their order. Cannot fail. Reading the result back gives the
// same `Deal`, and writing that again gives the same object.
std::map<std::string, nlohmann::json> deal_terms_to_json(const Deal& deal, std::string_view currency);

// The rules of a royalty deal that have at least one present list, in their order, each as
// {"channels", "territories", "usages": arrays of names or null, "rate": basis points as a JSON
// integer (see `rate_basis_points`)}. Catch-all rules are left out.
nlohmann::json rate_rules_to_json(const std::vector<RateRule>& rules);

}  // namespace tallyhand::terms
