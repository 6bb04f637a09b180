// The statement history of a real workspace: the loaders' orders, skips, defaults and errors.
#include "periods/history.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Loads runs, corrections and issued statements from the rows of a workspace database and checks
// what the loaders keep, skip, default or reject. load_runs_and_corrections reads the first two
// and load_issued_statements the third, and the latter can succeed where the former fails. A
// frozen row counts as issued; an unfrozen correction is kept apart as open, while unfrozen runs
// and statements are left out. The builders make well-formed groups, which the tests then change
// by one member or store unfrozen to reach a particular rule.
json month(int year, int number) { return json{{"year", year}, {"month", number}}; }
json period(int year, int from_month, int to_month) {
  return json{{"from", month(year, from_month)}, {"to", month(year, to_month)}};
}

// These members make an adjustment that loads. One with only an id makes its whole correction
// unreadable, as a case further down shows.
json adjustment(const std::string& id) {
  return json{{"id", id},           {"target", {{"account", "a1"}}}, {"of_period", period(2024, 1, 6)},
              {"of_statement", "S1"}, {"of_number", "1"},            {"earned", "5.00"},
              {"deficit", "0"}};
}

json issued_correction(const std::string& run, int number, const std::string& route) {
  // The adjustment's id is derived from the run, so run R1 yields "adj-R1", the id the loading
  // test looks for.
  return json{{"run", run},     {"period", period(2024, 1, 6)}, {"reason", "late report"}, {"route", route},
              {"number", number}, {"adjustments", json::array({adjustment("adj-" + run)})}};
}

// The correction is taken by value, so the caller's copy keeps its number.
json without_number(json correction) {
  correction.erase("number");
  return correction;
}

std::vector<std::string> ids_of(const std::vector<IssuedCorrection>& corrections) {
  std::vector<std::string> out;
  for (const auto& c : corrections) out.push_back(c.id);
  return out;
}

class HistoryTest : public testing::PeriodsDbTest {
 protected:
  // Two issued runs, a run still being written, statements of both runs, one of them replaced
  // by the statement its correction issued, an issued and an open correction.
  void issue_workspace() {
    // The issue day on the run matters: S1 below has none of its own and takes 2024-07-01 from
    // here.
    put_frozen("statement_run", "R1", "run", json{{"period", period(2024, 1, 6)}, {"issued_on", json::array({2024, 7, 1})}});
    put_frozen("statement_run", "R2", "run", json{{"period", period(2024, 7, 12)}, {"issued_on", json::array({2025, 1, 10})}});
    // R3 is not frozen, so it is missing from the loaded runs although it has a period and an
    // issue day.
    put("statement_run", "R3", "run", json{{"period", period(2025, 1, 6)}, {"issued_on", json::array({2025, 7, 1})}});

    put_frozen("statement", "S1", "statement",
               json{{"run", "R1"}, {"account", "a1"}, {"number", "1"}, {"period", period(2024, 1, 6)}});
    put_frozen("statement", "S2", "statement",
               json{{"run", "R1"}, {"account", "a2"}, {"number", "2"}, {"issued_on", json::array({2024, 7, 3})}});
    // S1b gives its own day, version, replaced statement and correction, so it covers the optional
    // members in one row.
    put_frozen("statement", "S1b", "statement",
               json{{"run", "R1"}, {"account", "a1"}, {"number", "1"}, {"version", 2}, {"replaces", "S1"},
                    {"correction", "C1"}, {"issued_on", json::array({2024, 9, 2})}});
    put_frozen("statement", "S3", "statement", json{{"run", "R2"}, {"account", "a1"}, {"number", "3"}, {"chained_from", "S1b"}});
    // This frozen statement belongs to a run that is not frozen. It is loaded, but ends up without
    // an issue day.
    put_frozen("statement", "S9", "statement", json{{"run", "R3"}, {"account", "a1"}, {"number", "9"}});
    // Not frozen, so S10 must not show up among the issued statements even though its run is
    // issued.
    put("statement", "S10", "statement", json{{"run", "R2"}, {"account", "a1"}, {"number", "10"}});

    put_frozen("correction", "C1", "correction", issued_correction("R1", 1, "reissue"));
    // An open correction has no route and no number yet; it has pins instead, which are read back
    // below.
    put("correction", "C2", "correction",
        json{{"run", "R2"}, {"period", period(2024, 7, 12)}, {"reason", "typo"}, {"pins", json{{"royalty", 1}}}});
  }
};

