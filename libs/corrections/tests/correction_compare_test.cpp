// The deal notes and stale pins, the later costs and the gate of a correction, on a real
// workspace.
#include "corrections/correction_compare.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "royalty/tests/fixture.hpp"
#include "terms/ledger.hpp"
#include "terms/values.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;

terms::Deal version_of(const char* id, const char* account, std::uint32_t version, const char* rate = "0.1") {
  return DealBuilder(id, account).version(version).rules({catch_all(rate)});
}

class CorrectionCompareTest : public statement_run::testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_identity("account", "A", {{"name", "Ana"}});
    put_deal_version("d1v1", version_of("d1", "A", 1));
    put_deal_version("d1v2", version_of("d1", "A", 2, "0.2"));
    put_deal_version("d2v1", version_of("d2", "B", 1));
    put_deal_version("d3v1", version_of("d3", "A", 1));
    put_deal_version("d4v1", version_of("d4", "A", 1));
  }

  std::vector<terms::Deal> latest() { return *periods::load_deal_versions(db()); }

  void ledger(std::string_view id, terms::YearMonth booked, std::optional<std::string> dated) {
    const terms::LedgerEntry entry{terms::LedgerTarget{terms::LedgerTarget::Kind::account, "A"},
                                   terms::LedgerKind::cost, *base::Decimal::parse("10"), booked,
                                   *terms::rate_from_decimal(*base::Decimal::parse("1"))};
    put("ledger_entry", id, "entry", terms::ledger_entry_to_json(entry));
    if (dated) {
      commit({store::RowChange::event("lifecycle_event", "ledger_entry:" + std::string(id), "described",
                                      {{"dated", *dated}})});
    }
  }
};

TEST_F(CorrectionCompareTest, NotesTheDealsWhoseTermsMoved) {
  // d1 issued at 1, now at 2; d2 issued at its latest; d3 unused but in the outcome; d4 unused,
  // pinned to 0; a pin of d2 to 7 is stale.
  auto compared = compare_deals(db(), {{"d1", 1}, {"d2", 1}}, latest(), {{"d2", 7}, {"d4", 0}}, {"d3"});
  ASSERT_TRUE(compared.has_value()) << compared.error().message();
  EXPECT_EQ(compared->stale_pins, std::vector<std::string>{"d2"});
  ASSERT_EQ(compared->notes.size(), 3u);
  const json& d1 = compared->notes[0];
  EXPECT_EQ(d1.at("deal"), "d1");
  EXPECT_EQ(d1.at("name"), "Ana");
  EXPECT_EQ(d1.at("used"), 1);
  EXPECT_EQ(d1.at("latest"), 2);
  EXPECT_EQ(d1.at("pinned"), nullptr);
  EXPECT_EQ(d1.at("stale"), false);
  EXPECT_FALSE(d1.at("terms").empty());
  EXPECT_EQ(compared->notes[1],
            (json{{"account", "A"}, {"deal", "d3"}, {"kind", "contract"}, {"latest", 1}, {"name", "Ana"},
                  {"pinned", nullptr}, {"stale", false}, {"terms", json::array()}, {"used", nullptr}}));
  EXPECT_EQ(compared->notes[2].at("deal"), "d4");
  EXPECT_EQ(compared->notes[2].at("pinned"), 0);

  // A version used at issue that can no longer be found compares as nothing.
  auto lost = compare_deals(db(), {{"d1", 9}}, latest(), {}, {});
  ASSERT_TRUE(lost.has_value());
  ASSERT_EQ(lost->notes.size(), 1u);
  EXPECT_EQ(lost->notes[0].at("terms"), json::array());
  EXPECT_EQ(lost->stale_pins, std::vector<std::string>{});
}

