// Teaching a report format through the development command, as tools/dev/README.md shows it: a
// distributor file in no known layout, its mapping editor view, the preview of the label's
// choices, the list of taught formats and forgetting one. Runs only inside scripts/with-keyring,
// whose private keyring the workspace's root key goes into.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string fixture(const char* name) {
  return (fs::path(TALLYHAND_SOURCE_DIR) / "libs/tools/tests/fixtures" / name).string();
}

class MappingDevTest : public testing::DevCommandTest {
 protected:
  MappingDevTest() : DevCommandTest("mapping-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    return json::parse(run_dev(tool_words(name, input.dump(), user)), nullptr, false);
  }
};

TEST_F(MappingDevTest, TeachesAFormatFromItsPreview) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string march = fixture("azur_2026_03.csv");

  const json editor = tool("reports.mapping", {{"path", march}});
  EXPECT_EQ(editor["file"], "azur_2026_03.csv");
  EXPECT_TRUE(editor["known"].is_null());
  EXPECT_EQ(editor["rows"], 3);
  json choices = editor["guess"];
  EXPECT_EQ(choices["columns"], (json{{"line_kind", 4}, {"sale_period", 0}, {"isrc", 1}, {"sales_type", 4}, {"net", 2}}));
  EXPECT_EQ(choices["refunds"], json::array({"Refund"}));
  choices["distributor"] = "Disques Azur";

  const json preview = tool("reports.mapping_preview", {{"path", march}, {"choices", choices}});
  EXPECT_EQ(preview["ok"], true);
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(preview["first"][2]["refund"], true);
  EXPECT_EQ(preview["first"][2]["net"], -99);
  EXPECT_EQ(preview["totals"], (json::array({json{{"currency", "EUR"}, {"net", 1251}}})));

  choices["currency"] = "USD";
  EXPECT_EQ(tool("reports.mapping_preview", {{"path", march}, {"choices", choices}}),
            (json{{"ok", false}, {"problem", "mapping_currency_named"}, {"currency", "EUR"}}));
  EXPECT_EQ(tool("reports.mapping_preview", {{"choices", choices}}), (json{{"code", "bad_input"}}));
  EXPECT_EQ(tool("reports.mapping", {{"path", fixture("no_such_file.csv")}}), (json{{"code", "file"}}));

  EXPECT_EQ(tool("reports.formats", json::object()), json::array());
  EXPECT_EQ(tool("reports.forget_format", {{"id", "mapping-0000000000000000"}}, "ana"), (json{{"code", "not_found"}}));
}

}  // namespace
}  // namespace tallyhand::tools
