// The set-up checklist of a workspace.
#include "pulse/onboarding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pulse/tests/pulse_test_support.hpp"

namespace tallyhand::pulse {
namespace {

using nlohmann::json;

class OnboardingTest : public testing::PulseDbTest {
 protected:
  // The failure is recorded without stopping the test, and a JSON null is returned so that an
  // error result is never dereferenced.
  json status() {
    auto answer = onboarding_status(db());
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  // Suggestions are written to the derived stream, several groups at once; the decisions on them
  // are added separately through put().
  void suggestion(std::string_view id, store::Groups groups) {
    commit({store::RowChange::put("suggestion", std::string(id), std::move(groups))}, store::Stream::derived);
  }
};

// Compares the exact text, which also fixes that unset values appear as null instead of being left
// out. The keys are in alphabetical order because nlohmann's json sorts them.
TEST_F(OnboardingTest, ANewWorkspaceHasEverythingStillToDo) {
  EXPECT_EQ(status().dump(),
            R"({"balances":false,"contracts":{"approved":0,"found":0,"reviewed":0},"country":null,)"
            R"("distributors":0,"importedStatements":0,"mailbox":false,"mailboxes":0,"nextDue":null,)"
            R"("reconciliation":false})");
}

TEST_F(OnboardingTest, CountsWhatTheWorkspaceHolds) {
  // Two mailboxes are written and one is removed, so the count of 1 shows that removed rows are
  // not counted.
  put("mailbox", "mb1", "identity", json{{"address", "a@example.org"}});
  put("mailbox", "mb2", "identity", json{{"address", "b@example.org"}});
  commit({store::RowChange::remove("mailbox", "mb2")});
  // Contract-terms suggestions: the proposal's kind wins when it is a text.
  suggestion("s1", {{"proposal", json{{"kind", "contract_terms"}}}});
  // s1 to s3 are the three found. Just s2 counts as reviewed: s1 has no decision and the decision
  // on s3 is still "open". s4 has another kind, and the kind of s5 is no text.
  suggestion("s2", {{"proposal", json{{"kind", "contract_terms"}}}});
  put("suggestion", "s2", "decision", json{{"status", "dismissed"}});
  suggestion("s3", {{"proposal", json{{"kind", "contract_terms"}}}});
  put("suggestion", "s3", "decision", json{{"status", "open"}});
  suggestion("s4", {{"proposal", json{{"kind", "invoice"}}}});
  suggestion("s5", {{"proposal", json{{"kind", 7}}}});
  // Of the two deal versions the frozen one counts as approved; dv2 is written with put() and
  // stays out.
  put_frozen("deal_version", "dv1", "terms", json{{"deal", "d1"}});
  put("deal_version", "dv2", "terms", json{{"deal", "d2"}});
  // Two frozen reports name the same distributor and count once. The third report names another
  // one but is not frozen, so the total stays 1.
  put_frozen("report", "r1", "import", json{{"distributor", "Believe"}});
  put_frozen("report", "r2", "import", json{{"distributor", "Believe"}});
  put("report", "r3", "import", json{{"distributor", "IDOL"}});
  put_frozen("statement", "st1", "statement", json{{"imported", true}});
  put_frozen("statement", "st2", "statement", json{{"imported", false}});
  // A country that is no text reads as null in the checklist and does not make it fail.
  put_setting("label.country", 33);
  put_setting("statements.next_due", "2026-06-30");
  // An empty result is enough: the row's presence sets "reconciliation".
  put("reconciliation", "rc1", "result", json::object());

  const json checklist = status();
  EXPECT_EQ(checklist["mailboxes"], 1);
  EXPECT_EQ(checklist["mailbox"], true);
  EXPECT_EQ(checklist["contracts"], json::parse(R"({"approved":1,"found":3,"reviewed":1})"));
  EXPECT_EQ(checklist["distributors"], 1);
  EXPECT_EQ(checklist["importedStatements"], 1);
  // No ledger entry is written in this test, so this true does not come from an opening balance.
  EXPECT_EQ(checklist["balances"], true);
  EXPECT_EQ(checklist["country"], nullptr);
  EXPECT_EQ(checklist["nextDue"], "2026-06-30");
  EXPECT_EQ(checklist["reconciliation"], true);
}

// An advance is not a balance, and the entry l2, which cannot be read, neither counts nor makes
// the checklist fail. The check before l3 is written shows that l3 is what turns the value to
// true.
TEST_F(OnboardingTest, AnOpeningBalanceCountsAsBalancesOtherEntriesDoNot) {
  book("l1", "a1", "advance", "100.00", 2025, 1);
  put("ledger_entry", "l2", "entry", json{{"kind", "opening_unrecouped"}});  // does not read
  EXPECT_EQ(status()["balances"], false);
  book("l3", "a1", "opening_unrecouped", "40.00", 2025, 1);
  put_setting("label.country", "FR");
  const json checklist = status();
  EXPECT_EQ(checklist["balances"], true);
  EXPECT_EQ(checklist["importedStatements"], 0);
  EXPECT_EQ(checklist["country"], "FR");
}

}  // namespace
}  // namespace tallyhand::pulse
