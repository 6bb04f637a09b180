// The deal versions that count: the latest frozen ones, one by number, those an issued run's
// statements name, and stale pins.
#include "statement_run/deal_versions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;

// The rate serves as a marker: two rows with the same id and number but different rates are
// unequal, so a comparison shows which row was read.
terms::Deal version_of(const char* id, std::uint32_t version, const char* rate = "0.1") {
  return DealBuilder(id, "A").version(version).rules({catch_all(rate)});
}

// The explicit vector makes "deals" an array in all cases. A bare braced list could be turned into
// an object by the JSON library when its elements look like name and value pairs.
json deals_listing(std::initializer_list<json> elements) { return json{{"deals", std::vector<json>(elements)}}; }

class DealVersionsTest : public testing::StatementRunDbTest {};

// The highest number wins, not the last row: version 3 in v2 beats version 2 in v3, and the
// unfrozen version 4 is ignored. The result is ordered by deal id, so "another" comes first
// although it was stored later.
TEST_F(DealVersionsTest, TheLatestFrozenVersionOfEveryDeal) {
  put_deal_version("v1", version_of("royalty", 1));
  put_deal_version("v2", version_of("royalty", 3, "0.3"));
  put_deal_version("v3", version_of("royalty", 2, "0.2"));
  put_deal_version("v4", version_of("royalty", 4, "0.4"), /*frozen=*/false);
  put_deal_version("v5", version_of("another", 7));
  put_deal_version("v6", version_of("another", 7, "0.7"));  // the same number: the first row stays

  auto deals = load_deal_versions(db());
  ASSERT_TRUE(deals.has_value()) << deals.error().message();
  ASSERT_EQ(deals->size(), 2u);
  EXPECT_EQ((*deals)[0].id, "another");
  EXPECT_EQ((*deals)[0], version_of("another", 7));
  EXPECT_EQ((*deals)[1], version_of("royalty", 3, "0.3"));

  auto versions = load_deals(db());
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(*versions, (VersionMap{{"another", 7}, {"royalty", 3}}));
}

// Row v2 is frozen but holds little more than an id and a number. Loading the latest versions
// fails on it even though the readable version 3 would win, and the error names the row.
TEST_F(DealVersionsTest, OneUnreadableFrozenVersionStopsTheLatestButNotTheLookup) {
  put_deal_version("v1", version_of("royalty", 1));
  put_deal_version("v3", version_of("royalty", 3));
  put_frozen("deal_version", "v2", "terms", json{{"id", "royalty"}, {"version", 2}});
  put("deal_version", "v9", "terms", json{{"id", "draft"}});  // not frozen: never read

  auto deals = load_deal_versions(db());
  ASSERT_FALSE(deals.has_value());
  EXPECT_EQ(deals.error().message(), "row v2 of deal_version cannot be read");
  EXPECT_FALSE(load_deals(db()).has_value());

  // The lookup has two layers: the outer one tells whether the store could be read, the inner one
  // whether a readable version was found. The broken version 2 counts as not found and does not
  // hinder version 3.
  auto second = load_deal_version(db(), "royalty", 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  auto third = load_deal_version(db(), "royalty", 3);
  ASSERT_TRUE(third.has_value() && third->has_value());
  EXPECT_EQ(**third, version_of("royalty", 3));
}

// Two rows carry version 2, and the frozen one with rate 0.2 is returned. An unknown number or an
// id in another letter case gives an empty result without an error.
TEST_F(DealVersionsTest, AnOlderVersionByNumber) {
  put_deal_version("v1", version_of("royalty", 2, "0.2"));
  put_deal_version("v2", version_of("royalty", 3, "0.3"));
  put_deal_version("v3", version_of("royalty", 2, "0.25"), /*frozen=*/false);
  auto found = load_deal_version(db(), "royalty", 2);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ(**found, version_of("royalty", 2, "0.2"));
  auto none = load_deal_version(db(), "royalty", 5);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(load_deal_version(db(), "Royalty", 2)->has_value());
}

// The statements of the run are merged and the highest number per deal is kept: d has 2 and 3 and
// gives 3, e has 1 and 0 and gives 1. Elements without a text id or a whole, non-negative version
// are skipped. Zero is valid, and 5000000000 is capped at 4294967295, the largest 32-bit value.
TEST_F(DealVersionsTest, TheVersionsAnIssuedRunWasComputedWith) {
  put_statement("S1", json{{"run", "R1"}, {"account", "a1"}},
                deals_listing({json{{"id", "d"}, {"version", 2}}, json{{"id", "e"}, {"version", 1}}}));
  put_statement("S2", json{{"run", "R1"}, {"account", "a2"}},
                deals_listing({json{{"id", "d"}, {"version", 3}}, json{{"id", "e"}, {"version", 0}},
                               json{{"id", "neg"}, {"version", -1}}, json{{"id", "half"}, {"version", 2.5}},
                               json{{"id", "text"}, {"version", "3"}}, json{{"version", 4}}, json{{"id", 5}, {"version", 5}},
                               json("d"), json{{"id", "big"}, {"version", 5000000000LL}}, json{{"id", "zero"}, {"version", 0}}}));
  // A replaced statement of the run and a statement of another run are not read.
  put_statement("S3", json{{"run", "R1"}, {"account", "a3"}}, deals_listing({json{{"id", "d"}, {"version", 9}}}));
  // S3b takes the place of S3, so the 9 listed there must not show up for d. Its own "deals" is an
  // object instead of an array and adds nothing.
  put_statement("S3b", json{{"run", "R1"}, {"account", "a3"}, {"replaces", "S3"}}, json{{"deals", json::object()}});
  put_statement("S4", json{{"run", "R2"}, {"account", "a1"}}, deals_listing({json{{"id", "d"}, {"version", 8}}}));
  put_statement("S5", json{{"run", "R1"}, {"account", "a5"}});  // no snapshot: adds nothing
  // A snapshot that is valid JSON but not an object adds nothing either, unlike the unreadable
  // bytes of S7 below.
  put_statement("S6", json{{"run", "R1"}, {"account", "a6"}}, json::array());

  auto versions = issued_deal_versions(blobs(), issued(), "R1");
  ASSERT_TRUE(versions.has_value()) << versions.error().message();
  EXPECT_EQ(*versions, (VersionMap{{"big", 4294967295u}, {"d", 3}, {"e", 1}, {"zero", 0}}));

  // A snapshot that cannot be read ends the reader.
  put_statement("S7", json{{"run", "R1"}, {"account", "a7"}, {"snapshot_blob", put_bytes("not json")}});
  auto broken = issued_deal_versions(blobs(), issued(), "R1");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "row S7 of statement cannot be read");
}

