// The checklist items of the statements overview that look past the period's own figures, through
// the development command: a distributor of the previous issued period with no report now
// ("missing_report"), lines left out or dated after the period ("left_out", "later_unmatched"),
// lines dated in an issued period that its run never took in ("closed_lines"), and an issued run
// that a recomputation would now state otherwise ("issued_differs"), and the summary's count of
// statements sent. Each is raised by a workspace built for it and absent from the one just
// before. Runs only inside scripts/with-keyring, whose private keyring the workspace's root key
// goes into.
#include <algorithm>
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

constexpr const char* kKnown = "FRZ032600001";
constexpr const char* kRun = "run-2026-01-2026-06";

struct Sale {
  int month;
  const char* net;
  const char* isrc = kKnown;  // none: a line without a code, a title or a text
  const char* title = nullptr;
};

// The items of the gate whose code is `code`.
std::vector<json> items(const json& overview, std::string_view code) {
  std::vector<json> found;
  for (const json& item : overview.value("gate", json::array())) {
    if (item.value("code", "") == code) found.push_back(item);
  }
  return found;
}

class OverviewItemsDevTest : public testing::DevCommandTest {
 protected:
  OverviewItemsDevTest() : DevCommandTest("overview-items-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    return tool_json(name, input, user);
  }

  json overview() { return tool("statements.overview", json::object(), ""); }

  // A frozen report of `distributor` with one line per sale of 2026, stored as the import stores
  // one; its months run from the first sale's to the last's.
  void put_report(const std::string& id, const std::string& distributor, const std::vector<Sale>& sales) {
    json lines = json::array();
    int first = 12, last = 1;
    for (std::size_t i = 0; i < sales.size(); ++i) {
      const Sale& sale = sales[i];
      json line = {{"row_no", i + 2}, {"kind", "sale"}, {"sale_month", {{"year", 2026}, {"month", sale.month}}},
                   {"territory", "home"}, {"channel", "streaming"}, {"usage", "subscription"},
                   {"product_level", "track"}, {"quantity", "1000"}, {"net", sale.net}, {"currency", "EUR"}};
      if (sale.isrc != nullptr) line["isrc"] = sale.isrc;
      if (sale.title != nullptr) line["track_title"] = sale.title;
      lines.push_back(std::move(line));
      first = std::min(first, sale.month);
      last = std::max(last, sale.month);
    }
    const fs::path file = home_ / (id + ".json");
    std::ofstream(file) << lines.dump();
    const json fingerprint{{"distributor", distributor}, {"file_hash", std::string(64, id.back())},
                           {"first_month", {{"year", 2026}, {"month", first}}},
                           {"last_month", {{"year", 2026}, {"month", last}}}, {"currencies", {"EUR"}},
                           {"supplementary", false}};
    ASSERT_TRUE(put_report_rows(id, file.string(), {{"distributor", distributor}, {"name", id}, {"fingerprint", fingerprint}}));
  }

  // The track of kKnown with an artist contract at 15 %.
  void put_contract() {
    ASSERT_EQ(tool("catalogue.add_tracks", {{"isrcs", {kKnown}}}), (json{{"added", 1}}));
    track_ = desk::track_id_of_isrc(kKnown);
    const json contract = tool("contracts.add", {{"artist", "Zoé"}, {"rate", 1500}, {"tracks", {track_}},
                                                 {"payees", json::array({json::array({"Zoé", 10000})})}});
    ASSERT_EQ(contract["added"], true) << contract.dump();
    account_ = contract["account"];
  }

  // January to June 2026 issued from one report of March.
  void issue_first_half() {
    ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
    put_report("r-1", "Exemple Distribution", {{3, "400.00"}});
    put_contract();
    const json issued = tool("statements.issue", {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"},
                                                  {"issued_on", {2026, 7, 3}}});
    ASSERT_EQ(issued["issued"], true) << issued.dump();
  }

  std::string track_;
  std::string account_;
};

