/*
 * These tests put reports, tracks and rules into a test database, run the calls that decide,
 * forget and reopen groups of lines, then compare the refusal, the last action written or the
 * stored rule. A group is named by a distributor and a line key. Deciding it writes a rule whose
 * id is computed from distributor, key and an optional list of reports: a list for a one-off
 * decision, none for a remembered one. Tests look rules up by recomputing that id, so the reports
 * and their order matter in the expected values.
 */
#include "lines/decisions.hpp"

#include <gtest/gtest.h>

#include "lines/tests/grouping_test_support.hpp"
#include "reports/line_keys.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using testing::title_line;

class DecisionsTest : public testing::GroupingDbTest {
 protected:
  // An empty track list stands for leaving the lines out, so `leave_out` is derived from the
  // tracks once they have been moved into the input. A test therefore picks between matching and
  // leaving out by its `tracks` argument alone.
  std::expected<DecideLinesResult, LinesError> decide(std::vector<GroupRef> groups, std::vector<std::string> tracks,
                                                      bool remember) {
    DecideLinesInput input{std::move(groups), std::move(tracks), false, remember};
    input.leave_out = input.tracks.empty();
    return decide_lines(db(), author(), input, loader());
  }

  // Nothing comes back on success, but also for an error that carries no refusal, so a test that
  // expects success should check the result itself or the action written.
  std::optional<LinesRefusal> refusal_of(const std::expected<DecideLinesResult, LinesError>& result) {
    return result ? std::nullopt : result.error().refusal();
  }
};

// Every check comes before the first write, in this order; the first failing one decides.
TEST_F(DecisionsTest, RefusalsComeInTheirOrderAndWriteNothing) {
  const reports::Line album = [] {
    reports::Line line = testing::sale_line();
    line.upc = testing::text("3760000000001");
    line.product = reports::ProductLevel::release;
    return line;
  }();
  add_report("r-1", "Azur", {testing::isrc_line("FRZ1"), album, title_line("", "")});
  const std::string album_key = reports::line_identity_key(album);
  // A line with neither title nor artist still gets a key of the "text:" kind, which the assertion
  // pins down because the once_only cases below depend on it.
  const std::string empty_text = reports::line_identity_key(title_line("", ""));
  ASSERT_TRUE(empty_text.starts_with("text:"));
  const GroupRef isrc{"Azur", "isrc:FRZ1"};

  // Track t-1 does not exist yet either, so this also shows that an empty list of groups is
  // refused before the tracks are looked up.
  EXPECT_EQ(refusal_of(decide({}, {"t-1"}, false)), LinesRefusal::not_found);
  EXPECT_EQ(refusal_of(decide({isrc}, {"t-1"}, false)), LinesRefusal::track_not_found);  // no track row at all
  put_track("t-1", "Nuit", std::nullopt);
  put_track("t-2", "Jour", std::nullopt);
  // Counted after the tracks are put, so that the comparison after the loop measures the refused
  // decisions alone.
  const std::size_t before = actions();
  struct Case {
    std::vector<GroupRef> groups;
    std::vector<std::string> tracks;
    bool remember;
    LinesRefusal refusal;
  };
  // Several cases break two rules at once to fix the order. Tracks t-1 and t-9 on an ISRC group
  // would also be album_only, yet the unknown t-9 is reported first. One ISRC group beside an
  // album group is enough for album_only, and one unknown group refuses the whole decision.
  const std::vector<Case> cases{
      {{isrc}, {"t-1", "t-9"}, false, LinesRefusal::track_not_found},
      {{isrc}, {"t-1", "t-2"}, false, LinesRefusal::album_only},
      {{{"Azur", album_key}, isrc}, {"t-1", "t-2"}, false, LinesRefusal::album_only},
      {{isrc}, {}, true, LinesRefusal::once_only},                       // remembered leave-out of an ISRC
      {{{"Azur", empty_text}}, {}, true, LinesRefusal::once_only},       // of a text that says nothing
      {{{"Azur", empty_text}}, {"t-1"}, true, LinesRefusal::once_only},  // a remembered track on it too
      {{isrc, {"Azur", "isrc:NONE"}}, {"t-1"}, false, LinesRefusal::not_found},
      {{{"Nord", "isrc:FRZ1"}}, {"t-1"}, false, LinesRefusal::not_found},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_of(decide(c.groups, c.tracks, c.remember)), c.refusal) << c.groups.front().key;
  }
  EXPECT_EQ(actions(), before);
  // One track given twice is one distinct track; several on an album group pass.
  EXPECT_TRUE(decide({isrc}, {"t-1", "t-1"}, true));
  EXPECT_EQ(last_action(), "lines.match");
  EXPECT_EQ((*rule_target(track_alias_id("Azur", "isrc:FRZ1", std::nullopt)))["tracks"], json::array({"t-1"}));
  // The distributor is given in lower case and still finds the group added as "Azur".
  EXPECT_TRUE(decide({{"azur", album_key}}, {"t-1", "t-2"}, false));
  EXPECT_EQ(last_action(), "lines.album");
}

