// The period length and the label currency, written through the store.
#include "desk/settings_changes.hpp"

#include <gtest/gtest.h>

#include "desk_test_support.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"

namespace tallyhand::desk {
namespace {

using nlohmann::json;
using periods::SettingsRefusal;

// Checks the two settings that can change only under rules: the statement period length and the
// label currency. The helpers fold success, refusal code and failure message into one value, and
// setting() then shows what was really stored. Several tests compare the number of actions before
// and after a call, because a request for the value already in force must answer without writing.
// Reports, runs and records are put in place first, since they decide the period in the answer and
// whether the currency is locked.
class SettingsChangesTest : public testing::DeskDbTest {
 protected:
  // The answer as JSON, or the refusal's code, or the failure's message.
  json length(std::uint32_t months) {
    auto answer = set_period_length(db(), authoring(), months);
    if (answer) return answer->to_json();
    if (const auto refusal = answer.error().settings_refusal()) return periods::settings_refusal_code(*refusal);
    return answer.error().message();
  }
  std::string currency(std::string_view code) {
    auto answer = set_label_currency(db(), authoring(), code);
    if (answer) return *answer;
    if (const auto refusal = answer.error().settings_refusal())
      return std::string(periods::settings_refusal_code(*refusal));
    return answer.error().message();
  }
  // A missing setting reads as the text "absent", so one comparison covers both a stored value and
  // none.
  json setting(std::string_view key) { return periods::read_setting(db(), key).value().value_or(json("absent")); }
};

TEST_F(SettingsChangesTest, OnlyTheFourLengthsAreTakenAndNothingIsReadForOthers) {
  put_setting("label.currency", "not a code");  // would fail any read that got that far
  for (const std::uint32_t months : {0u, 2u, 4u, 7u, 24u, 300u})
    EXPECT_EQ(length(months), "bad_period_length") << months;
  EXPECT_EQ(setting("statements.period"), "absent");
}

TEST_F(SettingsChangesTest, TheLengthInForceWritesNothingAndStillAnswers) {
  import_report("rep-1", 2025, 2, 2025, 3);
  const std::size_t before = actions();
  // Six months is the default, so it is in force although nothing is stored. The answer still has
  // to be worked out: the report starts in February, which lies in January to June.
  EXPECT_EQ(length(6), json::parse(R"({"current":{"from":"2025-01","to":"2025-06"},"transitional":false})"));
  EXPECT_EQ(actions(), before);
  EXPECT_EQ(setting("statements.period"), "absent");
}

TEST_F(SettingsChangesTest, AYearAfterAnIssuedHalfYearIsTransitionalAndSixIsNot) {
  issue_run("run-2025-01-2025-06", 2025, 1, 2025, 6);
  import_report("rep-1", 2025, 1, 2025, 12);
  // January to June is issued, so the period starts in July although the report covers the whole
  // year. For a yearly length that is the middle of a block; for six months, below, July starts
  // one.
  EXPECT_EQ(length(12), json::parse(R"({"current":{"from":"2025-07","to":"2025-12"},"transitional":true})"));
  EXPECT_EQ(setting("statements.period"), 12);
  EXPECT_EQ(length(6), json::parse(R"({"current":{"from":"2025-07","to":"2025-12"},"transitional":false})"));
  EXPECT_EQ(setting("statements.period"), 6);
}

TEST_F(SettingsChangesTest, ALengthOtherThanSixRaisesTheRequiredLevelOnce) {
  EXPECT_EQ(length(3), json::parse(R"({"current":null,"transitional":false})"));
  // Stored along with the new length, so that a program which does not know other lengths can tell
  // that it needs an update.
  EXPECT_EQ(setting("workspace.needs.2"), "period_length");
  EXPECT_EQ(periods::workspace_needs(db()).value(), 2u);

  const std::size_t before = actions();
  EXPECT_EQ(length(6), json::parse(R"({"current":null,"transitional":false})"));
  EXPECT_EQ(length(12), json::parse(R"({"current":null,"transitional":false})"));
  // One action for each of the two changes. If the requirement were written again, it would show
  // up in the single operation expected for its row below.
  EXPECT_EQ(actions(), before + 2);
  // Each later change writes the length alone; the requirement stays.
  auto ops = store::read_authored_ops(db(), store::RowRef{"setting", "workspace.needs.2"}, 10);
  EXPECT_EQ(ops.value().size(), 1u);
  EXPECT_EQ(setting("workspace.needs.2"), "period_length");
}

TEST_F(SettingsChangesTest, TheAnswerIsWhatTheCommitLeftAndAFailedCommitLeavesNothing) {
  issue_run("run-2025-01-2025-06", 2025, 1, 2025, 6);
  import_report("rep-1", 2025, 1, 2025, 9);
  {
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      // The fault picks out one action by name, so other commits would still go through while it
      // is in place.
      if (action == "statements.period_length") return store::StoreError::database("disk full", 13);
      return std::nullopt;
    });
    const json failed = length(3);
    EXPECT_EQ(failed, "database error: disk full");
  }
  EXPECT_EQ(setting("statements.period"), "absent");
  // The length and the requirement are written together, so the failed commit must leave neither
  // behind.
  EXPECT_EQ(setting("workspace.needs.2"), "absent");

