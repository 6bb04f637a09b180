// The settings, key-date, agenda and mailboxes operations through `tallyhand-dev tool` on a
// workspace founded by `ws-init`, with the key-date suggestion made by `pipeline-put` as the
// document pipeline would make it: the worked example of tools/dev/README.md. Runs only inside
// scripts/with-keyring, whose private keyring it writes into.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;

class DeskDevCommandTest : public testing::DevCommandTest {
 protected:
  DeskDevCommandTest() : DevCommandTest("desk-dev-test") {}

  void SetUp() override {
    DevCommandTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(run({"ws-init", folder_}).size(), 1u);
  }

  // The subcommand's output lines (stderr left out).
  std::vector<std::string> run(const std::vector<std::string>& words) { return testing::output_lines(run_dev(words)); }
  // One answer of `tool`, written by `user` when given.
  std::string tool(const std::string& name, const std::string& input, const std::string& user = "") {
    const auto lines = run(tool_words(name, input, user));
    return lines.size() == 1 ? lines[0] : "lines: " + std::to_string(lines.size());
  }
};

TEST_F(DeskDevCommandTest, SettingsRatesKeyDatesAndMailboxesFromTheShell) {
  EXPECT_EQ(tool("label.currency", R"({"currency":"eur"})", "ana"), R"({"code":"bad_currency"})");
  EXPECT_EQ(tool("label.currency", R"({"currency":"USD"})", "ana"), R"({"currency":"USD"})");
  EXPECT_EQ(tool("statements.period_length", R"({"months":2})", "ana"), R"({"code":"bad_period_length"})");
  EXPECT_EQ(tool("statements.period_length", R"({"months":3})", "ana"), R"({"current":null,"transitional":false})");
  EXPECT_EQ(tool("rates.set", R"({"currency":"GBP","rate":"1.2500","from":"2026-01","to":"2026-03"})", "ana"),
            R"({"row":"fx-2026-01-GBP"})");
  EXPECT_EQ(tool("label.currency", R"({"currency":"EUR"})", "ana"), R"({"code":"currency_locked"})");

  const auto made = run({"pipeline-put", folder_, "pipeline.suggest", "suggestion", "s-1", "proposal",
                         R"({"kind":"key_date","document":"doc-1","pipeline_version":1,"payload":{"key_date":)"
                         R"({"kind":"option_deadline","date":{"value":"2026-03-09"},"what":{"value":"Option"}}}})"});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with(R"({"op":")")) << made[0];
  EXPECT_EQ(tool("key_dates.accept", R"({"id":"s-1"})", "ana"), R"({"row":"kd-s-1"})");
  EXPECT_EQ(tool("agenda.due", R"({"today":"2026-03-02"})"),
            R"([{"date":"2026-03-09","days_left":7,"kind":"option_deadline","label":"Option","row":"kd-s-1",)"
            R"("stage":7}])");
  EXPECT_EQ(tool("key_dates.done", R"({"row":"kd-s-1"})", "ana"), R"({"row":"kd-s-1"})");
  EXPECT_EQ(tool("agenda.due", R"({"today":"2026-03-02"})"), "[]");

  const std::string settings = tool("settings.label", "null");
  EXPECT_NE(settings.find(R"("currency":"USD","currencyLocked":true)"), std::string::npos) << settings;
  EXPECT_NE(settings.find(R"("periodMonths":3)"), std::string::npos) << settings;
  EXPECT_EQ(tool("mailboxes.view", R"({"month":"2026-03"})"),
            R"({"ai_done":0,"ai_errors":[],"ai_spent_micro_dollars":0,"ai_waiting":0,"mailboxes":[]})");
}

TEST_F(DeskDevCommandTest, PipelinePutKeepsToTheDerivedGroups) {
  // "decision" is the label's to write, never the pipeline's.
  EXPECT_TRUE(run({"pipeline-put", folder_, "pipeline.suggest", "suggestion", "s-1", "decision", "{}"}).empty());
  EXPECT_EQ(run({"pipeline-put", folder_, "x"}).size(), 0u);
}