// A deal used at issue may be pinned to its issued or its latest version, and 0 is stale for it. A
// deal that was not used may be pinned to 0 or to its latest version. In the row with three pins,
// b equals its latest, c is 0 and was not issued, and a has 5 against an issued 4, so a alone is
// stale. Deals without a pin are not reported, and the result is in id order.
TEST(StalePins, ThePinsThatAreNeitherTheIssuedNorTheLatestVersion) {
  struct Case {
    VersionMap pins, issued, latest;
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {{{"d", 2}}, {{"d", 2}}, {{"d", 3}}, {}},
      {{{"d", 3}}, {{"d", 2}}, {{"d", 3}}, {}},
      {{{"d", 1}}, {{"d", 2}}, {{"d", 3}}, {"d"}},
      {{{"d", 0}}, {{"d", 2}}, {{"d", 3}}, {"d"}},
      {{{"e", 0}}, {}, {}, {}},
      {{{"e", 0}}, {}, {{"e", 3}}, {}},
      {{{"e", 3}}, {}, {{"e", 3}}, {}},
      {{{"e", 2}}, {}, {{"e", 3}}, {"e"}},
      {{{"e", 0}}, {{"e", 2}}, {}, {"e"}},
      {{{"e", 1}}, {}, {}, {"e"}},
      {{}, {{"d", 2}}, {{"d", 3}}, {}},
      {{{"b", 1}, {"a", 5}, {"c", 0}}, {{"a", 4}}, {{"b", 1}}, {"a"}},
      {{{"b", 9}, {"a", 9}}, {}, {}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stale_pins(c.pins, c.issued, c.latest), c.stale) << json(c.pins).dump() << json(c.issued).dump();
  }
}

// A deal in force when the run was issued that earned nothing may also be pinned to the version
// that stood then; never to another, and a deal used at issue keeps its own rule.
TEST(StalePins, TheVersionThatStoodAtIssueIsCurrent) {
  // Version 1 of e stood at issue, so pin 1 passes although 3 is the latest, while pin 2 does not.
  // For d, which was issued with 2, the standing version 1 does not help.
  const VersionMap standing{{"e", 1}, {"d", 1}};
  EXPECT_EQ(stale_pins({{"e", 1}}, {}, {{"e", 3}}, standing), std::vector<std::string>{});
  EXPECT_EQ(stale_pins({{"e", 2}}, {}, {{"e", 3}}, standing), std::vector<std::string>{"e"});
  EXPECT_EQ(stale_pins({{"e", 0}}, {}, {{"e", 3}}, standing), std::vector<std::string>{});
  EXPECT_EQ(stale_pins({{"d", 1}}, {{"d", 2}}, {{"d", 3}}, standing), std::vector<std::string>{"d"});
  // Without the fourth argument nothing is known to have stood at issue, so the same pin that
  // passed above is stale.
  EXPECT_EQ(stale_pins({{"e", 1}}, {}, {{"e", 3}}), std::vector<std::string>{"e"});
}

}  // namespace
}  // namespace tallyhand::statement_run
