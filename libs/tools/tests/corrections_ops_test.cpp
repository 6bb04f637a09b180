// The correction operations through the dispatcher: their input records, refusal codes and
// answers.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/read.hpp"
#include "tool_test_support.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// Checks the correction operations against a single frozen statement run named R, committed before
// each test. `code` gives the refusal code of a call, and `call` gives the answer when it is
// accepted. The refused inputs run first in each table, then the accepted calls follow on the same
// workspace, and the stored correction row is read back to see what was kept.
class CorrectionsOpsTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    const json period = {{"from", {{"year", 2024}, {"month", 1}}}, {"to", {{"year", 2024}, {"month", 6}}}};
    const store::RowChange put = store::RowChange::put("statement_run", "R", {{"run", {{"period", period}}}});
    commit_direct(std::span(&put, 1));
    auto row = store::read_row(db(), "statement_run", "R");
    ASSERT_TRUE(row && *row);
    // The freeze names the row's content, so the put has to be committed and the row read back
    // before this change can be built.
    const store::RowChange freeze = store::RowChange::freeze("statement_run", "R", (*row)->content);
    commit_direct(std::span(&freeze, 1));
  }
};

TEST_F(CorrectionsOpsTest, OpenReadsItsRecordThenAnswersTheId) {
  // The first four rows fail while the record is read: a date as text, a missing date, a null
  // reason and an unknown key. The others are well formed and are refused for what they say.
  const struct {
    std::string input;
    std::string code;
  } cases[] = {
      {R"({"run": "R", "reason": "late report", "opened_on": "2026-01-31"})", "bad_input"},
      {R"({"run": "R", "reason": "late report"})", "bad_input"},
      {R"({"run": "R", "reason": null, "opened_on": [2026, 1, 31]})", "bad_input"},
      {R"({"run": "R", "reason": "x", "opened_on": [2026, 1, 31], "note": 1})", "bad_input"},
      {R"({"run": "nope", "reason": "x", "opened_on": [2026, 1, 31]})", "not_issued"},
      {R"({"run": "imported-1", "reason": "x", "opened_on": [2026, 1, 31]})", "imported_not_correctable"},
      {R"({"run": "R", "reason": "   ", "opened_on": [2026, 1, 31]})", "reason_needed"},
  };
  for (const auto& c : cases) EXPECT_EQ(code("corrections.open", c.input, "ann"), c.code) << c.input;
  // The same input is accepted just below with a user, so the missing user is the only reason for
  // this refusal.
  EXPECT_EQ(code("corrections.open", R"(["R", "x", [2026, 1, 31]])"), "needs_approval");

  auto opened = call("corrections.open", R"(["R", " late report ", [2026, 1, 31]])", "ann");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, (json{{"id", "corr-R-1"}}));
  // While a correction is open, opening again answers its id and ignores the new reason and date,
  // as the row read afterwards shows.
  auto again = call("corrections.open", R"({"run": "R", "reason": "again", "opened_on": [2026, 2, 1]})", "ann");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (json{{"id", "corr-R-1"}}));
  auto row = store::read_row(db(), "correction", "corr-R-1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->groups.at("correction").at("reason"), "late report");
  EXPECT_EQ((*row)->groups.at("correction").at("opened_on"), json::array({2026, 1, 31}));
}

TEST_F(CorrectionsOpsTest, UpdateAndDiscardReadTheirRecords) {
  ASSERT_TRUE(call("corrections.open", R"(["R", "late report", [2026, 1, 31]])", "ann").has_value());
  // A pin must be a whole number that fits 32 unsigned bits: 4294967296 is one too many and is
  // bad_input. A 3 can be read but is answered with bad_pin, and 0 is accepted further down.
  const struct {
    std::string name;
    std::string input;
    std::string code;
  } cases[] = {
      {"corrections.update", R"({"id": "corr-R-1", "pins": {"a": -1}})", "bad_input"},
      {"corrections.update", R"({"id": "corr-R-1", "pins": {"a": 4294967296}})", "bad_input"},
      {"corrections.update", R"({"id": "corr-R-1", "pins": {"a": 1.5}})", "bad_input"},
      {"corrections.update", R"({"id": "corr-R-1", "pins": {"a": "1"}})", "bad_input"},
      {"corrections.update", R"({"id": "corr-R-1", "note": "x"})", "bad_input"},
      {"corrections.update", R"({"id": "corr-R-2"})", "correction_not_open"},
      {"corrections.update", R"({"id": "corr-R-1", "reason": " "})", "reason_needed"},
      {"corrections.update", R"({"id": "corr-R-1", "pins": {"a": 3}})", "bad_pin"},
      {"corrections.discard", R"({})", "bad_input"},
      {"corrections.discard", R"({"id": "corr-R-2"})", "correction_not_open"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.name, c.input, "ann"), c.code) << c.input;

  // Only the id, or null pins: the reason and pins stay.
  auto kept = call("corrections.update", R"({"id": "corr-R-1", "pins": null})", "ann");
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(*kept, (json{{"id", "corr-R-1"}}));
  // The positional form carries id, reason and pins in that order, and replaces both stored values
  // at once.
  auto pinned = call("corrections.update", R"(["corr-R-1", "new reason", {"a": 0}])", "ann");
  ASSERT_TRUE(pinned.has_value()) << pinned.error().message();
  auto row = store::read_row(db(), "correction", "corr-R-1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->groups.at("correction").at("pins"), (json{{"a", 0}}));
  EXPECT_EQ((*row)->groups.at("correction").at("reason"), "new reason");

  // The list takes no notice of its input and, unlike opening a correction, needs no user.
  auto periods = call("statements.periods", "[1, 2]");
  ASSERT_TRUE(periods.has_value());
  ASSERT_EQ(periods->size(), 1u);
  EXPECT_EQ((*periods)[0].at("openCorrection"), (json{{"id", "corr-R-1"}, {"reason", "new reason"}}));

  auto discarded = call("corrections.discard", R"({"id": "corr-R-1"})", "ann");
  ASSERT_TRUE(discarded.has_value());
  EXPECT_EQ(*discarded, (json{{"discarded", true}}));
  // A discarded correction is no longer open, so a second discard is refused like one for an
  // unknown id.
  EXPECT_EQ(code("corrections.discard", R"({"id": "corr-R-1"})", "ann"), "correction_not_open");
}

}  // namespace
}  // namespace tallyhand::tools
