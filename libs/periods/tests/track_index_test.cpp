/*
 * Checks the track index along two routes. The fixture tests commit track rows to a store and load
 * them through `load_tracks`, which covers reading, normalising and overwriting. The plain test
 * hands alias decisions straight to `TrackIndex::build` with no tracks, so that it needs no store.
 */
#include "periods/track_index.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "periods/tests/periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

class TrackIndexTest : public testing::PeriodsDbTest {
 protected:
  // A null argument leaves its group out of the row, which is a different case from an empty
  // object, as t-5 has.
  void put_track(const std::string& id, const json& identity, const json& codes) {
    store::Groups groups;
    if (!identity.is_null()) groups.emplace("identity", identity);
    if (!codes.is_null()) groups.emplace("codes", codes);
    commit({store::RowChange::put("track", id, std::move(groups))});
  }
};

TEST_F(TrackIndexTest, IndexesIsrcsAndUpcsAsNormalisedCodes) {
  put_track("t-1", json{{"title", "Un"}}, json{{"isrc", "FR-ABC-12-00001"}});
  put_track("t-2", json{{"title", "Deux"}}, json{{"isrc", "frabc1200001"}});
  // The ISRC "--" normalises to nothing and makes no entry. Of the UPCs, the first and third
  // normalise to the same code, 17 is no string and is dropped, and "--" becomes an empty code:
  // two entries in all.
  put_track("t-3", json{{"title", "Le Cœur"}},
            json{{"isrc", "--"}, {"upcs", json::array({"0000012345678.0", 17, "0000012345678", "--"})}});
  // Wrong types throughout: neither the ISRC nor the UPCs are read, so t-4 adds nothing to the
  // counts below.
  put_track("t-4", json{{"title", 5}}, json{{"isrc", 12}, {"upcs", "not a list"}});
  put_track("t-5", json::object(), json::object());
  put_track("t-6", nullptr, json{{"isrc", "XX0000000001"}});
  commit({store::RowChange::remove("track", "t-6")});

  auto index = load_tracks(db(), AliasDecisions{});
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->isrc_count(), 1u);
  ASSERT_NE(index->track_by_isrc("FRABC1200001"), nullptr);
  EXPECT_EQ(*index->track_by_isrc("FRABC1200001"), "t-2");  // the greater row id wins
  EXPECT_EQ(index->track_by_isrc("XX0000000001"), nullptr);
  EXPECT_EQ(index->upc_title_count(), 2u);
  ASSERT_NE(index->track_by_upc_title("0000012345678", "lecœur"), nullptr);
  EXPECT_EQ(*index->track_by_upc_title("0000012345678", "lecœur"), "t-3");
  ASSERT_NE(index->track_by_upc_title("", "lecœur"), nullptr);  // a UPC that keeps nothing still counts
  EXPECT_FALSE(index->has_decisions());
}

TEST(TrackIndex, EntersStandingDecisionsAndAsksAgainForDisputedPairs) {
  const auto tracks = [](std::string id) { return LineDecision::to_tracks({std::move(id)}); };
  AliasDecisions aliases;
  aliases.decisions = {
      {"Dist One", "isrc:A", std::nullopt, tracks("t-1"), true},
      {"dist-one", "isrc:A", std::nullopt, tracks("t-2"), true},  // normalises alike: the later wins
      {"Dist One", "isrc:B", std::nullopt, tracks("t-3"), false},  // void or disputed: enters nothing
      {"Dist One", "isrc:C", std::vector<std::string>{"r1", "r2"}, LineDecision::leave_out(), true},
      {"Dist One", "isrc:D", std::vector<std::string>{"r3"}, tracks("t-4"), false},
  };
  aliases.ask_again = {{"r2", "isrc:C"}, {"r3", "isrc:D"}};
  const TrackIndex index = TrackIndex::build({}, aliases);

  EXPECT_EQ(index.distributor_line_count(), 1u);
  ASSERT_NE(index.decision_by_distributor_line("distone", "isrc:A"), nullptr);
  EXPECT_EQ(*index.decision_by_distributor_line("distone", "isrc:A"), tracks("t-2"));
  EXPECT_EQ(index.decision_by_distributor_line("distone", "isrc:B"), nullptr);
  // The three are r1 and r2 for line C and r3 for line D. Only r1 keeps its leave_out; r2 is asked
  // again although its decision stands, and r3 gets an entry although its decision does not.
  EXPECT_EQ(index.report_line_count(), 3u);
  EXPECT_EQ(*index.decision_by_report_line("r1", "isrc:C"), LineDecision::leave_out());
  EXPECT_EQ(*index.decision_by_report_line("r2", "isrc:C"), LineDecision::ask());
  EXPECT_EQ(*index.decision_by_report_line("r3", "isrc:D"), LineDecision::ask());
  EXPECT_TRUE(index.has_decisions());

  const TrackIndex empty = TrackIndex::build({}, AliasDecisions{});
  EXPECT_EQ(empty.isrc_count() + empty.upc_title_count() + empty.distributor_line_count() + empty.report_line_count(), 0u);
}

}  // namespace
}  // namespace tallyhand::periods
