// The lines screen through the development command, as tools/dev/README.md shows it: a report
// file in the example format imported with `reports.import`, whose lines match no track, its open
// groups in `lines.view`, a track added for one ISRC and the group of the other ISRC sent to that
// track, remembered, with `lines.decide`. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// Two lines of March 2026 in the example distributor's format, of two ISRCs.
constexpr const char* kReport =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
    "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR\n"
    "2026-03;FR-Z03-26-00002;iTunes;BE;Téléchargement;2;1,38;EUR\n"
    "Total;;;;;;469,88;\n";

class LinesDevTest : public testing::DevCommandTest {
 protected:
  LinesDevTest() : DevCommandTest("lines-dev-test") {}
};

TEST_F(LinesDevTest, ViewsTheOpenGroupsOfAnImportedReportAndSendsOneToATrack) {
  ASSERT_FALSE(run_line({"ws-init", folder_}).empty());
  const json imported = import_report_file("rep-1", "march.csv", kReport);
  ASSERT_EQ(imported["lines"], 2) << imported.dump();

  const json view = tool_json("lines.view", json::object());
  EXPECT_EQ(view["lines"], 2);
  // The import's fingerprint gives the report its months: the period holding March is current
  // and its open groups block the run.
  EXPECT_EQ(view["period"], (json{{"from", "2026-01"}, {"to", "2026-06"}}));
  EXPECT_EQ(view["blocking"], 2);
  ASSERT_EQ(view["groups"].size(), 2u) << view.dump();
  EXPECT_EQ(view["groups"][0]["key"], "isrc:FRZ032600001");  // the larger total first
  EXPECT_EQ(view["groups"][0]["distributor"], "Exemple Distribution");
  EXPECT_EQ(view["groups"][0]["totals"], json::parse(R"([{"currency":"EUR","net":46850}])"));
  EXPECT_EQ(view["groups"][0]["blocking"], true);
  EXPECT_EQ(view["groups"][0]["reports"], json::parse(R"([{"id":"rep-1","name":"march.csv","rows":[[2,2]]}])"));
  EXPECT_EQ(view["groups"][1]["key"], "isrc:FRZ032600002");

  // The first ISRC's track is added by the catalogue and matches its line by code; the line of
  // the ISRC the catalogue lacks stays a group, sent to that track by a remembered decision.
  EXPECT_EQ(tool_json("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}, "ana"), (json{{"added", 1}}));
  const std::string track = desk::track_id_of_isrc("FRZ032600001");
  const json open = tool_json("lines.view", json::object());
  ASSERT_EQ(open["groups"].size(), 1u) << open.dump();
  EXPECT_EQ(open["groups"][0]["key"], "isrc:FRZ032600002");
  EXPECT_EQ(open["lines"], 1);
  const json group = {{"distributor", "Exemple Distribution"}, {"key", "isrc:FRZ032600002"}};
  const json decision = {{"groups", {group}}, {"tracks", {track}}, {"remember", true}};
  const json decided = tool_json("lines.decide", decision, "ana");
  EXPECT_EQ(decided["groups"], 1) << decided.dump();
  EXPECT_EQ(decided["lines"], 1);
  ASSERT_EQ(decided["rules"].size(), 1u);
  const json after = tool_json("lines.view", json::object());
  EXPECT_EQ(after["groups"], json::array());
  EXPECT_EQ(after["blocking"], 0);
  ASSERT_EQ(after["decisions"].size(), 1u);
  EXPECT_EQ(after["decisions"][0]["id"], decided["rules"][0]);
  EXPECT_EQ(after["decisions"][0]["remembered"], true);
  EXPECT_EQ(after["decisions"][0]["tracks"][0]["id"], track);
  EXPECT_EQ(tool_json("lines.decide", decision, "ana"), (json{{"code", "lines_not_found"}}));
}

}  // namespace
}  // namespace tallyhand::tools