TEST_F(DecisionsTest, ARememberedDecisionSettlesTheGroupAndAccumulatesItsReports) {
  put_track("t-1", "Nuit", std::nullopt);
  const reports::Line line = title_line("Bruit", "Inconnu");
  const std::string key = reports::line_identity_key(line);
  add_report("r-1", "Azur", {line, line});
  add_report("r-2", "AZUR", {line});
  add_report("r-3", "Azur", {testing::isrc_line("X")});

  // The text group has two lines in r-1 and one in r-2, whose distributor differs only in
  // capitals; the ISRC group has one in r-3. That makes 2 groups and 4 lines, with one limited
  // rule per group.
  auto result = decide({{"AZUR", key}, {"Azur", "isrc:X"}}, {}, false);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(to_json(*result),
            (json{{"groups", 2},
                  {"lines", 4},
                  {"rules", {track_alias_id("Azur", key, std::vector<std::string>{"r-1", "r-2"}),
                             track_alias_id("Azur", "isrc:X", std::vector<std::string>{"r-3"})}}}));
  EXPECT_EQ(last_action(), "lines.leave_out");
  EXPECT_TRUE(grouped().groups.empty());

  // Once the limited rule is forgotten, a remembered decision settles the group again; deciding
  // again keeps the accumulated made_on.
  scope_.reports.erase(scope_.reports.begin() + 2);
  auto remembered = decide({{"Azur", key}}, {"t-1"}, true);
  EXPECT_EQ(refusal_of(remembered), LinesRefusal::not_found);  // the group is settled, not open
  // The first rule is the text group's. Forgetting it opens the lines of r-1 and r-2 again, which
  // the next decision needs, as a settled group is refused with not_found.
  forget_track_alias(db(), author(), result->rules.front()).value();
  ASSERT_TRUE(decide({{"Azur", key}}, {"t-1"}, true));
  const std::string rule = track_alias_id("Azur", key, std::nullopt);
  EXPECT_EQ((*rule_target(rule))["made_on"], json::array({"r-1", "r-2"}));
  EXPECT_EQ((*rule_target(rule))["distributor"], "Azur");
  ASSERT_TRUE(reopen_lines(db(), author(), rule, "r-2", loader()));
  // r-4's line is settled by the rule already: only the reopened r-2 is in the open group.
  add_report("r-4", "Azur", {line});
  ASSERT_TRUE(decide({{"Azur", key}}, {"t-1"}, true));
  // The report decided now comes first and r-1 is kept from the earlier decision. r-2 is listed
  // once, and r-4 is not added because none of its lines was open.
  EXPECT_EQ((*rule_target(rule))["made_on"], json::array({"r-2", "r-1"}));
  // The remembered decision withdrew r-2 from its ask rule.
  EXPECT_FALSE(rule_target(track_alias_id("Azur", key, std::vector<std::string>{"r-2"})));
}

