// Teaching a report format through the development command, as tools/dev/README.md shows it: a
// distributor file in no known layout is not recognised; its mapping editor view, the preview of
// the label's choices, and the import that teaches the format; the distributor's next file is
// then recognised and imported like any other; the taught formats listed, and one forgotten. Runs only inside scripts/with-keyring,
// whose private keyring the workspace's root key goes into.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::fixture;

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

  const std::string april = fixture("azur_2026_04.csv");
  json inspected = tool("reports.inspect", {{"path", march}});
  EXPECT_EQ(inspected["recognised"], false);
  EXPECT_EQ(inspected["file"], "azur_2026_03.csv");
  EXPECT_EQ(inspected["rows"], 3);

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
  json usd = choices;
  usd["currency"] = "USD";
  EXPECT_EQ(tool("reports.mapping_preview", {{"path", march}, {"choices", usd}}),
            (json{{"ok", false}, {"problem", "mapping_currency_named"}, {"currency", "EUR"}}));
  EXPECT_EQ(tool("reports.mapping_preview", {{"choices", choices}}), (json{{"code", "bad_input"}}));
  EXPECT_EQ(tool("reports.mapping", {{"path", fixture("no_such_file.csv")}}), (json{{"code", "file"}}));
  EXPECT_EQ(tool("reports.import_mapped", {{"path", march}, {"choices", choices}}, "ana"), (json{{"code", "bad_input"}}));

  const json taught = tool("reports.import_mapped", {{"id", "r-1"}, {"path", march}, {"choices", choices}}, "ana");
  EXPECT_EQ(taught["lines"], 3);
  EXPECT_EQ(taught["report"], "r-1");
  EXPECT_EQ(taught["distributor"], "Disques Azur");
  const std::string label = taught.value("template", "");
  EXPECT_TRUE(label.starts_with("label-disques-azur-") && label.ends_with("@v1")) << label;
  const std::string mapping = taught.value("mapping", "");
  EXPECT_TRUE(mapping.starts_with("mapping-")) << taught.dump();
  EXPECT_EQ(tool("reports.import_mapped", {{"id", "r-2"}, {"path", april}, {"choices", choices}}, "ana"),
            (json{{"code", "mapping_already_known"}}));

  inspected = tool("reports.inspect", {{"path", april}});
  EXPECT_EQ(inspected["recognised"], true);
  EXPECT_EQ(inspected["taught"], true);
  EXPECT_EQ(inspected["template"], label);
  EXPECT_EQ(inspected["lines"], 2);
  EXPECT_FALSE(inspected.contains("duplicate"));
  const json imported =
      tool("reports.import", {{"id", "r-2"}, {"name", "Azur 2026-04"}, {"path", april}}, "ana");
  EXPECT_EQ(imported["template"], label);
  EXPECT_EQ(imported["lines"], 2);

  const json formats = tool("reports.formats", json::object());
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0]["id"], mapping);
  EXPECT_EQ(formats[0]["distributor"], "Disques Azur");
  EXPECT_EQ(formats[0]["amount"], "Net Revenue (EUR)");
  EXPECT_EQ(formats[0]["currency"], "EUR");
  EXPECT_EQ(formats[0]["taught_by"], "ana");

  EXPECT_EQ(tool("reports.forget_format", {{"id", mapping}}, "ana"), (json{{"forgotten", true}}));
  EXPECT_EQ(tool("reports.forget_format", {{"id", mapping}}, "ana"), (json{{"code", "not_found"}}));
  EXPECT_EQ(tool("reports.formats", json::object()), json::array());
  EXPECT_EQ(tool("reports.inspect", {{"path", april}})["recognised"], false);
}

// A distributor's workbook whose filter hides a third of its rows and whose "Totals" row is a
// SUBTOTAL of the visible ones: the preview says so in words rather than refusing the total, the
// label chooses to import every row or the visible ones only, and the choice stays with the
// taught format, which says it again for the distributor's next file.
TEST_F(MappingDevTest, AFilteredWorkbookIsTaughtWithTheRowsItShows) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string workbook =
      (fs::path(tallyhand::test::source_dir()) / "libs/reports/tests/fixtures/filtered_report.xlsx").string();
  json choices = {{"distributor", "Filtre Distribution"},
                  {"table", 0},
                  {"header_row", 0},
                  {"columns", {{"sale_period", 0}, {"isrc", 1}, {"track_title", 2}, {"store", 3}, {"territory", 4}, {"net", 5}}},
                  {"date_format", "year_month"},
                  {"currency", "USD"},
                  {"net_of_distributor_fee", true},
                  {"after_distributor_splits", false},
                  {"refunds", json::array()}};
  const json every = tool("reports.mapping_preview", {{"path", workbook}, {"choices", choices}});
  ASSERT_EQ(every["ok"], true) << every.dump();
  EXPECT_EQ(every["lines"], 30);
  EXPECT_EQ(every["totals"], json::parse(R"([{"currency":"USD","net":19845}])"));
  EXPECT_EQ(every["file_total"], 12860);
  EXPECT_EQ(every["total_check"], "matches");
  EXPECT_EQ(every["hidden_rows"], json::parse(R"({"count":10,"explains_total":true,"filter":true,"left_out":false,
                                                 "total_visible_only":true})"));

  choices["visible_rows_only"] = true;
  const json visible = tool("reports.mapping_preview", {{"path", workbook}, {"choices", choices}});
  ASSERT_EQ(visible["ok"], true) << visible.dump();
  EXPECT_EQ(visible["lines"], 20);
  EXPECT_EQ(visible["totals"], json::parse(R"([{"currency":"USD","net":12860}])"));
  EXPECT_EQ(visible["hidden_rows"], json::parse(R"({"count":10,"explains_total":false,"filter":true,"left_out":true,
                                                   "total_visible_only":true})"));

  const json taught = tool("reports.import_mapped", {{"id", "r-1"}, {"path", workbook}, {"choices", choices}}, "ana");
  EXPECT_EQ(taught["lines"], 20) << taught.dump();
  const json inspected = tool("reports.inspect", {{"path", workbook}});
  EXPECT_EQ(inspected["recognised"], true) << inspected.dump();
  EXPECT_EQ(inspected["lines"], 20);
  EXPECT_EQ(inspected["total_check"], "matches");
  EXPECT_EQ(inspected["hidden_rows"]["left_out"], true) << inspected.dump();
  EXPECT_FALSE(inspected.contains("problem")) << inspected.dump();
}