// The dashboard, recoupment, requests, portal and onboarding reads: the worked example of
// tools/dev/README.md.
TEST_F(DeskDevCommandTest, ThePulseRecoupmentRequestsPortalAndOnboardingFromTheShell) {
  EXPECT_EQ(tool("onboarding.status", "null"),
            R"({"balances":false,"contracts":{"approved":0,"found":0,"reviewed":0},"country":null,)"
            R"("distributors":0,"importedStatements":0,"mailbox":false,"mailboxes":0,"nextDue":null,)"
            R"("reconciliation":false})");
  tool("rows.put", R"({"act":"track.add","changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":"Tide"}}}]})",
       "ana");
  const std::string added = tool("contracts.add",
                                 R"({"artist":"Lune","rate":1500,"advance_cents":40000,"advance_month":"2026-01",)"
                                 R"("tracks":["t-1"],"payees":[["Lune",10000]]})",
                                 "ana");
  const auto at = added.find(R"("account":")");
  ASSERT_NE(at, std::string::npos) << added;
  const std::string account = added.substr(at + 11, added.find('"', at + 11) - at - 11);
  EXPECT_EQ(tool("recoupment.view", R"({"today":"2026-04-10"})"),
            R"([{"account":")" + account +
                R"(","bookedInPeriod":0,"broughtForward":40000,"earnedSoFar":0,"justRecouped":false,"monthsElapsed":1,)"
                R"("name":"Lune","recoupedSoFar":0,)"
                R"("recoupsInMonths":null,"unrecoupedNow":40000,"unrecoupedOpen":40000}])");

  // Two reports, the second replacing the first: only the second counts.
  tool("rows.put", R"({"act":"report.import","changes":[{"table":"report","row":"report-1","groups":{"import":)"
                   R"({"name":"june.csv","net_total":{"EUR":"468.50","USD":"12.00"}}}}]})",
       "ana");
  tool("rows.put", R"({"act":"report.import","changes":[{"table":"report","row":"report-2","groups":{"import":)"
                   R"({"name":"june-fixed.csv","net_total":{"EUR":"470.005"}}}}]})",
       "ana");
  tool("events.add", R"({"about":"report:report-1","kind":"replaced","value":{"by":"report-2"}})", "ana");
  tool("rows.put", R"({"act":"setting.set","changes":[{"table":"setting","row":"statements.next_due",)"
                   R"("groups":{"value":{"v":"2026-06-30"}}}]})",
       "ana");
  const auto asked = run({"pipeline-put", folder_, "portal.questions", "suggestion", "q-1", "proposal",
                          R"({"kind":"request","document":"portal:p-1","pipeline_version":0,"payload":{"request":)"
                          R"({"is_request":true,"what":{"value":"Where is my statement?"},"due":null},)"
                          R"("portal":{"id":"p-1","account":")" + account + R"(","asked_at":1775001600}}})"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(tool("requests.view", R"({"today":"2026-04-10"})"),
            R"([{"about":{"account":")" + account +
                R"(","name":"Lune"},"daysWaiting":9,"due":null,"from":null,"id":"q-1",)"
                R"("quote":"Where is my statement?","sentAt":1775001600,"subject":null,)"
                R"("what":"Where is my statement?"}])");
  EXPECT_EQ(tool("month.view", R"({"today":"2026-04-10","currency":"EUR"})"),
            R"({"closeToRecoup":[],"foreignTotals":0,"keyDatesOverdue":0,"keyDatesSoon":0,"moneyIn":47000,)"
            R"("moneyInTotal":47000,"month":"2026-04","monthsToNextDue":2,"nextDue":"2026-06-30","oldestRequestDay":9,)"
            R"("received":[],"reportsFiled":1,"requestsWaiting":1})");
  EXPECT_EQ(tool("month.view", R"({"today":"2026-04-10","currency":"USD"})"), R"({"code":"currency_changed"})");
  EXPECT_EQ(tool("portal.view", "null"), "[]");
}

}  // namespace
}  // namespace tallyhand::tools
