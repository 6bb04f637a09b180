// The terms view of a deal: basis points, cents and the forms of steps and reductions.
#include "terms/terms_view.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::terms {
namespace {

using nlohmann::json;

// The text must be a valid decimal, because the result is dereferenced without a check.
base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }
// The text must also lie between 0 and 1, or there is no Rate to dereference.
Rate rate(std::string_view text) { return *rate_from_decimal(dec(text)); }

Deal royalty_deal(RoyaltyTerms body) {
  Deal deal;
  deal.id = "d1";
  deal.version = 1;
  deal.account = "a1";
  deal.scope = TracksScope{{"t1"}};
  deal.model = std::move(body);
  deal.min_payout = dec("25.005");
  return deal;
}

// Ties go to the even neighbour on both sides of zero: -0.33335 is -3333.5 basis points and gives
// -3334, while -12.345 is -1234.5 cents and gives -1234. A number too large to scale gives 0
// instead of an error.
TEST(TermsView, FiguresRoundHalfToEvenAndFallBackToZero) {
  EXPECT_EQ(basis_points(dec("0.15")), 1500);
  EXPECT_EQ(basis_points(dec("0.00005")), 0);
  EXPECT_EQ(basis_points(dec("0.00015")), 2);
  EXPECT_EQ(basis_points(dec("-0.33335")), -3334);
  EXPECT_EQ(basis_points(dec("79228162514264337593543950335")), 0);
  EXPECT_EQ(cents_or_zero(dec("-12.345")), -1234);
  EXPECT_EQ(cents_or_zero(dec("79228162514264337593543950335")), 0);
  EXPECT_EQ(trimmed_decimal_text(dec("1000.00")), "1000");
  EXPECT_EQ(trimmed_decimal_text(dec("0.50")), "0.5");
  EXPECT_EQ(trimmed_decimal_text(dec("0.00")), "0");
  // Trailing zeros are dropped only after the decimal point, so 120 must not turn into 12.
  EXPECT_EQ(trimmed_decimal_text(dec("120")), "120");
}

TEST(TermsView, ARoyaltyDealShowsItsCatchAllRateFirstStepAndReductions) {
  RoyaltyTerms body;
  // The rule without lists supplies "rate", and the one for streaming goes into "rates".
  body.rules = {{std::vector<Channel>{Channel::streaming}, {}, {}, rate("0.2")}, {{}, {}, {}, rate("0.15")}};
  // Two steps are given, but the view has room for one and shows the first.
  body.escalations = {{StepCounter::units, dec("1000.00"), std::vector<Channel>{Channel::download}, rate("0.25")},
                      {StepCounter::units, dec("5"), {}, rate("0.3")}};
  // A window starting at year 1, month 1 or ending at 9999-12 is treated as open on that side and
  // shows null there; a start of 2024-01 is shown as text.
  body.abattements = {
      {"open", dec("0.5"), {}, std::vector<Territory>{Territory::export_}, {}, base::Period{{1, 1}, {9999, 12}}},
      {"from", dec("0.75"), {}, {}, std::vector<std::string>{"t1"}, base::Period{{2024, 1}, {9999, 12}}},
  };
  EXPECT_EQ(terms_to_json(royalty_deal(body)), json::parse(R"({
      "rate": 1500,
      "rates": [{"channels": ["streaming"], "territories": null, "usages": null, "rate": 2000}],
      "step": {"counter": "units", "threshold": "1000", "channels": ["download"], "rate": 2500},
      "reductions": [
        {"label": "open", "multiplier": 5000, "channels": null, "territories": ["export"], "from": null,
         "to": null, "tracks": null},
        {"label": "from", "multiplier": 7500, "channels": null, "territories": null, "from": "2024-01",
         "to": null, "tracks": ["t1"]}],
      "minimum": 2500, "share": null, "pot": null})"));
}

TEST(TermsView, NetRevenueThresholdsAreCentsAndADealWithoutCatchAllHasNoRate) {
  RoyaltyTerms body;
  body.rules = {{std::vector<Channel>{Channel::sync}, {}, {}, rate("0.1")}};
  body.escalations = {{StepCounter::net_revenue, dec("1234.565"), {}, rate("0.2")}};
  const json view = terms_to_json(royalty_deal(body));
  EXPECT_EQ(view["rate"], nullptr);
  // 1234.565 is 123456.5 cents, which rounds to the even 123456. Net revenue thresholds are
  // numbers in cents, while unit thresholds are trimmed text such as "1000".
  EXPECT_EQ(view["step"]["threshold"], 123456);
  EXPECT_EQ(view["step"]["channels"], nullptr);
}

TEST(TermsView, AProfitSplitShowsItsShareAndPot) {
  // The empty royalty body is a placeholder that the next line replaces; the helper is used for
  // the other members.
  Deal deal = royalty_deal({});
  deal.model = ProfitSplit{rate("0.5"), "pot-1"};
  deal.min_payout = dec("0");
  // The share of 0.5 appears twice, as "rate" and as "share", and the royalty parts are empty or
  // null.
  EXPECT_EQ(terms_to_json(deal), json::parse(R"({"rate": 5000, "rates": [], "step": null, "reductions": [],
                                                 "minimum": 0, "share": 5000, "pot": "pot-1"})"));
}

}  // namespace
}  // namespace tallyhand::terms