// A limited rule's id depends on its reports, so taking one away cannot be an edit in place.
// Withdrawing b from {a, b} writes a new row for {a} and deletes the old one; withdrawing it from
// {b} leaves no reports, so that row is just deleted. Together that is 3 changes.
TEST_F(DecisionsTest, WithdrawingReportsReplacesOrDeletesTheLimitedRulesOfTheKey) {
  put_track("t-1", "Nuit", std::nullopt);
  const std::string ab = put_rule("Azur", "text:a", LineDecision::to_tracks({"t-1"}), std::vector<std::string>{"a", "b"});
  const std::string b = put_rule("Azur", "text:a", LineDecision::leave_out(), std::vector<std::string>{"b"});
  put_rule("Azur", "text:a", LineDecision::leave_out());                                   // remembered: left alone
  put_rule("Azur", "text:z", LineDecision::leave_out(), std::vector<std::string>{"b"});    // another key
  put_rule("Azur", "text:a", LineDecision::leave_out(), std::vector<std::string>{"c"});    // shares no report
  auto matcher = load_track_matcher(db());
  ASSERT_TRUE(matcher);
  const std::vector<std::string> reports{"b"};
  const std::vector<store::RowChange> changes = withdraw_reports(matcher->rules, "text:a", reports, "rule-new");
  const std::string a = track_alias_id("Azur", "text:a", std::vector<std::string>{"a"});
  ASSERT_EQ(changes.size(), 3u);
  // Rules come in ascending id; find each change by its row.
  std::map<std::string, const store::RowChange*> by_row;
  // The map points into `changes`, which must stay unmodified while it is used.
  for (const store::RowChange& change : changes) by_row[change.row_id] = &change;
  ASSERT_TRUE(by_row.contains(a) && by_row.contains(ab) && by_row.contains(b));
  // The replacement keeps the decision for t-1; its list of reports is what shrinks.
  EXPECT_EQ(by_row[a]->groups.at("target"),
            build_track_alias("Azur", "text:a", LineDecision::to_tracks({"t-1"}), std::vector<std::string>{"a"}, {},
                              json{{"title", "w"}}));
  EXPECT_EQ(by_row[ab]->kind, store::ChangeKind::delete_);
  EXPECT_EQ(by_row[b]->kind, store::ChangeKind::delete_);
  // The rule being written is left alone.
  EXPECT_EQ(withdraw_reports(matcher->rules, "text:a", reports, b).size(), 2u);
}

TEST_F(DecisionsTest, ForgetAndReopenRefuseWhatIsNotThere) {
  const reports::Line line = title_line("Bruit", "Inconnu");
  const std::string key = reports::line_identity_key(line);
  // This rule is limited to r-9, while the next one has the same key but no limit, so the two get
  // different ids and exist side by side.
  const std::string limited = put_rule("Azur", key, LineDecision::leave_out(), std::vector<std::string>{"r-9"});
  const std::string rule = put_rule("Azur", key, LineDecision::leave_out(), std::nullopt, {"r-1"});
  put("track_alias", "rule-unreadable", "target", json{{"format", 2}, {"decision", "Ask"}});
  add_report("r-1", "Azur", {line});
  add_report("r-2", "Azur", {testing::isrc_line("X")});

  const auto reopen_refusal = [&](const std::string& id, const std::string& report) {
    auto reopened = reopen_lines(db(), author(), id, report, loader());
    return reopened ? std::nullopt : reopened.error().refusal();
  };
  EXPECT_EQ(reopen_refusal("rule-none", "r-1"), LinesRefusal::rule_not_found);
  // The row exists, but reopening refuses this limited rule just as it does a missing one, whereas
  // forgetting accepts it further down.
  EXPECT_EQ(reopen_refusal(limited, "r-1"), LinesRefusal::rule_not_found);
  EXPECT_EQ(reopen_refusal("rule-unreadable", "r-1"), LinesRefusal::rule_not_found);
  EXPECT_EQ(reopen_refusal(rule, "r-2"), LinesRefusal::not_found);  // the rule settles none of r-2's lines

  const auto forget_refusal = [&](const std::string& id) {
    auto forgotten = forget_track_alias(db(), author(), id);
    return forgotten ? std::nullopt : forgotten.error().refusal();
  };
  EXPECT_EQ(forget_refusal("rule-none"), LinesRefusal::rule_not_found);
  EXPECT_EQ(forget_refusal("rule-unreadable"), std::nullopt);  // its content is not read
  EXPECT_EQ(last_action(), "lines.forget");
  EXPECT_EQ(forget_refusal(limited), std::nullopt);
  // The forget just before removed the row, so repeating it is a refusal and not a silent success.
  EXPECT_EQ(forget_refusal(limited), LinesRefusal::rule_not_found);
}

}  // namespace
}  // namespace tallyhand::lines
