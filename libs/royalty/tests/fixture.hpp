// Small builders for the royalty engine's tests: decimals, months, deals and report lines with
// sensible defaults, so that each test states only what it is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "royalty/engine.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"
#include "terms/values.hpp"

namespace tallyhand::royalty::testing {

using base::Decimal;
using base::Period;
using base::YearMonthParts;
using terms::Channel;
using terms::Territory;
using terms::Usage;

// A text that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default decimal, so later failures in the same test may only follow from this one.
inline Decimal dec(std::string_view text) {
  const auto value = Decimal::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Decimal{};
}

// The text passes two checks, first as a decimal and then as a rate. A refusal at either is
// recorded as a failure, and the test continues with a default value.
inline terms::Rate rate(std::string_view text) {
  const auto value = terms::rate_from_decimal(dec(text));
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : terms::Rate{};
}

// The month is narrowed to eight bits without a check, so it must be 1 to 12: 257 would be stored
// as 1.
inline YearMonthParts ym(std::int32_t year, int month) { return {year, static_cast<std::uint8_t>(month)}; }

// January to June 2025, the period of most tests.
inline Period half_year() { return {ym(2025, 1), ym(2025, 6)}; }

// An unset condition does not restrict, so with all three unset the rule takes sales of every
// channel, territory and usage.
inline terms::RateRule catch_all(std::string_view value) {
  return {std::nullopt, std::nullopt, std::nullopt, rate(value)};
}

// Passing `{}` for a condition gives an unset optional, not an empty list.
// `rule(std::vector{Channel::download}, {}, {}, "0.2")` therefore asks for downloads in any
// territory and with any usage.
inline terms::RateRule rule(std::optional<std::vector<Channel>> channels,
                            std::optional<std::vector<Territory>> territories, std::optional<std::vector<Usage>> usages,
                            std::string_view value) {
  return {std::move(channels), std::move(territories), std::move(usages), rate(value)};
}

// Only the label and the multiplier are set. A test that wants a narrower abattement sets the
// other members on the result, as with `tracks`.
inline terms::Abattement abattement(std::string label, std::string_view multiplier) {
  terms::Abattement a;
  a.label = std::move(label);
  a.multiplier = dec(multiplier);
  return a;
}

// The values fill the struct by position, so a change in the member order of `terms::Escalation`
// has to be followed here.
inline terms::Escalation escalation(terms::StepCounter counter, std::string_view threshold, std::string_view value,
                                      std::optional<std::vector<Channel>> channels = std::nullopt) {
  return {counter, dec(threshold), std::move(channels), rate(value)};
}

// A royalty deal on the whole catalogue at 10 %, paid from the label to one payee
// ("payee-" + account) with no minimum payout.
class DealBuilder {
 public:
  // The payee's name is built from `deal_.account`, not from the parameter, which has been moved
  // from by then; the account must therefore be set before the beneficiaries.
  DealBuilder(std::string id, std::string account) {
    deal_.id = std::move(id);
    deal_.version = 1;
    deal_.account = std::move(account);
    deal_.scope = terms::CatalogueScope{};
    deal_.model = terms::RoyaltyTerms{{catch_all("0.10")}, {}, {}};
    deal_.paid_from = terms::PaidFromLabel{};
    deal_.beneficiaries = {{"payee-" + deal_.account, rate("1")}};
    deal_.min_payout = Decimal{};
  }

  DealBuilder& version(std::uint32_t value) { deal_.version = value; return *this; }
  DealBuilder& tracks(std::vector<std::string> ids) { deal_.scope = terms::TracksScope{std::move(ids)}; return *this; }
  // This and the next two setters replace the whole list and do not add to it: calling `rules`
  // drops the default 10 % rule, so a test that still wants a fallback has to pass its own
  // `catch_all`.
  DealBuilder& rules(std::vector<terms::RateRule> rules) { body().rules = std::move(rules); return *this; }
  DealBuilder& abattements(std::vector<terms::Abattement> list) { body().abattements = std::move(list); return *this; }
  DealBuilder& escalations(std::vector<terms::Escalation> list) { body().escalations = std::move(list); return *this; }
  // The whole model is replaced, so rules, abattements and escalations set earlier are lost, and
  // their setters can no longer be called on this builder.
  DealBuilder& profit_split(std::string pot, std::string_view share) {
    deal_.model = terms::ProfitSplit{rate(share), std::move(pot)};
    return *this;
  }
  DealBuilder& paid_from(std::string deal) { deal_.paid_from = terms::PaidFromDeal{std::move(deal)}; return *this; }
  // Pairs of C strings let a test write nested braces such as `{{"x", "0.5"}, {"y", "0.5"}}`. The
  // default payee is removed first. The shares are not added up here, so their total is up to the
  // test.
  DealBuilder& beneficiaries(std::initializer_list<std::pair<const char*, const char*>> list) {
    deal_.beneficiaries.clear();
    for (const auto& [payee, share] : list) deal_.beneficiaries.push_back({payee, rate(share)});
    return *this;
  }
  DealBuilder& min_payout(std::string_view value) { deal_.min_payout = dec(value); return *this; }

