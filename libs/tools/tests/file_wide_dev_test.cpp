// A report that leaves out what the label knows of the whole file, taught through the development
// command: an Indian streaming service's report (every field quoted, CRLF line ends, rupees with
// no currency column, no month, country or type-of-sale column, a column of stream counts beside
// the money) is given the rupee, its month, its country and its type of sale. The lines carry
// them, the service's next report imports by itself with them, the rupee's own rate converts
// them, and the contract's rate for streams sold abroad is the one that applies. Runs only inside scripts/with-keyring, whose private keyring the workspace's
// root key goes into.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
using testing::fixture;

class FileWideDevTest : public testing::DevCommandTest {
 protected:
  FileWideDevTest() : DevCommandTest("file-wide-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    return tool_json(name, input, user);
  }

  // The label's choices for the rupee report: the royalty column as the amount, the stream
  // counts as the quantity, every line in rupees, in March 2026, sold in India by subscription.
  static json rupee_choices() {
    return json{{"distributor", "Flux Inde"},
                {"header_row", 0},
                {"columns", {{"isrc", 4}, {"track_title", 1}, {"track_artist", 3}, {"quantity", 14}, {"net", 17}}},
                {"date_format", "year_month"},
                {"sale_month", "2026-03"},
                {"currency", "INR"},
                {"net_of_distributor_fee", true},
                {"after_distributor_splits", false},
                {"refunds", json::array()},
                {"decimal", "point"},
                {"territory", "IN"},
                {"channel", "streaming"},
                {"usage", "subscription"}};
  }
};

TEST_F(FileWideDevTest, ARupeeReportWithoutCountryOrChannelIsTaughtThemAndTheExportStreamingRateApplies) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  ASSERT_TRUE(tool("label.currency", {{"currency", "EUR"}}).is_object());
  const std::string report = fixture("streaming_report_inr.csv");

  // The preview's lines carry the country, the channel and the currency the label gave.
  const json preview = tool("reports.mapping_preview", {{"path", report}, {"choices", rupee_choices()}}, "");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(preview["territory_unknown"], 0) << preview.dump();
  EXPECT_EQ(preview["totals"], json::parse(R"([{"currency":"INR","net":382532}])"));
  for (const json& line : preview["first"]) {
    EXPECT_EQ(line["country"], "IN") << line.dump();
    EXPECT_EQ(line["home"], false) << line.dump();
    EXPECT_EQ(line["channel"], "streaming") << line.dump();
    EXPECT_EQ(line["currency"], "INR") << line.dump();
  }
  // A country that is none, or a channel that is no channel, is refused as input.
  json bad = rupee_choices();
  bad["territory"] = "XX";
  EXPECT_EQ(tool("reports.mapping_preview", {{"path", report}, {"choices", bad}}, ""), (json{{"code", "bad_input"}}));
  bad = rupee_choices();
  bad["channel"] = "radio";
  EXPECT_EQ(tool("reports.mapping_preview", {{"path", report}, {"choices", bad}}, ""), (json{{"code", "bad_input"}}));

  const json taught = tool("reports.import_mapped", {{"id", "r-inr"}, {"path", report}, {"choices", rupee_choices()}});
  ASSERT_EQ(taught["lines"], 3) << taught.dump();
  const json formats = tool("reports.formats", json::object(), "");
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0]["currency"], "INR");
  const json reports = tool("reports.view", json::object(), "");
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["currency"], "INR") << reports.dump();

  // The service's next report imports by itself, its lines sold in India by subscription too.
  const std::string april = (home_ / "streaming-report-inr-april.csv").string();
  {
    std::ifstream in(report, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only Asha's second track, streamed 4,000 times for 255 rupees.
    const std::size_t first_row = text.find("\r\n") + 2;
    const std::size_t second_row = text.find("\r\n", first_row) + 2;
    const std::size_t third_row = text.find("\r\n", second_row) + 2;
    std::string row = text.substr(second_row, third_row - second_row);
    row.replace(row.find("\"12000\""), 7, "\"4000\"");
    row.replace(row.find("\"765.00000000\""), 14, "\"255.00000000\"");
    std::ofstream(april, std::ios::binary) << text.substr(0, first_row) << row;
  }
  const json next = tool("reports.inspect", {{"path", april}}, "");
  EXPECT_EQ(next["recognised"], true) << next.dump();
  EXPECT_EQ(next["asks_month"], true) << next.dump();
  const json imported = tool("reports.import", {{"id", "r-inr-04"}, {"name", "avril.csv"}, {"path", april}, {"sale_month", "2026-04"}});
  ASSERT_EQ(imported["lines"], 1) << imported.dump();

  // Asha's contract: 10 % in general, 25 % on streams sold abroad.
  ASSERT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"INZ012600001", "INZ012600002", "INZ012600003"}}}), (json{{"added", 3}}));
  const json contract = tool("contracts.add", {{"artist", "Asha Rao"},
                                               {"rate", 1000},
                                               {"tracks", {desk::track_id_of_isrc("INZ012600001"), desk::track_id_of_isrc("INZ012600002")}},
                                               {"payees", json::array({json::array({"Asha Rao", 10000})})},
                                               {"rates", json::array({{{"channel", "streaming"}, {"territory", "export"}, {"rate", 2500}}})}});
  ASSERT_EQ(contract["added"], true) << contract.dump();
  const json rate = tool("rates.set", {{"currency", "INR"}, {"rate", "0.0114"}, {"from", "2026-01"}, {"to", "2026-06"}});
  ASSERT_FALSE(rate.contains("code")) << rate.dump();

  // 3,060 + 765 + 255 = 4,080 rupees at 0.0114 € make 46.512 €, of which 25 % is 11.63 €
  // (at the 10 % for other sales it would be 4.65 €).
  const json draft = tool("statements.account", {{"account", contract["account"]}}, "");
  ASSERT_TRUE(draft.is_object()) << draft.dump();
  EXPECT_EQ(draft["earned"], 1163) << draft.dump();
  ASSERT_FALSE(draft["breakdown"].empty()) << draft.dump();
  for (const json& row : draft["breakdown"]) {
    EXPECT_EQ(row["territory"], "export") << row.dump();
    EXPECT_EQ(row["channel"], "streaming") << row.dump();
    EXPECT_EQ(row["rate"], 2500) << row.dump();
  }
}

}  // namespace
}  // namespace tallyhand::tools
