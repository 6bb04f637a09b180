// The dashboard, recoupment, requests, portal and onboarding reads through the dispatcher.
#include <gtest/gtest.h>

#include "store/blob.hpp"
#include "tool_test_support.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

class PulseOpsTest : public testing::ToolTest {
 protected:
  json ok(std::string_view name, std::string_view input) {
    auto answer = call(name, input);
    EXPECT_TRUE(answer.has_value()) << name << " " << input << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  void put(std::string table, std::string id, std::string group, json value, bool frozen = false) {
    const store::RowChange change = store::RowChange::put(table, id, {{group, std::move(value)}});
    commit_direct(std::span(&change, 1));
    if (!frozen) return;
    auto row = store::read_row(db(), table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    const store::RowChange freeze = store::RowChange::freeze(table, id, (*row)->content);
    commit_direct(std::span(&freeze, 1));
  }
  std::string put_snapshot(const json& figures) {
    const std::string bytes = json{{"statement", figures}}.dump();
    return store::put_blob(ws().blobs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .value();
  }
};

TEST_F(PulseOpsTest, ViewsWithoutInputAnswerOnAFreshWorkspace) {
  for (const char* input : {"null", "{}", "5", R"({"any":1})"}) {
    EXPECT_EQ(ok("onboarding.status", input).dump(),
              R"({"balances":false,"contracts":{"approved":0,"found":0,"reviewed":0},"country":null,)"
              R"("distributors":0,"importedStatements":0,"mailbox":false,"mailboxes":0,"nextDue":null,)"
              R"("reconciliation":false})");
    EXPECT_EQ(ok("portal.view", input), json::array());
  }
  EXPECT_EQ(ok("requests.view", R"({"today":"2026-03-15"})"), json::array());
  EXPECT_EQ(ok("recoupment.view", R"({"today":"2026-03-15"})"), json::array());
  EXPECT_EQ(ok("month.view", R"({"today":"someday"})"), nullptr);
}

TEST_F(PulseOpsTest, TheViewsCurrencyMustBeTheLabels) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"today":"2026-03-15","currency":"eur"})", "bad_input"},
      {R"({"today":"2026-03-15","currency":"USD"})", "currency_changed"},
      {R"({"today":"2026-03-15","currency":"EUR"})", "ok"},
      {R"({"today":"2026-03-15"})", "ok"},
      {R"({"today":20260315})", "bad_input"},
      {R"({"currency":"EUR"})", "bad_input"},
      {R"({"today":"2026-03-15","month":"2026-03"})", "bad_input"},
      {"[]", "bad_input"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(code("month.view", input), expected) << input;
    EXPECT_EQ(code("recoupment.view", input), expected) << input;
  }
  EXPECT_EQ(code("requests.view", "{}"), "bad_input");
  put_setting("label.currency", "euro");
  EXPECT_EQ(code("month.view", R"({"today":"2026-03-15"})"), "period");
}

TEST_F(PulseOpsTest, AnIssuedPeriodGivesItsRecoupmentFiguresAndThePulse) {
  const json period{{"from", {{"year", 2026}, {"month", 1}}}, {"to", {{"year", 2026}, {"month", 3}}}};
  put("statement_run", "run-2026-01-2026-03", "run", json{{"period", period}, {"issued_on", {2026, 4, 2}}}, true);
  put("account", "a1", "identity", json{{"name", "Lune"}});
  put("statement", "st-a1", "statement",
      json{{"run", "run-2026-01-2026-03"},
           {"account", "a1"},
           {"snapshot_blob", put_snapshot(json{{"earned", "300.00"},
                                               {"recouped", "300.00"},
                                               {"unrecouped_open", "400.00"},
                                               {"settlement", {{"unrecouped_close", "100.00"}}}})}},
      true);
  put_setting("statements.next_due", "2026-04-30");

  EXPECT_EQ(ok("recoupment.view", R"({"today":"2026-04-10"})"), json::parse(R"([{"account":"a1","name":"Lune",
      "unrecoupedOpen":40000,"broughtForward":0,"bookedInPeriod":40000,"earnedSoFar":30000,"recoupedSoFar":30000,"unrecoupedNow":10000,"monthsElapsed":3,
      "recoupsInMonths":1,"justRecouped":false}])"));
  EXPECT_EQ(ok("month.view", R"({"today":"2026-04-10","currency":"EUR"})"), json::parse(R"({"month":"2026-04",
      "reportsFiled":0,"moneyIn":0,"foreignTotals":0,
      "closeToRecoup":[{"account":"a1","name":"Lune","justRecouped":false,"recoupsInMonths":1}],
      "requestsWaiting":0,"oldestRequestDay":null,"keyDatesSoon":0,"keyDatesOverdue":0,
      "nextDue":"2026-04-30","monthsToNextDue":0,"moneyInTotal":0,"received":[]})"));
}

}  // namespace
}  // namespace tallyhand::tools