TEST_F(HistoryTest, AnEmptyWorkspaceHasAnEmptyHistory) {
  const auto history = load_runs_and_corrections(db());
  ASSERT_TRUE(history.has_value()) << history.error().message();
  EXPECT_TRUE(history->runs.empty());
  EXPECT_TRUE(history->corrections.empty());
  EXPECT_TRUE(history->open_corrections.empty());
  const auto issued = load_issued_statements(db());
  ASSERT_TRUE(issued.has_value());
  EXPECT_TRUE(issued->statements.empty());
  EXPECT_TRUE(issued->replaced_by.empty());
}

TEST_F(HistoryTest, TheHistoryOfAnIssuedWorkspaceLoadsInOrder) {
  issue_workspace();
  const auto history = load_runs_and_corrections(db());
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->runs.size(), 2u);
  EXPECT_EQ(history->runs.begin()->first, "R1");
  EXPECT_EQ(history->runs.at("R2").period, (base::Period{{2024, 7}, {2024, 12}}));
  // The run keeps its whole JSON group beside the parsed period, so members without a field of
  // their own can still be reached.
  EXPECT_EQ(history->runs.at("R1").group.at("issued_on"), json::array({2024, 7, 1}));

  ASSERT_EQ(history->corrections.size(), 1u);
  const IssuedCorrection& c1 = history->corrections[0];
  EXPECT_EQ(c1.id, "C1");
  EXPECT_EQ(c1.run, "R1");
  EXPECT_EQ(c1.route, CorrectionRoute::reissue);
  ASSERT_EQ(c1.adjustments.size(), 1u);
  EXPECT_EQ(c1.adjustments[0].id, "adj-R1");

  ASSERT_EQ(history->open_corrections.size(), 1u);
  EXPECT_EQ(history->open_corrections[0].id, "C2");
  EXPECT_EQ(history->open_corrections[0].period, (base::Period{{2024, 7}, {2024, 12}}));
  EXPECT_EQ(history->open_corrections[0].pins, (terms::Pins{{"royalty", 1}}));

  const auto issued = load_issued_statements(db());
  ASSERT_TRUE(issued.has_value()) << issued.error().message();
  std::vector<std::string> ids;
  for (const auto& [id, statement] : issued->statements) ids.push_back(id);
  // The order is that of the ids as text, which puts S1b between S1 and S2.
  EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S1b", "S2", "S3", "S9"}));
  EXPECT_EQ(issued->replaced_by, (std::map<std::string, std::vector<std::string>>{{"S1", {"S1b"}}}));
  EXPECT_TRUE(is_replaced(*issued, "S1"));
  EXPECT_FALSE(is_replaced(*issued, "S1b"));

  // Issue days: the statement's own, else its frozen run's; an unfrozen run lends none.
  EXPECT_EQ(issued->statements.at("S1").issued_on, "2024-07-01");
  EXPECT_EQ(issued->statements.at("S2").issued_on, "2024-07-03");
  EXPECT_EQ(issued->statements.at("S1b").issued_on, "2024-09-02");
  // The array [2025, 1, 10] of run R2 becomes a text with month and day padded to two digits.
  EXPECT_EQ(issued->statements.at("S3").issued_on, "2025-01-10");
  EXPECT_EQ(issued->statements.at("S9").issued_on, std::nullopt);
  EXPECT_EQ(issued->statements.at("S1b").version, 2u);
  EXPECT_EQ(issued->statements.at("S1b").correction, "C1");
  EXPECT_EQ(issued->statements.at("S3").chained_from, "S1b");
}