  terms::Deal build() const { return deal_; }
  // The implicit conversion lets builders stand directly in a list of deals. It copies, so one
  // builder can be changed and used again without touching the deals already made.
  operator terms::Deal() const { return deal_; }

 private:
  // `std::get` throws `std::bad_variant_access` when the model is a profit split, which ends the
  // test with an error at the wrong setter.
  terms::RoyaltyTerms& body() { return std::get<terms::RoyaltyTerms>(deal_.model); }
  terms::Deal deal_;
};

// A report line in EUR, January 2025, streaming at home with a subscription, matched to one
// track (or to nothing when `track` is empty).
inline RunLine line(std::string report, std::uint32_t row, std::string track, std::string_view net,
                    std::string_view quantity = "1") {
  RunLine l;
  l.report = std::move(report);
  l.currency = "EUR";
  if (!track.empty()) l.track = std::move(track);
  // The match is single even when no track is given; `album_line` relies on that call and then
  // puts its own match in place.
  l.match = RunMatch::single();
  l.sale_month = ym(2025, 1);
  l.quantity = dec(quantity);
  l.net = dec(net);
  l.row_no = row;
  l.territory = Territory::home;
  l.channel = Channel::streaming;
  l.usage = Usage::subscription;
  return l;
}

// A line of several tracks (a `tracks` match).
inline RunLine album_line(std::string report, std::uint32_t row, std::vector<std::string> tracks, std::string_view net,
                          std::string_view quantity = "1") {
  // The empty track keeps the line from naming a single track beside the list in its match.
  RunLine l = line(std::move(report), row, "", net, quantity);
  l.match = RunMatch::several(std::move(tracks));
  return l;
}

// The result is dereferenced unchecked, so the code must be a valid one, three capital letters;
// unlike `dec`, this helper reports nothing.
inline terms::CurrencyCode currency(std::string_view code) { return *terms::currency_code_from_str(code); }

// The default month, February 2025, lies inside `half_year()`, so the entry counts in most tests
// without a date.
inline terms::IncomeEntry income(std::string id, std::string track, std::string_view amount,
                                 YearMonthParts received = ym(2025, 2)) {
  return {std::move(id), "payer", received, std::move(track), Channel::sync, Territory::home, dec(amount),
          currency("EUR")};
}

// The entry is a cost. `recoupable` is a fraction, "1" for the whole amount, and must be a valid
// rate because the conversion is dereferenced without a check.
inline terms::LedgerEntry ledger(terms::LedgerTarget target, std::string_view amount, std::string_view recoupable,
                                 YearMonthParts booked) {
  return {std::move(target), terms::LedgerKind::cost, dec(amount), booked, *terms::rate_from_decimal(dec(recoupable))};
}

// The outcome of the inputs over `period` in EUR; fails the test when there is none.
inline RoyaltyOutcome compute(const RunInputs& inputs, const Period& period = half_year()) {
  auto outcome = compute_royalties(period, "EUR", inputs);
  // The error is read only when the expectation fails, since the streamed part is not evaluated
  // otherwise; a successful outcome has no error to ask for.
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
  return outcome ? std::move(*outcome) : RoyaltyOutcome{};
}

// The problems of the inputs; fails the test when they compute.
inline std::vector<RoyaltyProblem> problems_of(const RunInputs& inputs, const Period& period = half_year()) {
  auto outcome = compute_royalties(period, "EUR", inputs);
  EXPECT_FALSE(outcome.has_value());
  // The early return is needed because an outcome that computed holds no error to read below. An
  // overflow gets past this point but fails the check of the kind.
  if (outcome) return {};
  EXPECT_EQ(outcome.error().kind(), RoyaltyError::Kind::problems);
  return outcome.error().problems();
}

// The reference points into `outcome`, which has to outlive it. For an unknown account the test
// fails and a static empty statement is returned, so the reference stays valid.
inline const StatementFigures& statement_of(const RoyaltyOutcome& outcome, std::string_view account) {
  for (const StatementFigures& s : outcome.statements) {
    if (s.account == account) return s;
  }
  ADD_FAILURE() << "no statement for " << account;
  static const StatementFigures kNone;
  return kNone;
}

// A copy of the statement, for an outcome that is a temporary.
inline StatementFigures statement_of(RoyaltyOutcome&& outcome, std::string_view account) {
  // Without this overload a temporary would bind to the const reference above and leave a dangling
  // result. `kept` is an lvalue, so the call goes to that overload and not back to this one, and
  // the statement is copied before the temporary ends.
  const RoyaltyOutcome& kept = outcome;
  return statement_of(kept, account);
}

}  // namespace tallyhand::royalty::testing