// Workbooks as a spreadsheet saves them (make_spreadsheet_total.py): amounts that are doubles'
// texts, every third row hidden, the total the spreadsheet's double sum of the visible cells.
TEST_F(MappingDevTest, ASpreadsheetsOwnTotalOfTheVisibleRowsMatchesAndHiddenRowsAreAskedAbout) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const fs::path fixtures = fs::path(tallyhand::test::source_dir()) / "libs/reports/tests/fixtures";
  json choices = {{"distributor", "Tableur"},
                  {"header_row", 0},
                  {"columns", {{"sale_period", 0}, {"isrc", 1}, {"track_title", 2}, {"store", 3}, {"territory", 4}, {"net", 5}}},
                  {"date_format", "month_day_year"},
                  {"currency", "USD"},
                  {"net_of_distributor_fee", true},
                  {"after_distributor_splits", false},
                  {"refunds", json::array()},
                  {"visible_rows_only", true}};
  // The SUBTOTAL's cached 5.3899101639393994 against the exact 5.3899101639394: the same cents.
  const std::string filtered = (fixtures / "spreadsheet_total.xlsx").string();
  const json visible = tool("reports.mapping_preview", {{"path", filtered}, {"choices", choices}});
  ASSERT_EQ(visible["ok"], true) << visible.dump();
  EXPECT_EQ(visible["lines"], 40);
  EXPECT_EQ(visible["total_check"], "matches");
  EXPECT_EQ(visible["file_total"], 539);

  // Rows hidden by hand, the total typed in: with every row the total differs, and the failure
  // says the visible rows make it, so that the page asks about them.
  const std::string by_hand = (fixtures / "hidden_by_hand.xlsx").string();
  choices["visible_rows_only"] = false;
  const json every = tool("reports.mapping_preview", {{"path", by_hand}, {"choices", choices}});
  EXPECT_EQ(every, json::parse(R"({"ok":false,"problem":"mapping_total_differs","parsed":913,"file":539,"currency":"USD",
                                   "hidden_rows":{"count":20,"explains_total":true,"filter":false,"left_out":false,
                                                  "total_visible_only":false}})"));
  choices["visible_rows_only"] = true;
  const json shown = tool("reports.mapping_preview", {{"path", by_hand}, {"choices", choices}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["total_check"], "matches");
  EXPECT_EQ(shown["hidden_rows"]["left_out"], true);
}