TEST_F(HistoryTest, IssuedCorrectionsComeByRunThenNumberThenId) {
  // The rows are put in neither run, number nor id order, so the expected order below can only
  // come from sorting.
  put_frozen("correction", "c-b", "correction", issued_correction("R2", 1, "reissue"));
  put_frozen("correction", "c-a", "correction", issued_correction("R1", 2, "next_statement"));
  put_frozen("correction", "c-c", "correction", issued_correction("R1", 1, "reissue"));
  put_frozen("correction", "c-d", "correction", issued_correction("R1", 2, "reissue"));
  // With its number removed the correction is read as number 1, not 9, and its empty run sorts
  // before R1.
  put_frozen("correction", "c-e", "correction", without_number(issued_correction("", 9, "reissue")));
  // An open correction needs a period but no run.
  put("correction", "o-2", "correction", json{{"period", period(2024, 1, 6)}});
  put("correction", "o-1", "correction", json{{"run", "R9"}, {"period", period(2024, 1, 6)}, {"route", "other"}});
  // The period is a text where an object is needed, so the row is passed over without an error.
  put("correction", "skip", "correction", json{{"run", "R1"}, {"period", "2024-01"}});
  // This row lacks a period, and that is enough to skip it. With a readable period, the same kind
  // of unknown route on a frozen row would fail the whole load.
  put_frozen("correction", "skip-2", "correction", json{{"run", "R1"}, {"route", "unknown"}});

  const auto history = load_runs_and_corrections(db());
  ASSERT_TRUE(history.has_value()) << history.error().message();
  // The empty run comes first, then R1 with number 1 (c-c) and its two corrections numbered 2,
  // ordered by id (c-a, c-d), and last R2 (c-b).
  EXPECT_EQ(ids_of(history->corrections), (std::vector<std::string>{"c-e", "c-c", "c-a", "c-d", "c-b"}));
  EXPECT_EQ(history->corrections[0].run, "");
  EXPECT_EQ(history->corrections[0].number, 1u);
  ASSERT_EQ(history->open_corrections.size(), 2u);
  EXPECT_EQ(history->open_corrections[0].id, "o-1");
  EXPECT_EQ(history->open_corrections[1].id, "o-2");

  // The result refers to the corrections by pointer and keeps their order, so the history has to
  // stay alive and unchanged while it is used.
  const auto of_r1 = records_matching_key(history->corrections, "R1");
  ASSERT_EQ(of_r1.size(), 3u);
  EXPECT_EQ(of_r1[0]->id, "c-c");
  EXPECT_EQ(of_r1[2]->id, "c-d");
  // The key has to match in full: "R" is the start of R1 and R2 but finds nothing.
  EXPECT_TRUE(records_matching_key(history->corrections, "R").empty());
  EXPECT_TRUE(records_matching_key(history->corrections, "R7").empty());
}

TEST_F(HistoryTest, ARunWithoutAPeriodMakesTheHistoryUnreadable) {
  issue_workspace();
  // A frozen run must have a period. Unlike a correction without one, which is skipped, this row
  // fails the load and hides the good runs as well.
  put_frozen("statement_run", "R0", "run", json{{"issued_on", json::array({2024, 7, 1})}});
  const auto history = load_runs_and_corrections(db());
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().kind(), PeriodsError::Kind::unreadable_row);
  EXPECT_EQ(history.error().message(), "row R0 of statement_run cannot be read");
  // The issued statements do not need the run's period, so they still load.
  EXPECT_TRUE(load_issued_statements(db()).has_value());
}

// A frozen correction row cannot be deleted, so each case gets a workspace of its own.
struct UnreadableCorrection {
  std::string id;
  json group;
};

// HistoryTest brings the database and the issued rows but takes no parameter, so the parameter
// interface is added as a second base.
class UnreadableCorrectionTest : public HistoryTest, public ::testing::WithParamInterface<UnreadableCorrection> {};

TEST_P(UnreadableCorrectionTest, FailsTheLoadNamingTheRow) {
  // The bad row is put beside a full set of good ones, to show that a single unreadable correction
  // is enough to fail the load.
  issue_workspace();
  put_frozen("correction", GetParam().id, "correction", GetParam().group);
  const auto history = load_runs_and_corrections(db());
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().kind(), PeriodsError::Kind::unreadable_row);
  EXPECT_EQ(history.error().message(), "row " + GetParam().id + " of correction cannot be read");
}

