// The terms view of a deal version and the change rows between two versions.
#include "statement_run/terms_diff.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "royalty/tests/fixture.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::abattement;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;
using royalty::testing::dec;
using royalty::testing::escalation;
using royalty::testing::rule;
using royalty::testing::ym;
using terms::Channel;
using terms::StepCounter;
using terms::Territory;
using terms::Usage;

std::vector<json> rows(std::initializer_list<json> list) { return list; }

terms::Abattement windowed(std::string label, base::YearMonthParts from, base::YearMonthParts to) {
  terms::Abattement a = abattement(std::move(label), "0.5");
  a.window = base::Period{from, to};
  return a;
}

TEST(TermsView, ARoyaltyDeal) {
  terms::Abattement reduction = abattement("radio", "0.75");
  reduction.channels = std::vector{Channel::sync};
  reduction.territories = std::vector{Territory::export_};
  // The view keeps the tracks in the order given, so t2 stays before t1.
  reduction.tracks = std::vector<std::string>{"t2", "t1"};
  // December 9999 as the end of a window means no end and is shown as null.
  reduction.window = base::Period{ym(2024, 1), ym(9999, 12)};
  // The first unrestricted rule gives the rate 1500 and the second one appears nowhere in the
  // view. Only the scoped rule goes into "rates". Likewise only the first escalation becomes the
  // step.
  const terms::Deal deal =
      DealBuilder("d", "A")
          .rules({rule(std::vector{Channel::download}, std::nullopt, std::vector{Usage::download}, "0.2"),
                  catch_all("0.15"), catch_all("0.3")})
          .escalations({escalation(StepCounter::net_revenue, "1234.565", "0.18", std::vector{Channel::streaming}),
                        escalation(StepCounter::units, "5", "0.2")})
          .abattements({reduction})
          .min_payout("25.005");
  // Amounts are rounded half to even: the threshold 1234.565 is 123456.5 cents and becomes 123456,
  // and the minimum 25.005 is 2500.5 cents and becomes 2500.
  EXPECT_EQ(terms_to_json(deal), json::parse(R"({
    "rate": 1500,
    "rates": [{"channels": ["download"], "territories": null, "usages": ["download"], "rate": 2000}],
    "step": {"counter": "net_revenue", "threshold": 123456, "channels": ["streaming"], "rate": 1800},
    "reductions": [{"label": "radio", "multiplier": 7500, "channels": ["sync"], "territories": ["export"],
                    "from": "2024-01", "to": null, "tracks": ["t2", "t1"]}],
    "minimum": 2500, "share": null, "pot": null})"));
}

TEST(TermsView, AProfitSplitAndTheEdgesOfARoyaltyDeal) {
  // In a profit split the share fills both "rate" and "share", so a reader of either member finds
  // 3500.
  EXPECT_EQ(terms_to_json(DealBuilder("d", "A").profit_split("P", "0.35").min_payout("10")), json::parse(R"({
    "rate": 3500, "rates": [], "step": null, "reductions": [], "minimum": 1000, "share": 3500, "pot": "P"})"));

  // A scoped rule never stands in for the general rate, so without an unrestricted rule the rate
  // is null.
  const terms::Deal no_catch_all = DealBuilder("d", "A").rules({rule(std::vector{Channel::sync}, {}, {}, "0.1")});
  EXPECT_EQ(terms_to_json(no_catch_all).at("rate"), json(nullptr));

  // A threshold in units is a count and not money: it stays a decimal text, with trailing zeros
  // dropped, and is not turned into cents.
  const terms::Deal units =
      DealBuilder("d", "A").escalations({escalation(StepCounter::units, "1000.00", "0.2")});
  EXPECT_EQ(terms_to_json(units).at("step"),
            json::parse(R"({"counter": "units", "threshold": "1000", "channels": null, "rate": 2000})"));

  // January of year 1 as a start means no start, just as December 9999 means no end. Each side is
  // judged separately, and the year 812 is padded to four digits.
  const terms::Deal open = DealBuilder("d", "A").abattements(
      {windowed("all", ym(1, 1), ym(9999, 12)), windowed("from", ym(2024, 1), ym(9999, 12)),
       windowed("to", ym(1, 1), ym(812, 3))});
  const json reductions = terms_to_json(open).at("reductions");
  EXPECT_EQ(reductions[0].at("from"), json(nullptr));
  EXPECT_EQ(reductions[0].at("to"), json(nullptr));
  EXPECT_EQ(reductions[1].at("from"), json("2024-01"));
  EXPECT_EQ(reductions[1].at("to"), json(nullptr));
  EXPECT_EQ(reductions[2].at("from"), json(nullptr));
  EXPECT_EQ(reductions[2].at("to"), json("0812-03"));
  // A reduction with no window at all also reads as open.
  EXPECT_EQ(terms_to_json(DealBuilder("d", "A").abattements({abattement("none", "1")})).at("reductions")[0].at("from"),
            json(nullptr));
}

