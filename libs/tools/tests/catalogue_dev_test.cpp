// The catalogue through the development command, as tools/dev/README.md shows it: report lines
// stored with `lines-put`, a report row that names them written and frozen with `rows.put` and
// `rows.freeze`, tracks added from the ISRCs its lines carry, the catalogue view with their
// codes, and removals, one refused for a track that a contract names. Runs only inside
// scripts/with-keyring, whose private keyring the workspace's root key goes into.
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
    R"("upc":"3760000000001","track_title":"Nuit Blanche","track_artist":"Zoé","territory":"home",)"
    R"("channel":"streaming","usage":"subscription","product_level":"track","quantity":"120000","net":"468.50",)"
    R"("currency":"EUR"},)"
    R"({"row_no":3,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600002","territory":"export",)"
    R"("channel":"download","usage":"download","product_level":"track","quantity":"2","net":"1.38","currency":"EUR"}])";

class CatalogueDevTest : public testing::DevCommandTest {
 protected:
  CatalogueDevTest() : DevCommandTest("catalogue-dev-test") {}

  // The subcommand's standard output without its final line feed.
  std::string run(const std::vector<std::string>& words) {
    std::string out = run_dev(words);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    return json::parse(run(tool_words(name, input.dump(), user)), nullptr, false);
  }
};

TEST_F(CatalogueDevTest, AddsTracksFromIsrcsViewsThemAndRemovesOne) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  const fs::path lines_file = home_ / "lines.json";
  std::ofstream(lines_file) << kLines;
  const json stored = json::parse(run({"lines-put", folder_, lines_file.string()}), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  EXPECT_EQ(stored["lines"], 2);

  const json import = {{"lines_blob", stored["blob"]}, {"distributor", "Azur"}, {"name", "Mars 2026"}};
  ASSERT_TRUE(tool("rows.put",
                   {{"act", "report.import"},
                    {"changes", {{{"table", "report"}, {"row", "r-1"}, {"groups", {{"import", import}}}}}}},
                   "ana")
                  .contains("op"));
  const json row = tool("rows.get", {{"table", "report"}, {"row", "r-1"}});
  ASSERT_TRUE(tool("rows.freeze",
                   {{"act", "report.freeze"}, {"table", "report"}, {"row", "r-1"}, {"content", row["content"]}}, "ana")
                  .contains("op"));

  EXPECT_EQ(tool("catalogue.view", json::object())["found"],
            json::parse(R"([{"artist":"Zoé","isrc":"FRZ032600001","rows":1,"title":"Nuit Blanche"},
                            {"artist":null,"isrc":"FRZ032600002","rows":1,"title":null}])"));
  EXPECT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001", "FRZ032600002", "FRZ032600001"}}}, "ana"),
            (json{{"added", 2}}));
  const std::string named = desk::track_id_of_isrc("FRZ032600001");
  const std::string other = desk::track_id_of_isrc("FRZ032600002");
  const json view = tool("catalogue.view", json::object());
  EXPECT_EQ(view["found"], json::array());
  ASSERT_EQ(view["tracks"].size(), 2u);
  EXPECT_EQ(view["tracks"][0]["isrc"].get<std::string>() + " " + view["tracks"][1]["isrc"].get<std::string>(),
            named < other ? "FRZ032600001 FRZ032600002" : "FRZ032600002 FRZ032600001");

  const json contract = tool("contracts.add",
                             {{"artist", "Ana Lys"}, {"rate", 1500}, {"tracks", {named}}, {"payees", json::array({json::array({"Ana Lys", 10000})})}},
                             "ana");
  ASSERT_EQ(contract["added"], true) << contract.dump();
  EXPECT_EQ(tool("catalogue.remove_track", {{"id", named}}, "ana"),
            (json{{"removed", false}, {"problem", "under_contract"}}));
  EXPECT_EQ(tool("catalogue.remove_track", {{"id", other}}, "ana"), (json{{"removed", true}}));
  const json after = tool("catalogue.view", json::object());
  ASSERT_EQ(after["tracks"].size(), 1u);
  EXPECT_EQ(after["tracks"][0]["id"], named);
  EXPECT_EQ(after["tracks"][0]["contract"], "Ana Lys");
  EXPECT_EQ(after["tracks"][0]["receipts"], 46850);
}

}  // namespace
}  // namespace tallyhand::tools