// The member is replaced if it exists and added if not; the value is a copy, so the group built by
// the caller is not shared between cases.
json with_member(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

// Route names must match exactly: a capital letter or a space in place of the underscore is as bad
// as no route. One broken adjustment rejects its correction even when the one before it is fine,
// and so does a list that is not an array.
INSTANTIATE_TEST_SUITE_P(
    IssuedCorrections, UnreadableCorrectionTest,
    ::testing::Values(
        UnreadableCorrection{"bad-route", issued_correction("R1", 1, "Reissue")},
        UnreadableCorrection{"other-route", issued_correction("R1", 1, "next statement")},
        UnreadableCorrection{"no-route", [] {
                               // The lambda is called on the spot because erasing a member takes
                               // statements, while the list of cases accepts only expressions.
                               json c = issued_correction("R1", 1, "reissue");
                               c.erase("route");
                               return c;
                             }()},
        UnreadableCorrection{"bad-adjustment",
                             with_member(issued_correction("R1", 1, "next_statement"), "adjustments",
                                         json::array({adjustment("adj-1"), json{{"id", "adj-2"}}}))},
        UnreadableCorrection{"adjustments-not-a-list",
                             with_member(issued_correction("R1", 1, "next_statement"), "adjustments", "adj-1")}),
    [](const ::testing::TestParamInfo<UnreadableCorrection>& info) {
      std::string name;
      // GoogleTest does not accept a hyphen in a test name, so "bad-route" becomes "bad_route".
      // The ids must still differ after this change, since names have to be unique.
      for (char c : info.param.id) name += c == '-' ? '_' : c;
      return name;
    });

TEST_F(HistoryTest, AnOpenCorrectionIsReadWhateverItsRoute) {
  // The same misspelt route fails the load on a frozen row. Here the row is open, so the route is
  // not held against it.
  put("correction", "open", "correction", issued_correction("R1", 1, "Reissue"));
  const auto history = load_runs_and_corrections(db());
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->open_corrections.size(), 1u);
  EXPECT_EQ(history->open_corrections[0].id, "open");
  EXPECT_TRUE(history->corrections.empty());
}

TEST_F(HistoryTest, ReplacingStatementsAreListedInIdOrder) {
  // S3 is put before S2 so that the expected order shows sorting by id and not by insertion. S4 is
  // not frozen and does not count as a replacement.
  put_frozen("statement", "S3", "statement", json{{"replaces", "S1"}});
  put_frozen("statement", "S2", "statement", json{{"replaces", "S1"}});
  put("statement", "S4", "statement", json{{"replaces", "S1"}});
  const auto issued = load_issued_statements(db());
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->replaced_by.at("S1"), (std::vector<std::string>{"S2", "S3"}));
  // S1 has no row of its own. It can still be a key in replaced_by, so code that follows that map
  // must not expect to find the statement.
  EXPECT_FALSE(issued->statements.contains("S1"));
}

TEST_F(HistoryTest, ImportedStatementsAreRecognised) {
  put_frozen("statement", "past-1", "statement", json{{"imported", true}});
  put("statement", "past-2", "statement", json{{"imported", true}});
  put_frozen("statement", "past-3", "statement", json{{"imported", "true"}});
  // No such row exists: an id that starts with "imported" is enough. "import" is too short to
  // match and falls through to the row lookup.
  EXPECT_TRUE(is_imported_statement(db(), "imported").value());
  EXPECT_TRUE(is_imported_statement(db(), "imported-2019-a1").value());
  EXPECT_FALSE(is_imported_statement(db(), "import").value());
  EXPECT_TRUE(is_imported_statement(db(), "past-1").value());
  // For other ids the row has to be frozen and hold the boolean true, so the draft past-2 and the
  // text "true" in past-3 both answer no.
  EXPECT_FALSE(is_imported_statement(db(), "past-2").value());
  EXPECT_FALSE(is_imported_statement(db(), "past-3").value());
  // A missing row is a plain no, not an error.
  EXPECT_FALSE(is_imported_statement(db(), "nowhere").value());

  // The check on a single row looks only at its content, so the unfrozen past-2 is imported here
  // although the lookup by id says no.
  EXPECT_EQ(statement_row_imported(row("statement", "past-2")), true);
  EXPECT_EQ(statement_row_imported(row("statement", "past-3")), false);
  // A row without a statement group gives no answer at all, which callers must keep apart from
  // false.
  EXPECT_EQ(statement_row_imported(store::RowView{}), std::nullopt);
}

}  // namespace
}  // namespace tallyhand::periods