TEST(TermsDiff, EqualVersionsAndChangesThatAreNone) {
  const terms::Deal deal = DealBuilder("d", "A")
                               .rules({catch_all("0.1"), rule(std::vector{Channel::sync, Channel::download}, {}, {}, "0.2"),
                                       rule({}, std::vector{Territory::export_}, {}, "0.05")})
                               .tracks({"t1", "t2"})
                               .beneficiaries({{"x", "0.5"}, {"y", "0.5"}});
  EXPECT_TRUE(diff_deal_terms(deal, deal).empty());

  // Rules moved around, tracks reordered, shares at another scale, another account and source.
  terms::Deal moved = DealBuilder("d", "B")
                          .rules({rule({}, std::vector{Territory::export_}, {}, "0.050"),
                                  rule(std::vector{Channel::sync, Channel::download}, {}, {}, "0.2"), catch_all("0.10")})
                          .tracks({"t2", "t1"})
                          .beneficiaries({{"x", "0.50"}, {"y", "0.5"}})
                          .paid_from("other");
  // The version number is not a term, so changing it adds no row.
  moved.version = 4;
  EXPECT_TRUE(diff_deal_terms(deal, moved).empty());

  // Neither the name of the pot nor the scale of the share counts as a change: P to Q and 0.5 to
  // 0.50 give nothing.
  EXPECT_TRUE(diff_deal_terms(DealBuilder("d", "A").profit_split("P", "0.5"),
                              DealBuilder("d", "A").profit_split("Q", "0.50"))
                  .empty());
}