TEST_F(OverviewItemsDevTest, AnAmendedContractMakesTheIssuedRunDiffer) {
  issue_first_half();
  const json before = overview();
  ASSERT_EQ(before["status"], "issued") << before.dump();
  EXPECT_TRUE(items(before, "issued_differs").empty()) << before.dump();

  ASSERT_EQ(tool("contracts.amend", {{"account", account_}, {"rate", 2000}, {"tracks", {track_}}})["amended"], true);
  const json after = overview();
  EXPECT_EQ(items(after, "issued_differs"),
            std::vector<json>{json::parse(R"({"code":"issued_differs","count":1,"level":"warning","pots":0,
                                              "run":"run-2026-01-2026-06"})")})
      << after.dump();
  EXPECT_EQ(after["gate"].back()["code"], "issued_differs") << "after the race check, last";
}

TEST_F(OverviewItemsDevTest, ADistributorOfThePreviousPeriodWithoutAReportNowIsMissing) {
  issue_first_half();
  put_report("r-2", "Azur", {{8, "50.00"}});
  const json draft = overview();
  ASSERT_EQ(draft["status"], "draft") << draft.dump();
  EXPECT_EQ(draft["period"], (json{{"from", "2026-07"}, {"to", "2026-12"}}));
  EXPECT_EQ(items(draft, "missing_report"),
            std::vector<json>{json::parse(R"({"code":"missing_report","distributor":"Exemple Distribution","level":"warning"})")});
  EXPECT_EQ(draft["gate"][1]["code"], "missing_report") << "right after the reports item: " << draft.dump();
  for (const char* code : {"closed_lines", "left_out", "overridden", "later_unmatched", "issued_differs"}) {
    EXPECT_TRUE(items(draft, code).empty()) << code << ": " << draft.dump();
  }

  put_report("r-3", "Exemple Distribution", {{9, "60.00"}});
  const json both = overview();
  EXPECT_TRUE(items(both, "missing_report").empty()) << both.dump();
}

TEST_F(OverviewItemsDevTest, ALineDatedInTheIssuedPeriodThatItsRunNeverTookInIsClosed) {
  issue_first_half();
  put_report("r-2", "Exemple Distribution", {{2, "12.34"}, {8, "50.00"}});
  const json draft = overview();
  ASSERT_EQ(draft["status"], "draft") << draft.dump();
  EXPECT_EQ(items(draft, "closed_lines"),
            std::vector<json>{json::parse(R"({"code":"closed_lines","count":1,"level":"warning",
                                              "run":"run-2026-01-2026-06","totals":[{"currency":"EUR","net":1234}]})")})
      << draft.dump();
  EXPECT_TRUE(items(draft, "missing_report").empty()) << draft.dump();
}

TEST_F(OverviewItemsDevTest, LinesLeftOutAndUnmatchedLinesAfterThePeriodAreListed) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  put_report("r-1", "Exemple Distribution", {{3, "400.00"}});
  put_contract();
  const json plain = overview();
  ASSERT_EQ(plain["status"], "draft") << plain.dump();
  for (const char* code : {"left_out", "overridden", "later_unmatched", "closed_lines", "missing_report"}) {
    EXPECT_TRUE(items(plain, code).empty()) << code << ": " << plain.dump();
  }

  put_report("r-2", "Exemple Distribution", {{4, "7.00", "FRZ032600009"}, {8, "3.00", "FRZ032600008"}});
  const json unmatched = overview();
  EXPECT_EQ(items(unmatched, "later_unmatched"),
            std::vector<json>{json::parse(R"({"code":"later_unmatched","count":1,"level":"info"})")})
      << unmatched.dump();
  EXPECT_TRUE(items(unmatched, "left_out").empty());

  const json decided = tool("lines.decide", {{"groups", {{{"distributor", "Exemple Distribution"}, {"key", "isrc:FRZ032600009"}}}},
                                             {"leave_out", true}, {"remember", false}});
  ASSERT_EQ(decided["lines"], 1) << decided.dump();
  const json left = overview();
  const std::vector<json> left_out = items(left, "left_out");
  ASSERT_EQ(left_out.size(), 1u) << left.dump();
  EXPECT_EQ(left_out[0]["level"], "warning");
  EXPECT_EQ(left_out[0]["count"], 1);
  EXPECT_EQ(left_out[0]["totals"], json::parse(R"([{"currency":"EUR","net":700}])"));
  EXPECT_EQ(items(left, "later_unmatched").size(), 1u) << "the August line is still open";
}

// A line left out when the period was issued, then tied to the track by a reissue: the summary
// reads the left-out lines of the last reissue, no longer the run's own.
TEST_F(OverviewItemsDevTest, TheRunSummaryListsTheLeftOutLinesOfTheLastReissue) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  put_report("r-1", "Exemple Distribution", {{3, "400.00"}, {3, "-1.20", nullptr}});
  put_contract();
  const json view = tool("lines.view", json::object(), "");
  ASSERT_EQ(view["groups"].size(), 1u) << view.dump();
  const json group = {{"distributor", view["groups"][0]["distributor"]}, {"key", view["groups"][0]["key"]}};
  const json left = tool("lines.decide", {{"groups", {group}}, {"leave_out", true}, {"remember", false}});
  ASSERT_EQ(left["lines"], 1) << left.dump();
  ASSERT_EQ(tool("statements.issue", {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"},
                                      {"issued_on", {2026, 7, 3}}})["issued"],
            true);
  EXPECT_EQ(items(overview(), "left_out"),
            std::vector<json>{json::parse(R"({"code":"left_out","count":1,"level":"info","totals":[{"currency":"EUR","net":-120}]})")});

  const json opened = tool("corrections.open", {{"run", kRun}, {"reason", "the fee is a sale"}, {"opened_on", {2026, 8, 1}}});
  ASSERT_EQ(tool("lines.forget", {{"id", left["rules"][0]}})["forgotten"], true);
  ASSERT_EQ(tool("lines.decide", {{"groups", {group}}, {"tracks", {track_}}, {"remember", false}})["lines"], 1);
  const json preview = tool("corrections.preview", {{"run", kRun}}, "");
  const json issued = tool("corrections.issue", {{"id", opened["id"]}, {"expected", preview["expected"]},
                                                 {"issued_on", {2026, 8, 2}}, {"language", "fr"}});
  ASSERT_EQ(issued["route"], "reissue") << issued.dump() << preview.dump();
  const json after = overview();
  EXPECT_TRUE(items(after, "left_out").empty()) << after.dump();
  EXPECT_EQ(after["corrections"], 1);
}

