// The statement views through the development command: a period issued, then reissued by a
// correction, listed by "statements.archive" and shown by "statements.account", first as the
// issued statement of the period and, once a later report opens the next period, as its draft.
// Each answer is compared whole with its committed expected file, the generated ids written as
// placeholders. Runs only inside
// scripts/with-keyring, whose private keyring the workspace's root key goes into.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string expected_file(const std::string& name) {
  std::ifstream in(fs::path(tallyhand::test::source_dir()) / "libs/tools/tests/fixtures" / name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str()).dump(2);
}

// `text` with every occurrence of each id replaced by its placeholder.
std::string with_placeholders(std::string text, const std::vector<std::pair<std::string, std::string>>& ids) {
  for (const auto& [id, placeholder] : ids) {
    for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + placeholder.size())) {
      text.replace(at, id.size(), placeholder);
    }
  }
  return text;
}

class StatementViewsDevTest : public testing::DevCommandTest {
 protected:
  StatementViewsDevTest() : DevCommandTest("statement-views-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    return tool_json(name, input, user);
  }

  // A frozen report of one month's streams of the track, stored as the import stores one.
  void import_report(const std::string& id, int year, int month, const std::string& net) {
    const json lines = json::array({{{"row_no", 2}, {"kind", "sale"}, {"sale_month", {{"year", year}, {"month", month}}},
                                     {"isrc", "FRZ032600001"}, {"territory", "home"}, {"channel", "streaming"},
                                     {"usage", "subscription"}, {"product_level", "track"}, {"quantity", "1000"},
                                     {"net", net}, {"currency", "EUR"}}});
    const fs::path file = home_ / (id + ".json");
    std::ofstream(file) << lines.dump();
    const json month_json{{"year", year}, {"month", month}};
    const json fingerprint{{"distributor", "Exemple Distribution"}, {"file_hash", std::string(64, id.back())},
                           {"first_month", month_json}, {"last_month", month_json}, {"currencies", {"EUR"}},
                           {"supplementary", false}};
    ASSERT_TRUE(put_report_rows(id, file.string(),
                                {{"distributor", "Exemple Distribution"}, {"name", id}, {"fingerprint", fingerprint}}));
  }

  // A period issued for one account, then reissued by a correction after the rate changed.
  void issue_and_reissue() {
    ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
    import_report("r-1", 2026, 3, "400.00");
    ASSERT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}), (json{{"added", 1}}));
    const std::string track = desk::track_id_of_isrc("FRZ032600001");
    const json contract = tool("contracts.add", {{"artist", "Zoé: Live"}, {"rate", 1500}, {"tracks", {track}},
                                                 {"payees", json::array({json::array({"Zoé: Live", 10000})})}});
    ASSERT_EQ(contract["added"], true) << contract.dump();
    account_ = contract["account"];
    const json first = tool("statements.issue", {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"},
                                                 {"issued_on", {2026, 7, 3}}});
    ASSERT_EQ(first["issued"], true) << first.dump();
    first_ = first["statements"][0];
    ASSERT_EQ(tool("contracts.amend", {{"account", account_}, {"rate", 2000}, {"tracks", {track}}})["amended"], true);
    const std::string run = "run-2026-01-2026-06";
    const json opened = tool("corrections.open", {{"run", run}, {"reason", "new rate"}, {"opened_on", {2026, 8, 1}}});
    const json drafted = tool("corrections.preview", {{"run", run}}, "");
    const json reissued = tool("corrections.issue", {{"id", opened["id"]}, {"expected", drafted["expected"]},
                                                     {"issued_on", {2026, 8, 2}}, {"language", "fr"}});
    ASSERT_EQ(reissued["route"], "reissue") << reissued.dump();
    second_ = reissued["statements"][0];
  }

  std::string placeheld(const json& answer) const {
    return with_placeholders(answer.dump(2), {{first_, "<first>"}, {second_, "<second>"}, {account_, "<account>"}});
  }

  // The same, with the statement's fingerprint (it covers the account id) written as a
  // placeholder once it is seen to be 64 lower-case hexadecimal digits.
  std::string placeheld_statement(const json& answer) const {
    const std::string hash = answer.value("snapshotHash", "");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    if (hash.empty()) return placeheld(answer);
    return with_placeholders(placeheld(answer), {{hash, "<snapshot hash>"}});
  }

  std::string account_;
  std::string first_;
  std::string second_;
};

TEST_F(StatementViewsDevTest, TheArchiveListsTheReissueBeforeTheStatementItReplaces) {
  issue_and_reissue();
  ASSERT_FALSE(HasFatalFailure());
  const json archive = tool("statements.archive", json::object(), "");
  ASSERT_TRUE(archive.is_array()) << archive.dump();
  EXPECT_EQ(placeheld(archive), expected_file("statements_archive.json"));
}