TEST(TermsDiff, OneRowPerChange) {
  const terms::Deal before = DealBuilder("d", "A").rules({catch_all("0.1")});
  EXPECT_EQ(diff_deal_terms(before, DealBuilder("d", "A").rules({catch_all("0.12")})),
            rows({{{"what", "rate"}, {"before", 1000}, {"after", 1200}}}));

  // The same channels in another order are another scope.
  const terms::Deal ab =
      DealBuilder("d", "A").rules({catch_all("0.1"), rule(std::vector{Channel::sync, Channel::download}, {}, {}, "0.2")});
  const terms::Deal ba =
      DealBuilder("d", "A").rules({catch_all("0.1"), rule(std::vector{Channel::download, Channel::sync}, {}, {}, "0.2")});
  // Scopes are matched as whole values, so the reordered channels give two rows: the old scope
  // loses its rate first, then the new one gains it. One row with equal rates on both sides would
  // be wrong here.
  EXPECT_EQ(diff_deal_terms(ab, ba),
            rows({{{"what", "rates"}, {"channels", {"sync", "download"}}, {"territories", nullptr}, {"usages", nullptr},
                   {"before", 2000}, {"after", nullptr}},
                  {{"what", "rates"}, {"channels", {"download", "sync"}}, {"territories", nullptr}, {"usages", nullptr},
                   {"before", nullptr}, {"after", 2000}}}));

  EXPECT_EQ(diff_deal_terms(before, DealBuilder("d", "A").rules({catch_all("0.1")}).min_payout("50")),
            rows({{{"what", "minimum"}, {"before", 0}, {"after", 5000}}}));

  // A payees row only says that something changed; it has no before or after.
  EXPECT_EQ(diff_deal_terms(before, DealBuilder("d", "A").beneficiaries({{"x", "0.5"}, {"payee-A", "0.5"}})),
            rows({{{"what", "payees"}}}));
  // The order of the beneficiaries counts even when the shares are equal, unlike the order of
  // tracks or rules.
  EXPECT_EQ(diff_deal_terms(DealBuilder("d", "A").beneficiaries({{"x", "0.5"}, {"y", "0.5"}}),
                            DealBuilder("d", "A").beneficiaries({{"y", "0.5"}, {"x", "0.5"}})),
            rows({{{"what", "payees"}}}));

  const terms::Deal step = DealBuilder("d", "A").escalations({escalation(StepCounter::units, "100", "0.2")});
  const terms::Deal higher = DealBuilder("d", "A").escalations({escalation(StepCounter::units, "200", "0.2")});
  // The row carries the whole step on both sides, though only the threshold differs.
  EXPECT_EQ(diff_deal_terms(step, higher),
            rows({{{"what", "step"},
                   {"before", {{"counter", "units"}, {"threshold", "100"}, {"channels", nullptr}, {"rate", 2000}}},
                   {"after", {{"counter", "units"}, {"threshold", "200"}, {"channels", nullptr}, {"rate", 2000}}}}}));

  // Reductions are paired by label and not by position. The moved "tv" gives no row, "radio" gives
  // one for 0.5 to 0.6, and "web" has no partner and so a null before.
  const terms::Deal reduced = DealBuilder("d", "A").abattements({abattement("radio", "0.5"), abattement("tv", "0.5")});
  const terms::Deal changed = DealBuilder("d", "A").abattements({abattement("tv", "0.5"), abattement("radio", "0.6"),
                                                                  abattement("web", "0.9")});
  const auto reduction_rows = diff_deal_terms(reduced, changed);
  ASSERT_EQ(reduction_rows.size(), 2u);
  EXPECT_EQ(reduction_rows[0].at("label"), json("radio"));
  EXPECT_EQ(reduction_rows[0].at("before").at("multiplier"), json(5000));
  EXPECT_EQ(reduction_rows[0].at("after").at("multiplier"), json(6000));
  EXPECT_EQ(reduction_rows[1].at("label"), json("web"));
  EXPECT_EQ(reduction_rows[1].at("before"), json(nullptr));
}

TEST(TermsDiff, TrackScopesAsSets) {
  const terms::Deal three = DealBuilder("d", "A").tracks({"t1", "t2", "t3"});
  // From {t1, t2, t3} to {t2, t3, t4, t5}, t4 and t5 are added and t1 is removed, which gives
  // counts of 2 and 1.
  EXPECT_EQ(diff_deal_terms(three, DealBuilder("d", "A").tracks({"t2", "t3", "t4", "t5"})),
            rows({{{"what", "tracks"}, {"added", 2}, {"removed", 1}}}));
  // A deal without tracks counts as an empty set, so all three are reported as removed.
  EXPECT_EQ(diff_deal_terms(three, DealBuilder("d", "A")), rows({{{"what", "tracks"}, {"added", 0}, {"removed", 3}}}));
  EXPECT_EQ(scope_track_set(DealBuilder("d", "A")), std::set<std::string>{});
  EXPECT_EQ(scope_track_set(DealBuilder("d", "A").tracks({"b", "a", "b"})), (std::set<std::string>{"a", "b"}));
}