// The summary counts the statements that went out: none once issued, one after it was sent;
// another event on the statement is no sending.
TEST_F(OverviewItemsDevTest, TheRunSummaryCountsTheStatementsSent) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  put_report("r-1", "Exemple Distribution", {{3, "400.00"}});
  put_contract();
  const json issued = tool("statements.issue", {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"},
                                                {"issued_on", {2026, 7, 3}}});
  ASSERT_EQ(issued["statements"].size(), 1u) << issued.dump();
  const std::string about = "statement:" + issued["statements"][0].get<std::string>();
  EXPECT_EQ(overview()["sent"], 0);
  tool("events.add", {{"about", about}, {"kind", "opened"}, {"value", json::object()}});
  EXPECT_EQ(overview()["sent"], 0);
  tool("events.add", {{"about", about}, {"kind", "sent"}, {"value", {{"to", "Zoé <zoe@example.org>"}}}});
  EXPECT_EQ(overview()["sent"], 1);
}

// A report that arrives after its months were issued: named before it is saved, listed apart on
// the issued period with its lines as on no statement, its lines without a code offered for
// matching (a track added from them and tied in one action), removable until a correction takes
// it in, and the correction then counting it like the run's own reports.
TEST_F(OverviewItemsDevTest, AReportThatArrivesAfterItsPeriodWasIssuedIsOfferedAndCorrected) {
  issue_first_half();
  const fs::path late = home_ / "late.csv";
  std::ofstream(late) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                         "2026-05;FRZ032600001;;Aube;Zoé;Deezer;FR;Stream abonnement;500;20,00;EUR\n"
                         "2026-05;;;Brume;Zoé;Deezer;FR;Stream abonnement;100;4,00;EUR\n";
  EXPECT_EQ(tool("reports.inspect", {{"path", late.string()}}, "")["issued_period"],
            json::parse(R"({"from":"2026-01","run":"run-2026-01-2026-06","to":"2026-06"})"));
  ASSERT_GT(tool("reports.import", {{"id", "r-late"}, {"name", "late.csv"}, {"path", late.string()}})["lines"], 0);

  const json summary = overview();
  ASSERT_EQ(summary["status"], "issued") << summary.dump();
  EXPECT_EQ(summary["gate"][0]["count"], 1) << "only the run's own report is included";
  EXPECT_EQ(items(summary, "closed_lines"),
            std::vector<json>{json::parse(R"({"code":"closed_lines","count":2,"level":"warning",
                                              "run":"run-2026-01-2026-06","totals":[{"currency":"EUR","net":2400}]})")})
      << summary.dump();
  const json view = tool("lines.view", json::object(), "");
  ASSERT_EQ(view["groups"].size(), 1u) << view.dump();
  EXPECT_EQ(view["groups"][0]["late"], true);
  EXPECT_EQ(view["groups"][0]["key"], "title:brume|zoe|||");
  const json removable = tool("reports.view", json::object(), "");
  ASSERT_EQ(removable.size(), 2u);
  EXPECT_EQ(removable[0]["id"], "r-1");
  EXPECT_EQ(removable[0]["removable"], false);
  EXPECT_EQ(removable[1]["removable"], true);

  const json group = {{"distributor", view["groups"][0]["distributor"]}, {"key", view["groups"][0]["key"]}};
  const json added = tool("catalogue.add_track", {{"title", " Brume (Radio Edit) "}, {"artist", "Zoé"}, {"groups", {group}},
                                                  {"remember", true}});
  ASSERT_EQ(added["written"], true) << added.dump();
  EXPECT_EQ(added["lines"], 1);
  const json row = tool("rows.get", {{"table", "track"}, {"row", added["track"]}}, "");
  EXPECT_EQ(row["groups"], json::parse(R"j({"codes":{"isrc":"","upcs":[]},"identity":{"artist":"Zoé","title":"Brume (Radio Edit)"}})j"));
  EXPECT_EQ(tool("lines.view", json::object(), "")["groups"], json::array());
  ASSERT_EQ(tool("contracts.amend", {{"account", account_}, {"rate", 1500}, {"tracks", {track_, added["track"]}}})["amended"], true);
  // Zoé's 15 % of 400.00 was 60.00; with the late 20.00 and 4.00 it is 63.60.
  const json preview = tool("corrections.preview", {{"run", kRun}}, "");
  ASSERT_EQ(preview["accounts"].size(), 1u) << preview.dump();
  EXPECT_EQ(preview["accounts"][0]["before"]["earned"], 6000);
  EXPECT_EQ(preview["accounts"][0]["after"]["earned"], 6360);

  const json opened = tool("corrections.open", {{"run", kRun}, {"reason", "late report"}, {"opened_on", {2026, 8, 1}}});
  const json issued = tool("corrections.issue", {{"id", opened["id"]}, {"expected", tool("corrections.preview", {{"run", kRun}}, "")["expected"]},
                                                 {"issued_on", {2026, 8, 2}}, {"language", "fr"}});
  ASSERT_EQ(issued["route"], "reissue") << issued.dump();
  const json after = overview();
  EXPECT_TRUE(items(after, "closed_lines").empty()) << after.dump();
  EXPECT_EQ(after["gate"][0]["count"], 2);
  EXPECT_EQ(tool("reports.remove", {{"id", "r-late"}}), json::parse(R"({"problem":"already_issued","removed":false})"));
}

// A report dated before the workspace's first period: said so before it is saved, and its lines
// counted as before the first period (on no statement, and no correction can take them), not as
// lines of an issued period with a correction to open.
TEST_F(OverviewItemsDevTest, LinesDatedBeforeTheFirstPeriodAreNotOfferedACorrection) {
  issue_first_half();
  const fs::path old = home_ / "old.csv";
  std::ofstream(old) << "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
                        "2025-11;FRZ032600001;;Aube;Zoé;Deezer;FR;Stream abonnement;500;20,00;EUR\n";
  const json inspected = tool("reports.inspect", {{"path", old.string()}}, "");
  EXPECT_EQ(inspected["before_first_period"], json::parse(R"({"first":"2026-01"})")) << inspected.dump();
  EXPECT_EQ(inspected["issued_periods"], json::parse(R"([{"from":"2026-01","run":"run-2026-01-2026-06","to":"2026-06"}])"));
  EXPECT_FALSE(inspected.contains("issued_period")) << inspected.dump();
  ASSERT_GT(tool("reports.import", {{"id", "r-old"}, {"name", "old.csv"}, {"path", old.string()}})["lines"], 0);

  // A report of August opens the next period: the November line is before every issued one.
  put_report("r-2", "Exemple Distribution", {{2, "12.34"}, {8, "50.00"}});
  const json draft = overview();
  ASSERT_EQ(draft["status"], "draft") << draft.dump();
  EXPECT_EQ(items(draft, "closed_lines"),
            std::vector<json>{json::parse(R"({"code":"closed_lines","count":1,"level":"warning",
                                              "run":"run-2026-01-2026-06","totals":[{"currency":"EUR","net":1234}]})")})
      << draft.dump();
  EXPECT_EQ(items(draft, "lines_before_first_period"),
            std::vector<json>{json::parse(R"({"code":"lines_before_first_period","count":1,"level":"warning",
                                              "totals":[{"currency":"EUR","net":2000}]})")})
      << draft.dump();
}

}  // namespace
}  // namespace tallyhand::tools
