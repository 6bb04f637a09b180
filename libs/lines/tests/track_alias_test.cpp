/*
 * Checks the stored form of an alias decision: the id it is filed under, the JSON that
 * build_track_alias writes and what read_track_alias accepts. The id depends on the distributor,
 * line key and reports but not on the decision, so a changed decision keeps its id. Reading is
 * tested both on built JSON and on hand-made objects that differ from a valid one in one respect.
 */
#include "lines/track_alias.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;

// The span points into the caller's vector, which must therefore outlive every use of the result.
std::optional<std::span<const std::string>> listed(const std::vector<std::string>& reports) { return reports; }

TEST(TrackAliasId, HashesTheNormalisedDistributorTheKeyAndTheReports) {
  const std::string line = "isrc:FRZ032600001";
  EXPECT_EQ(track_alias_id("Disques Été", line, std::nullopt), track_alias_id("DISQUES ETE", line, std::nullopt));
  // The hashed text has four parts joined by newlines. "Disques Été" becomes "disquesete", without
  // case, accent or space, and "*" stands where a limited decision has its reports.
  EXPECT_EQ(track_alias_id("Disques Été", line, std::nullopt),
            "rule-" + base::short_hash_id("track_alias/v2\ndisquesete\nisrc:FRZ032600001\n*"));
  const std::vector<std::string> ab{"a", "b"};
  const std::vector<std::string> ba{"b", "a"};
  EXPECT_EQ(track_alias_id("D", line, listed(ab)), "rule-" + base::short_hash_id("track_alias/v2\nd\n" + line + "\na,b"));
  // The reports are joined in the order given, "a,b" or "b,a", so the same reports in another
  // order make a different id.
  EXPECT_NE(track_alias_id("D", line, listed(ab)), track_alias_id("D", line, listed(ba)));
  EXPECT_NE(track_alias_id("D", line, listed(ab)), track_alias_id("D", line, std::nullopt));
}

TEST(BuildTrackAlias, WritesTheEightMembersAndReadsBack) {
  const json words = {{"title", "Nuit"}};
  const std::vector<std::string> made_on{"r-1", "r-2"};
  const json remembered =
      build_track_alias("Disques Été", "isrc:X", LineDecision::to_tracks({"t-2", "t-1"}), std::nullopt, made_on, words);
  // The JSON library keeps object keys sorted, so the dump has a fixed order whatever order the
  // members were set in. The track list keeps its own order, t-2 before t-1.
  EXPECT_EQ(remembered.dump(),
            R"({"decision":"tracks","distributor":"Disques Été","format":2,"line":"isrc:X","made_on":["r-1","r-2"],)"
            R"("reports":null,"tracks":["t-2","t-1"],"words":{"title":"Nuit"}})");
  // The words are written but are not part of TrackAlias, so reading back does not return them.
  EXPECT_EQ(read_track_alias(remembered),
            (TrackAlias{"Disques Été", "isrc:X", LineDecision::to_tracks({"t-2", "t-1"}), std::nullopt, made_on}));

  const std::vector<std::string> reports{"r-3"};
  const json ask = build_track_alias("D", "isrc:X", LineDecision::ask(), listed(reports), {}, nullptr);
  // A decision without tracks still writes an empty array rather than leaving the member out.
  EXPECT_EQ(ask["tracks"], json::array());
  EXPECT_EQ(ask["reports"], json::array({"r-3"}));
  EXPECT_EQ(read_track_alias(ask), (TrackAlias{"D", "isrc:X", LineDecision::ask(), reports, {}}));
  EXPECT_EQ(build_track_alias("D", "k", LineDecision::leave_out(), std::nullopt, {}, nullptr)["tracks"], json::array());
}

TEST(ReadTrackAlias, RefusesWhatIsNotAReadableDecision) {
  // Valid although tracks, reports, made_on and words are absent: leave_out needs none of them.
  const json base = {{"format", 2}, {"distributor", "D"}, {"line", "isrc:X"}, {"decision", "leave_out"}};
  // Answers a copy of base with one member replaced, or erased when the value is discarded. The
  // members of also are merged in last, for cases that need a second change.
  const auto with = [&](const char* key, json value, const json& also = json::object()) {
    json changed = base;
    if (value.is_discarded()) {
      changed.erase(key);
    } else {
      changed[key] = std::move(value);
    }
    changed.update(also);
    return changed;
  };
  // Null cannot mean "erase", because a null made_on is itself one of the cases, so the discarded
  // value serves as the marker.
  const json removed = json(json::value_t::discarded);
  struct Case {
    const char* what;
    json value;
    bool reads;
  };
  const std::vector<Case> cases{
      {"leave_out with tracks that are not even an array", with("tracks", 5), true},
      {"made_on absent", base, true},
      {"made_on null", with("made_on", nullptr), true},
      {"made_on empty", with("made_on", json::array()), true},
      {"made_on with a number", with("made_on", {"r", 1}), false},
      {"ask without reports", with("decision", "ask"), false},
      {"tracks without tracks", with("decision", "tracks"), false},
      {"tracks with an empty list", with("decision", "tracks", json{{"tracks", json::array()}}), false},
      {"tracks with a number among them", with("decision", "tracks", json{{"tracks", {"t-1", 2}}}), false},
      {"a decision with a capital", with("decision", "Leave_out"), false},
      {"no distributor", with("distributor", removed), false},
      {"a line that is no string", with("line", 3), false},
      {"reports that are no list", with("reports", "r-1"), false},
      {"not an object", json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_track_alias(c.value).has_value(), c.reads) << c.what;

  json ask = with("decision", "ask");
  // The braces make a JSON array with one string, which gives ask the report list it needs to be
  // read.
  ask["reports"] = {"r-1"};
  EXPECT_EQ(read_track_alias(ask)->reports, std::vector<std::string>{"r-1"});
  json duplicated = with("decision", "tracks");
  duplicated["tracks"] = {"t-1", "t-1"};
  // Repeated track ids are neither refused nor merged.
  EXPECT_EQ(read_track_alias(duplicated)->decision.tracks, (std::vector<std::string>{"t-1", "t-1"}));
}

TEST(ReadStringList, TakesOnlyArraysOfStrings) {
  EXPECT_EQ(read_string_list(json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
  // An empty array is a valid empty list, different from the missing result below, where a single
  // null spoils the whole list.
  EXPECT_EQ(read_string_list(json::array()), std::vector<std::string>{});
  EXPECT_FALSE(read_string_list(json::array({"a", nullptr})));
  EXPECT_FALSE(read_string_list(json("a")));
}

}  // namespace
}  // namespace tallyhand::lines