TEST(TermsDiff, ARoyaltyDealTurnedIntoAProfitSplit) {
  // Each kind of term that a profit split lacks is filled in here, so that each one must show up
  // as dropped.
  const terms::Deal royalty =
      DealBuilder("d", "A")
          .rules({catch_all("0.2"), rule(std::vector{Channel::sync}, {}, {}, "0.5")})
          .escalations({escalation(StepCounter::units, "10", "0.3")})
          .abattements({abattement("radio", "0.5")});
  // The rows come in a fixed order: share, rates, step, reduction. The 2000 before the share is
  // the former unrestricted rate of 0.2; the other three end in null.
  const auto changes = diff_deal_terms(royalty, DealBuilder("d", "A").profit_split("P", "0.4"));
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], json({{"what", "share"}, {"before", 2000}, {"after", 4000}}));
  EXPECT_EQ(changes[1].at("what"), json("rates"));
  EXPECT_EQ(changes[1].at("after"), json(nullptr));
  EXPECT_EQ(changes[2].at("what"), json("step"));
  EXPECT_EQ(changes[2].at("after"), json(nullptr));
  EXPECT_EQ(changes[3].at("what"), json("reduction"));
  EXPECT_EQ(changes[3].at("after"), json(nullptr));

  // No share row when the former unrestricted rate equals the share; "before" null without one.
  EXPECT_TRUE(diff_deal_terms(DealBuilder("d", "A").rules({catch_all("0.4")}), DealBuilder("d", "A").profit_split("P", "0.4"))
                  .empty());
  // With an empty rule list there is no former rate to compare, so the share row appears with a
  // null before.
  const auto no_rate = diff_deal_terms(DealBuilder("d", "A").rules({}), DealBuilder("d", "A").profit_split("P", "0.4"));
  ASSERT_EQ(no_rate.size(), 1u);
  EXPECT_EQ(no_rate[0], json({{"what", "share"}, {"before", nullptr}, {"after", 4000}}));
  // Back to royalties, the word is "rate".
  EXPECT_EQ(diff_deal_terms(DealBuilder("d", "A").profit_split("P", "0.4"), DealBuilder("d", "A"))[0].at("what"),
            json("rate"));
}

TEST(TermsDiff, ReadersOfATermsView) {
  // The three entries are a partial scope with a rate, a scope without a rate, and a number that
  // is no object. Each still yields a pair, so positions in the result match those in "rates".
  const json view = json::parse(R"({"rates": [{"channels": ["sync"], "rate": 10}, {"usages": null}, 4]})");
  const std::vector<ScopedRate> pairs = read_terms_value(view);
  ASSERT_EQ(pairs.size(), 3u);
  // Scope members that are missing are filled in as null, which gives each scope the same three
  // members and lets scopes be compared as plain JSON.
  EXPECT_EQ(pairs[0].scope, json::parse(R"({"channels": ["sync"], "territories": null, "usages": null})"));
  EXPECT_EQ(pairs[0].rate, json(10));
  EXPECT_EQ(pairs[1].rate, json(nullptr));
  EXPECT_EQ(pairs[2].scope, json::parse(R"({"channels": null, "territories": null, "usages": null})"));
  EXPECT_TRUE(read_terms_value(json::object()).empty());
  EXPECT_EQ(rate_for_scope(pairs, pairs[0].scope), json(10));
  EXPECT_EQ(rate_for_scope(pairs, json::object()), json(nullptr));

  const json reductions = json::parse(R"([{"multiplier": 1}, {"label": "a", "multiplier": 2}, {"label": "a"}])");
  // Two entries carry the label "a" and the first one wins; the last has no multiplier to read.
  EXPECT_EQ(reduction_with_label(reductions, json("a")).at("multiplier"), json(2));
  // A null label finds the entry that has no label at all.
  EXPECT_EQ(reduction_with_label(reductions, json(nullptr)).at("multiplier"), json(1));
  EXPECT_EQ(reduction_with_label(reductions, json("b")), json(nullptr));
  // Anything but an array holds no reductions, so the answer is null, the same as for an unknown
  // label.
  EXPECT_EQ(reduction_with_label(json::object(), json("a")), json(nullptr));
}

}  // namespace
}  // namespace tallyhand::statement_run