// A format taught from the edited copy of a workbook (its sale dates real date cells) recognises
// the distributor's original (the same dates as text "10/31/2024") and cannot read its dates:
// the refusal names the cells and the format, and the label teaches the format again, which
// replaces the first one.
TEST_F(MappingDevTest, AFormatThatCannotReadTheOriginalNamesItsCellsAndIsTaughtAgain) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const fs::path fixtures = fs::path(tallyhand::test::source_dir()) / "libs/reports/tests/fixtures";
  const std::string edited = (fixtures / "spreadsheet_total_edited.xlsx").string();
  const std::string original = (fixtures / "spreadsheet_total.xlsx").string();
  json choices = {{"distributor", "Tableur"},
                  {"header_row", 0},
                  {"columns", {{"sale_period", 0}, {"isrc", 1}, {"track_title", 2}, {"store", 3}, {"territory", 4}, {"net", 5}}},
                  {"date_format", "year_month_day"},
                  {"currency", "USD"},
                  {"net_of_distributor_fee", true},
                  {"after_distributor_splits", false},
                  {"refunds", json::array()},
                  {"visible_rows_only", true}};
  const json first = tool("reports.import_mapped", {{"id", "r-edited"}, {"path", edited}, {"choices", choices}}, "ana");
  ASSERT_EQ(first["lines"], 40) << first.dump();
  const std::string mapping = first["mapping"].get<std::string>();

  const json refused = tool("reports.inspect", {{"path", original}});
  EXPECT_EQ(refused["recognised"], true) << refused.dump();
  EXPECT_EQ(refused["problem"], "report_unreadable");
  EXPECT_EQ(refused["format"], mapping);
  EXPECT_EQ(refused["count"], 40);
  ASSERT_EQ(refused["cells"].size(), 6u) << refused.dump();
  EXPECT_EQ(refused["cells"][0], json::parse(R"({"row":2,"field":"sale_period","column":"Sale Month","text":"10/31/2024"})"));
  EXPECT_EQ(refused["cells"][2]["row"], 5);  // row 4 is hidden and left out

  // Shown again to Tallyhand: the format taught again does not count as knowing the file.
  EXPECT_EQ(tool("reports.mapping", {{"path", original}})["known"], "Tableur");
  EXPECT_EQ(tool("reports.mapping", {{"path", original}, {"taught_again", mapping}})["known"], nullptr);
  choices["date_format"] = "month_day_year";
  const json known = tool("reports.import_mapped", {{"id", "r-original"}, {"path", original}, {"choices", choices}}, "ana");
  EXPECT_EQ(known, (json{{"code", "mapping_already_known"}}));
  // The edited copy's sales are the original's: that report goes before the original comes in.
  EXPECT_EQ(tool("reports.remove", {{"id", "r-edited"}}, "ana")["removed"], true);
  const json again = tool("reports.import_mapped",
                          {{"id", "r-original"}, {"path", original}, {"choices", choices}, {"taught_again", mapping}}, "ana");
  ASSERT_EQ(again["lines"], 40) << again.dump();
  const json formats = tool("reports.formats", json::object());
  ASSERT_EQ(formats.size(), 1u) << formats.dump();
  EXPECT_EQ(formats[0]["id"], again["mapping"]);
  const json inspected = tool("reports.inspect", {{"path", original}});
  EXPECT_FALSE(inspected.contains("cells")) << inspected.dump();
  EXPECT_EQ(inspected["duplicate"]["kind"], "same_file") << inspected.dump();
}

// A total that differs for a reason the program sees: the preview names it.
TEST_F(MappingDevTest, ATotalThatLeavesOutTheRefundsIsSaidSo) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const fs::path file = home_ / "refunds.csv";
  std::ofstream(file) << "Month;ISRC;Net\n2026-03;FRZ032600001;10.00\n2026-03;FRZ032600002;-2.50\n"
                         "2026-03;FRZ032600003;5.00\nTotal;;15.00\n";
  const json choices = {{"distributor", "Remb"}, {"header_row", 0}, {"columns", {{"sale_period", 0}, {"isrc", 1}, {"net", 2}}},
                        {"date_format", "year_month"}, {"currency", "EUR"}, {"net_of_distributor_fee", true},
                        {"after_distributor_splits", false}, {"refunds", json::array()}};
  const json preview = tool("reports.mapping_preview", {{"path", file.string()}, {"choices", choices}});
  EXPECT_EQ(preview, json::parse(R"({"ok":false,"problem":"mapping_total_differs","parsed":1250,"file":1500,
                                     "currency":"EUR","explained":{"by":"refunds","count":1,"net":-250}})"));
}

// The first guess, accepted as it stands, on an app store's financial report whose trailer states
// its total beside its label, and on a statement pack's sales whose every row comes to pounds.
TEST_F(MappingDevTest, TheFirstGuessReadsATrailerTotalAndTheCurrencyOfTheCalculations) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string store = fixture("app_store_financial_report.txt");
  json editor = tool("reports.mapping", {{"path", store}});
  json choices = editor["guess"];
  EXPECT_EQ(choices["columns"]["net"], 7) << choices.dump();
  EXPECT_EQ(choices["columns"]["sale_period"], 0);
  EXPECT_EQ(choices["date_format"], "month_day_year");
  choices["distributor"] = "App Store";
  const json preview = tool("reports.mapping_preview", {{"path", store}, {"choices", choices}});
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["lines"], 3);
  EXPECT_EQ(preview["file_total"], 3465);
  EXPECT_EQ(preview["total_check"], "matches");
  EXPECT_EQ(preview["skipped"], 0);

  const std::string pack = fixture("statement_pack_sales.csv");
  editor = tool("reports.mapping", {{"path", pack}});
  choices = editor["guess"];
  EXPECT_EQ(choices["currency"], "GBP") << choices.dump();
  EXPECT_FALSE(choices["columns"].contains("currency"));
  EXPECT_FALSE(choices["columns"].contains("line_kind"));
  choices["distributor"] = "Pack";
  const json pounds = tool("reports.mapping_preview", {{"path", pack}, {"choices", choices}});
  ASSERT_EQ(pounds["ok"], true) << pounds.dump();
  EXPECT_EQ(pounds["totals"], json::parse(R"([{"currency":"GBP","net":1246}])"));
}

}  // namespace
}  // namespace tallyhand::tools