  // The answer given with the commit is the one that a fresh reading of the workspace gives.
  const json answer = length(3);
  EXPECT_EQ(answer, json::parse(R"({"current":{"from":"2025-07","to":"2025-09"},"transitional":false})"));
  // This call takes the path without a write, so equal answers show that both paths work out the
  // period alike.
  EXPECT_EQ(length(3), answer) << "asked again, with nothing to write";
}

TEST_F(SettingsChangesTest, TheCurrencyIsOneOfTheSeventeenInCapitals) {
  // The comparison is exact: lower case is refused, and so is JPY, a well-formed code that is not
  // among the supported ones.
  for (const char* code : {"eur", "JPY", "EURO", "", "EU"}) EXPECT_EQ(currency(code), "bad_currency") << code;
  EXPECT_EQ(setting("label.currency"), "absent");
}

TEST_F(SettingsChangesTest, TheDefaultIsWrittenDownOnceThenLeftAlone) {
  // EUR already applies by default, yet asking for it stores it. This differs from the period
  // length, where asking for the default writes nothing.
  EXPECT_EQ(currency("EUR"), "EUR");
  EXPECT_EQ(setting("label.currency"), "EUR");
  const std::size_t before = actions();
  EXPECT_EQ(currency("EUR"), "EUR");
  EXPECT_EQ(actions(), before);
}

TEST_F(SettingsChangesTest, ALiveRecordLocksTheCurrency) {
  EXPECT_EQ(currency("USD"), "USD");
  put("ledger_entry", "le-1", "entry", json::object());
  EXPECT_EQ(currency("GBP"), "currency_locked");
  const std::size_t before = actions();
  // Asking for the currency in force changes nothing, so it is answered and not refused, even
  // while locked.
  EXPECT_EQ(currency("USD"), "USD");
  EXPECT_EQ(actions(), before);

  commit({store::RowChange::remove("ledger_entry", "le-1")});
  EXPECT_EQ(currency("GBP"), "GBP") << "deleted records do not lock the currency";
}

TEST_F(SettingsChangesTest, TheDefaultCurrencyIsNotWrittenWhileLocked) {
  put("deal_version", "dv-1", "terms", json::object());
  const std::size_t before = actions();
  // Nothing is stored, so EUR applies by default. Without the lock this call would write it down;
  // here it succeeds and leaves the store untouched.
  EXPECT_EQ(currency("EUR"), "EUR");
  EXPECT_EQ(actions(), before);
  EXPECT_EQ(currency("USD"), "currency_locked");
}

}  // namespace
}  // namespace tallyhand::desk
