// The label settings view on a real workspace.
#include "desk/label_settings_view.hpp"

#include <gtest/gtest.h>

#include "desk_test_support.hpp"
#include "statement_run/loaded_reports.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;

// Checks the JSON that the label settings screen is built from: the stored settings with their
// defaults, the current and next statement periods, and what locks the currency. Most tests change
// the workspace through settings, reports or runs and then call view(), which reads everything
// again, so one test can compare the answer before and after a change. Two small functions behind
// the view, for the last day of a month and for transitional periods, are checked without a
// workspace.
class LabelSettingsViewTest : public testing::DeskDbTest {
 protected:
  json view() {
    auto answer = label_settings_view(db());
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. After a
    // failure the null json keeps the test running.
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

TEST_F(LabelSettingsViewTest, ANewWorkspaceShowsTheDefaults) {
  // Comparing the whole object also catches fields added or dropped. With no reports and no runs
  // there is no period to show, so current, nextByLength and closedThrough are null, while the
  // length and the currency fall back to 6 and EUR.
  const json expected = json::parse(R"({
    "closedThrough": null, "country": null,
    "currencies": ["EUR","USD","GBP","CAD","AUD","NZD","CHF","SEK","NOK",
                   "DKK","PLN","BRL","MXN","ARS","ZAR","NGN","MAD"],
    "currency": "EUR", "currencyLocked": false, "current": null,
    "holds": {"contracts": 0, "income": 0, "ledger": 0, "rates": 0, "reconciliations": 0, "statements": 0},
    "name": "", "needsUpdate": false, "nextByLength": null, "nextDue": null, "periodMonths": 6,
    "transitional": false})");
  EXPECT_EQ(view(), expected);
}

TEST_F(LabelSettingsViewTest, ReportsWithoutARunGiveTheNextPeriodUnderEachLength) {
  import_report("rep-1", 2025, 3, 2025, 4);
  const json answer = view();
  EXPECT_EQ(answer["current"],
            json::parse(R"({"from":"2025-01","to":"2025-06","issued":false,"endsOn":"2025-06-30"})"));
  EXPECT_EQ(answer["transitional"], false);
  // Each entry is the block that holds March, the first reported month, with blocks counted from
  // January: March alone, January to March, January to June, or the whole year.
  EXPECT_EQ(answer["nextByLength"], json::parse(R"({
    "1": {"from": "2025-03", "to": "2025-03", "transitional": false, "endsOn": "2025-03-31"},
    "3": {"from": "2025-01", "to": "2025-03", "transitional": false, "endsOn": "2025-03-31"},
    "6": {"from": "2025-01", "to": "2025-06", "transitional": false, "endsOn": "2025-06-30"},
    "12": {"from": "2025-01", "to": "2025-12", "transitional": false, "endsOn": "2025-12-31"}})"));
}

TEST_F(LabelSettingsViewTest, AfterAnIssuedHalfYearAYearlyLengthStartsATransitionalPeriod) {
  issue_run("run-2025-01-2025-06", 2025, 1, 2025, 6);
  // A yearly block begins in January, but the months to June are closed. The next period therefore
  // starts in July and still ends with the year in December, six months instead of twelve.
  put_setting("statements.period", 12);
  const json answer = view();
  EXPECT_EQ(answer["nextByLength"]["12"],
            json::parse(R"({"from":"2025-07","to":"2025-12","transitional":true,"endsOn":"2025-12-31"})"));
  EXPECT_EQ(answer["nextByLength"]["6"]["transitional"], false);
  EXPECT_EQ(answer["closedThrough"], "2025-06");
  EXPECT_EQ(answer["periodMonths"], 12);
  // No report after June: the current period is the issued one, never transitional.
  EXPECT_EQ(answer["current"], json::parse(R"({"from":"2025-01","to":"2025-06","issued":true,"endsOn":"2025-06-30"})"));
  EXPECT_EQ(answer["transitional"], false);

  // A report beyond the closed months moves the current period on from the issued half year to
  // July, and the shortened year now shows as transitional.
  import_report("rep-2", 2025, 7, 2025, 8);
  const json later = view();
  EXPECT_EQ(later["current"], json::parse(R"({"from":"2025-07","to":"2025-12","issued":false,"endsOn":"2025-12-31"})"));
  EXPECT_EQ(later["transitional"], true);
}

TEST(LastDayText, KnowsTheLeapYears) {
  EXPECT_EQ(last_day_text({2024, 2}), "2024-02-29");
  // A century year is a leap year only if 400 divides it: 2100 is not one, 2000 is.
  EXPECT_EQ(last_day_text({2100, 2}), "2100-02-28");
  EXPECT_EQ(last_day_text({2000, 2}), "2000-02-29");
  EXPECT_EQ(last_day_text({2025, 4}), "2025-04-30");
}

TEST(IsTransitional, BlocksBeginInJanuary) {
  for (int month = 1; month <= 12; ++month) {
    const auto m = static_cast<std::uint8_t>(month);
    EXPECT_FALSE(is_transitional(m, 1)) << month;
    // A period is transitional when it starts inside a block. Quarters start in months 1, 4, 7 and
    // 10, which leave 1 when divided by 3; May leaves 2, so it is transitional.
    EXPECT_EQ(is_transitional(m, 3), month % 3 != 1) << month;
    EXPECT_EQ(is_transitional(m, 6), month != 1 && month != 7) << month;
    EXPECT_EQ(is_transitional(m, 12), month != 1) << month;
    EXPECT_EQ(is_transitional(m, 5), is_transitional(m, 6)) << "another length counts as 6";
  }
}

TEST_F(LabelSettingsViewTest, OnlyLiveRecordsAndFrozenStatementsHoldTheCurrency) {
  put("statement", "s-draft", "statement", json{{"account", "a1"}});
  EXPECT_EQ(view()["currencyLocked"], false) << "a statement that is not frozen holds nothing";
  put_frozen("statement", "s-1", "statement", json{{"account", "a1"}});
  EXPECT_EQ(view()["currencyLocked"], true);
  // Two statement rows exist by now, but the draft is not counted, so the frozen one makes 1.
  EXPECT_EQ(view()["holds"]["statements"], 1);

  put("deal_version", "dv-1", "terms", json::object());
  commit({store::RowChange::remove("deal_version", "dv-1")});
  EXPECT_EQ(view()["holds"]["contracts"], 0) << "a deleted deal version holds nothing";
}

TEST_F(LabelSettingsViewTest, SettingsThatAreNotTextsOrAreDeletedReadAsAbsent) {
  put_setting("label.name", "Disques Rivière");
  // A number where a text belongs is treated like a missing setting: the country reads as null and
  // the view still succeeds.
  put_setting("label.country", 33);
  put_setting("statements.next_due", "2026-09-30");
  json answer = view();
  EXPECT_EQ(answer["name"], "Disques Rivière");
  EXPECT_EQ(answer["country"], nullptr);
  EXPECT_EQ(answer["nextDue"], "2026-09-30");

  commit(
      {store::RowChange::remove("setting", "label.name"), store::RowChange::remove("setting", "statements.next_due")});
  answer = view();
  // The two settings have different empty forms: a missing name is an empty text, a missing due
  // date is null.
  EXPECT_EQ(answer["name"], "");
  EXPECT_EQ(answer["nextDue"], nullptr);
}

TEST_F(LabelSettingsViewTest, AWorkspaceThatNeedsANewerProgramSaysSo) {
  put_setting("workspace.needs.5", "compact_lines");
  EXPECT_EQ(view()["needsUpdate"], false);
  // Level 5 is still within what this program handles and level 6 is beyond it. Raising the
  // supported level means changing these keys too.
  put_setting("workspace.needs.6", "future");
  EXPECT_EQ(view()["needsUpdate"], true);
}

TEST_F(LabelSettingsViewTest, AStoredCurrencyThatIsNotACodeFailsTheView) {
  // Unlike the country above, an unreadable currency is an error and does not fall back to the
  // default. The test calls the function directly because view() expects success.
  put_setting("label.currency", "euro");
  const auto answer = label_settings_view(db());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "row label.currency of setting cannot be read");
}

TEST_F(LabelSettingsViewTest, RemovedReportsAndUnreadableFingerprintsDoNotCount) {
  import_report("rep-1", 2025, 3, 2025, 4);
  // The report is taken out by an event about it; this commit does not touch its row. Counting
  // rows alone would therefore still include it.
  commit({store::RowChange::event("lifecycle_event", "report:rep-1", "removed", json::object())});
  // A fingerprint without months gives no span, whether its row is frozen or, like rep-3, not.
  put_frozen("report", "rep-2", "import", json{{"fingerprint", {{"distributor", "X"}}}});
  put("report", "rep-3", "import", json{{"fingerprint", {{"distributor", "X"}}}});
  EXPECT_EQ(statement_run::report_spans(db()).value().size(), 0u);
  EXPECT_EQ(view()["current"], nullptr);
}

}  // namespace
}  // namespace tallyhand::desk
