// The lines screen through the development command, as tools/dev/README.md shows it: a report
// whose lines match no track (stored with `lines-put`, its row written and frozen with
// `rows.put` and `rows.freeze`), its open groups in `lines.view`, a track added and one group
// sent to it with `lines.decide`. Runs only inside scripts/with-keyring, whose private keyring
// the workspace's root key goes into.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLines =
    R"([{"row_no":2,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600001",)"
    R"("track_title":"Nuit Blanche","track_artist":"Zoé","territory":"home","channel":"streaming",)"
    R"("usage":"subscription","product_level":"track","quantity":"120000","net":"468.50","currency":"EUR"},)"
    R"({"row_no":3,"kind":"sale","sale_month":{"year":2026,"month":3},"track_title":"Bruit","track_artist":"Inconnu",)"
    R"("territory":"export","channel":"download","usage":"download","product_level":"track","quantity":"2",)"
    R"("net":"1.38","currency":"EUR"}])";

class LinesDevTest : public testing::DevCommandTest {
 protected:
  LinesDevTest() : DevCommandTest("lines-dev-test") {}
};

TEST_F(LinesDevTest, ViewsTheOpenGroupsOfAReportAndSendsOneToATrack) {
  ASSERT_FALSE(run_line({"ws-init", folder_}).empty());
  const fs::path lines_file = home_ / "lines.json";
  std::ofstream(lines_file) << kLines;
  const json month = {{"year", 2026}, {"month", 3}};
  const json fingerprint = {{"distributor", "Azur"}, {"file_hash", std::string(64, 'a')}, {"first_month", month},
                            {"last_month", month},   {"currencies", {"EUR"}},           {"supplementary", false}};
  ASSERT_TRUE(put_report_rows("r-1", lines_file.string(),
                              {{"distributor", "Azur"}, {"name", "Mars 2026"}, {"fingerprint", fingerprint}}));

  const json view = tool_json("lines.view", json::object());
  EXPECT_EQ(view["lines"], 2);
  EXPECT_EQ(view["period"], (json{{"from", "2026-01"}, {"to", "2026-06"}}));
  ASSERT_EQ(view["groups"].size(), 2u);
  EXPECT_EQ(view["groups"][0]["key"], "isrc:FRZ032600001");  // equal counts: by key, "isrc" before "title"
  EXPECT_EQ(view["groups"][0]["totals"], json::parse(R"([{"currency":"EUR","net":46850}])"));
  EXPECT_EQ(view["groups"][0]["blocking"], true);

  // An ISRC's track is added by the catalogue and matches its line by code: the other line's
  // group goes to that track by decision.
  EXPECT_EQ(tool_json("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}, "ana"), (json{{"added", 1}}));
  const std::string track = desk::track_id_of_isrc("FRZ032600001");
  const std::string key = view["groups"][1]["key"];
  const json decided = tool_json("lines.decide",
                            {{"groups", {{{"distributor", "Azur"}, {"key", key}}}}, {"tracks", {track}}, {"remember", true}},
                            "ana");
  EXPECT_EQ(decided["groups"], 1);
  EXPECT_EQ(decided["lines"], 1);
  const json after = tool_json("lines.view", json::object());
  EXPECT_EQ(after["groups"], json::array());
  ASSERT_EQ(after["decisions"].size(), 1u);
  EXPECT_EQ(after["decisions"][0]["tracks"][0]["title"], "Nuit Blanche");
  EXPECT_EQ(tool_json("lines.decide", {{"groups", {{{"distributor", "Azur"}, {"key", key}}}}, {"tracks", {track}},
                                  {"remember", true}}, "ana"),
            (json{{"code", "lines_not_found"}}));
}

}  // namespace
}  // namespace tallyhand::tools