// Right after the reissue the account shows version 2, the current statement of the issued
// period; the statement it replaced, named by its id, is no longer current. A named statement
// wins over the account, and the label's currency is checked even then.
TEST_F(StatementViewsDevTest, TheAccountShowsItsIssuedStatementAndTheOneItReplaced) {
  issue_and_reissue();
  ASSERT_FALSE(HasFatalFailure());
  const json issued = tool("statements.account", {{"account", account_}}, "");
  ASSERT_TRUE(issued.is_object()) << issued.dump();
  EXPECT_EQ(placeheld_statement(issued), expected_file("statements_account_issued.json"));

  const json replaced = tool("statements.account", {{"statement", first_}, {"account", account_}}, "");
  ASSERT_TRUE(replaced.is_object()) << replaced.dump();
  EXPECT_EQ(replaced["issued"], first_);
  EXPECT_EQ(replaced["current"], false);
  EXPECT_EQ(replaced["version"], 1);
  EXPECT_EQ(replaced["correction"], nullptr);
  EXPECT_EQ(replaced["replaces"], nullptr);
  EXPECT_EQ(replaced["replacedBy"], (json{{"statement", second_}, {"version", 2}, {"issuedOn", "2026-08-02"}}));

  EXPECT_EQ(tool("statements.account", {{"statement", first_}, {"currency", "USD"}}, ""),
            (json{{"code", "currency_changed"}}));
  EXPECT_EQ(tool("statements.account", {{"statement", "0123456789abcdef0123456789abcdef"}}, ""), nullptr);
}

// A report of July opens the next period: the account then shows its draft, computed on the
// spot with the amended rate, not yet issued.
TEST_F(StatementViewsDevTest, ALaterReportTurnsTheAccountToTheDraftOfTheNextPeriod) {
  issue_and_reissue();
  ASSERT_FALSE(HasFatalFailure());
  import_report("r-2", 2026, 7, "250.00");
  ASSERT_FALSE(HasFatalFailure());
  const json draft = tool("statements.account", {{"account", account_}}, "");
  ASSERT_TRUE(draft.is_object()) << draft.dump();
  EXPECT_EQ(placeheld_statement(draft), expected_file("statements_account_draft.json"));
  EXPECT_EQ(tool("statements.account", {{"account", "a-nobody"}}, ""), nullptr);

}

// A correction of the first period issued once the second is issued goes into the next
// statement: the third period's draft carries the adjustment with the number of the statement
// it corrects and the correction's day and reason, and so does the statement once issued.
TEST_F(StatementViewsDevTest, AnAdjustmentCarriedIntoTheNextStatementNamesItsCorrection) {
  issue_and_reissue();
  ASSERT_FALSE(HasFatalFailure());
  import_report("r-2", 2026, 9, "100.00");
  const json second = tool("statements.issue", {{"from", "2026-07"}, {"to", "2026-12"}, {"language", "fr"},
                                                {"issued_on", {2027, 1, 3}}});
  ASSERT_EQ(second["issued"], true) << second.dump();
  const std::string track = desk::track_id_of_isrc("FRZ032600001");
  ASSERT_EQ(tool("contracts.amend", {{"account", account_}, {"rate", 2500}, {"tracks", {track}}})["amended"], true);
  const std::string run = "run-2026-01-2026-06";
  const json opened = tool("corrections.open", {{"run", run}, {"reason", "rate again"}, {"opened_on", {2027, 1, 5}}});
  const json carried = tool("corrections.preview", {{"run", run}}, "");
  ASSERT_EQ(carried["route"], "next_statement") << carried.dump();
  const json adjusted = tool("corrections.issue", {{"id", opened["id"]}, {"expected", carried["expected"]},
                                                   {"issued_on", {2027, 1, 6}}, {"language", "en"}});
  ASSERT_EQ(adjusted["route"], "next_statement") << adjusted.dump();
  import_report("r-3", 2027, 2, "10.00");
  ASSERT_FALSE(HasFatalFailure());

  const json expected = json::array({{{"id", "adj-" + opened["id"].get<std::string>() + "-" + account_},
                                      {"ofPeriod", {{"from", "2026-01"}, {"to", "2026-06"}}},
                                      {"earned", 2000},
                                      {"number", "2026-06-001"},
                                      {"correctedOn", "2027-01-06"},
                                      {"reason", "rate again"}}});
  const json draft = tool("statements.account", {{"account", account_}}, "");
  ASSERT_TRUE(draft.is_object()) << draft.dump();
  EXPECT_EQ(draft["period"], (json{{"from", "2027-01"}, {"to", "2027-06"}}));
  EXPECT_EQ(draft["adjustments"], expected);
  EXPECT_EQ(draft["adjusted"], 2000);

  const json third = tool("statements.issue", {{"from", "2027-01"}, {"to", "2027-06"}, {"language", "fr"},
                                               {"issued_on", {2027, 7, 2}}});
  ASSERT_EQ(third["issued"], true) << third.dump();
  const json issued = tool("statements.account", {{"account", account_}}, "");
  ASSERT_TRUE(issued.is_object()) << issued.dump();
  EXPECT_EQ(issued["issued"], third["statements"][0]);
  EXPECT_EQ(issued["adjustments"], expected);
  EXPECT_EQ(issued["adjusted"], 2000);
  EXPECT_EQ(issued["correction"], nullptr);
}

}  // namespace
}  // namespace tallyhand::tools