// A deal that stood when the run was issued but earned nothing then is told apart from one added
// since: its note names the version that stood.
TEST_F(CorrectionCompareTest, ADealThatStoodAtIssueIsNotOneAddedSince) {
  put_frozen("statement_run", "run-1", "run", {{"period", "2024-01"}});
  put_deal_version("d5v1", version_of("d5", "A", 1));
  put_deal_version("d1v3", version_of("d1", "A", 3, "0.3"));
  auto issued_at = periods::first_written_ms(db(), "statement_run", "run-1");
  ASSERT_TRUE(issued_at.has_value());
  ASSERT_TRUE(issued_at->has_value());
  auto missing = periods::first_written_ms(db(), "statement_run", "no-such-run");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // d1 stood at version 2 (its version 3 came later), d2 to d4 at 1; d5 came after the issue.
  auto standing = periods::deal_versions_standing_at(db(), **issued_at);
  ASSERT_TRUE(standing.has_value());
  EXPECT_EQ(*standing, (periods::VersionMap{{"d1", 2}, {"d2", 1}, {"d3", 1}, {"d4", 1}}));

  auto compared = compare_deals(db(), {{"d1", 2}}, latest(), {}, {"d3", "d5"}, *standing);
  ASSERT_TRUE(compared.has_value()) << compared.error().message();
  ASSERT_EQ(compared->notes.size(), 3u);
  EXPECT_EQ(compared->notes[0].at("deal"), "d1");
  EXPECT_FALSE(compared->notes[0].contains("inForce"));  // used at issue: "used" says it
  EXPECT_EQ(compared->notes[1].at("deal"), "d3");
  EXPECT_EQ(compared->notes[1].at("used"), nullptr);
  EXPECT_EQ(compared->notes[1].at("inForce"), 1);
  EXPECT_EQ(compared->notes[2].at("deal"), "d5");
  EXPECT_EQ(compared->notes[2].at("used"), nullptr);
  EXPECT_FALSE(compared->notes[2].contains("inForce"));  // added since
  EXPECT_EQ(periods::deal_versions_standing_at_issue(db(), "run-1").value(), *standing);

  // d1 pinned to the version that stood, which it was not used in, is stale; d3 pinned to the
  // version that stood is not.
  auto pinned = compare_deals(db(), {{"d1", 1}}, latest(), {{"d1", 2}, {"d3", 1}}, {"d3"}, *standing);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(pinned->stale_pins, std::vector<std::string>{"d1"});
}

TEST_F(CorrectionCompareTest, CountsTheCostsBookedLaterButDatedWithin) {
  const base::Period period{{2024, 1}, {2024, 3}};
  ledger("l1", {2024, 5}, "2024-02");     // counts
  ledger("l2", {2024, 5}, "2024-03");     // counts: the last month is within
  ledger("l3", {2024, 5}, "2024-03-15");  // a day text sorts after the last month
  ledger("l4", {2024, 2}, "2024-02");     // booked inside the period: never counts
  ledger("l5", {2024, 5}, std::nullopt);  // no description
  put("ledger_entry", "l6", "entry", {{"kind", "nonsense"}});
  auto count = count_later_costs(db(), period);
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 2u);
}

TEST_F(CorrectionCompareTest, TheGateEndsWithOneRaceAndThePinBlockers) {
  const std::vector<json> items = {json{{"code", "correction_conflict"}, {"level", "blocker"}},
                                   json{{"code", "gap"}, {"level", "blocker"}},
                                   json{{"code", "correction_race"}, {"level", "blocker"}}};
  const std::vector<std::string> stale = {"d1", "gone"};
  auto gate = correction_gate(db(), items, true, stale, latest());
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ(*gate, (std::vector<json>{json{{"code", "gap"}, {"level", "blocker"}},
                                      json{{"code", "correction_race"}, {"level", "blocker"}},
                                      json{{"code", "pin_stale"}, {"deal", "d1"}, {"level", "blocker"}, {"name", "Ana"}},
                                      json{{"code", "pin_stale"}, {"deal", "gone"}, {"level", "blocker"}, {"name", "gone"}}}));
  auto quiet = correction_gate(db(), items, false, {}, latest());
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(*quiet, items);
}

}  // namespace
}  // namespace tallyhand::corrections
