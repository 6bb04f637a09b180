/*
 * Checks how stored alias rules are loaded, given a standing and turned into decisions that the
 * track index can answer. Rules are written as track_alias rows through rule_change, then
 * load_track_matcher sorts them into rules and unreadable rows and collects the disputed pairs of
 * report and line. A rule applies, is void when a track it names is gone, or is disputed when
 * replication left a competing decision. The last fixture uses two devices to produce such
 * conflicts.
 */
#include "lines/track_matcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lines/tests/lines_test_support.hpp"
#include "lines/track_alias.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using periods::LinePair;

using Reports = std::optional<std::vector<std::string>>;

// Keeps "no reports" apart from an empty list. The span points into the argument, which must
// outlive it.
std::optional<std::span<const std::string>> span_of(const Reports& reports) {
  if (!reports) return std::nullopt;
  return std::span<const std::string>(*reports);
}

// The words default to a fixed title, so two targets differ in them only where a test passes its
// own.
json target_of(const std::string& distributor, const std::string& line, const LineDecision& decision,
               const Reports& reports, const json& words = json{{"title", "Nuit"}}) {
  return build_track_alias(distributor, line, decision, span_of(reports), {}, words);
}

store::RowChange rule_change(const std::string& id, const json& target) {
  return store::RowChange::put("track_alias", id, {{"target", target}});
}

class TrackMatcherTest : public testing::LinesDbTest {
 protected:
  // Puts the rule under its own id and answers the id.
  std::string put_rule(const std::string& distributor, const std::string& line, const LineDecision& decision,
                       const Reports& reports = std::nullopt) {
    // The id is computed from the same distributor, line and reports as the target, so putting a
    // rule again with another decision replaces the row.
    const std::string id = track_alias_id(distributor, line, span_of(reports));
    commit({rule_change(id, target_of(distributor, line, decision, reports))});
    return id;
  }

  TrackMatcher loaded() {
    auto matcher = load_track_matcher(db());
    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // here and the test goes on with an empty matcher.
    EXPECT_TRUE(matcher) << matcher.error().message();
    return matcher.value_or(TrackMatcher{});
  }

  // The pointer leads into the matcher's own rules, so the caller must keep the matcher in a
  // variable while using it.
  const AliasRule* rule(const TrackMatcher& matcher, const std::string& id) {
    for (const AliasRule& rule : matcher.rules) {
      if (rule.id == id) return &rule;
    }
    ADD_FAILURE() << "no rule " << id;
    return nullptr;
  }
};

TEST_F(TrackMatcherTest, WithoutTrackRowsEveryTracksRuleIsVoid) {
  // No track row exists in this test, so t-1 is not live and the rule is void. The other two rules
  // name no track and are unaffected.
  const std::string to_track = put_rule("D", "isrc:A", LineDecision::to_tracks({"t-1"}));
  const std::string left_out = put_rule("D", "isrc:B", LineDecision::leave_out());
  const std::string ask = put_rule("D", "isrc:C", LineDecision::ask(), std::vector<std::string>{"r-1"});
  const TrackMatcher matcher = loaded();
  ASSERT_EQ(matcher.rules.size(), 3u);
  EXPECT_EQ(rule(matcher, to_track)->standing, RuleStanding::void_);
  EXPECT_EQ(rule(matcher, left_out)->standing, RuleStanding::applies);
  EXPECT_EQ(rule(matcher, ask)->standing, RuleStanding::applies);
  EXPECT_EQ(rule(matcher, left_out)->words, (json{{"title", "Nuit"}}));
}

TEST_F(TrackMatcherTest, ARuleNamingARemovedTrackIsVoidAndStaysListed) {
  put_track("t-1", "Un", "FRZ032600001");
  put_track("t-2", "Deux", "FRZ032600002");
  const std::string id = put_rule("D", "album:a|b|c|d", LineDecision::to_tracks({"t-1", "t-2"}));
  EXPECT_EQ(loaded().rules.at(0).standing, RuleStanding::applies);
  // One missing track of two is enough to make the whole rule void; it is not reduced to the
  // remaining t-1.
  commit({store::RowChange::remove("track", "t-2")});
  const TrackMatcher matcher = loaded();
  EXPECT_EQ(rule(matcher, id)->standing, RuleStanding::void_);
  // The void rule is still passed on to the index, but marked as not standing.
  EXPECT_FALSE(alias_decisions(matcher).decisions.at(0).stands);
}

TEST_F(TrackMatcherTest, SkipsRowsOfAnotherFormatAndSetsAsideTargetsThatDoNotRead) {
  json target = target_of("D", "isrc:A", LineDecision::leave_out(), std::nullopt);
  // The format must be the integer 2. The JSON library compares 2 and 2.0 as equal, so the
  // number's type has to be checked as well.
  for (const json& format : {json(1), json("2"), json(2.0)}) {
    target["format"] = format;
    // dump keeps the quotes of "2" and the fraction of 2.0, so each of the three rows gets its own
    // id.
    commit({rule_change("rule-format-" + format.dump(), target)});
  }
  target.erase("format");
  commit({rule_change("rule-no-format", target)});
  // With the right format the row is no longer skipped, so the capital in the decision makes it
  // unreadable instead.
  target["format"] = 2;
  target["decision"] = "Ask";
  commit({rule_change("rule-unreadable", target)});
  commit({rule_change("rule-deleted", target_of("D", "isrc:Z", LineDecision::leave_out(), std::nullopt))});
  commit({store::RowChange::remove("track_alias", "rule-deleted")});

  const TrackMatcher matcher = loaded();
  EXPECT_TRUE(matcher.rules.empty());
  ASSERT_EQ(matcher.unreadable.size(), 1u);
  EXPECT_EQ(matcher.unreadable[0].id, "rule-unreadable");
  // The raw target is kept as stored. This compares with target in its last state, so target must
  // not change after that commit.
  EXPECT_EQ(matcher.unreadable[0].raw, target);
}

TEST_F(TrackMatcherTest, DisagreeingReportRulesDisputeOnlyTheReportsTheyShare) {
  put_track("t-1", "Un", "FRZ032600001");
  put_track("t-2", "Deux", "FRZ032600002");
  // The two rules overlap in report b alone and send the same line to different tracks.
  const std::string first = put_rule("D", "isrc:A", LineDecision::to_tracks({"t-1"}), std::vector<std::string>{"a", "b"});
  const std::string second = put_rule("D", "isrc:A", LineDecision::to_tracks({"t-2"}), std::vector<std::string>{"b", "c"});
  put_rule("D", "isrc:B", LineDecision::leave_out(), std::vector<std::string>{"a"});
  put_rule("E", "isrc:B", LineDecision::leave_out(), std::vector<std::string>{"a"});  // agrees: no dispute
  put_rule("D", "isrc:C", LineDecision::to_tracks({"t-1"}));
  put_rule("E", "isrc:C", LineDecision::to_tracks({"t-2"}));  // remembered rules never dispute

  const TrackMatcher matcher = loaded();
  EXPECT_EQ(rule(matcher, first)->standing, RuleStanding::applies);
  EXPECT_EQ(rule(matcher, second)->standing, RuleStanding::applies);
  // A dispute belongs to a pair of report and line and not to the rules, which both still apply
  // above.
  EXPECT_EQ(matcher.disputed, (std::set<LinePair>{{"b", "isrc:A"}}));

  auto index = load_track_index(db());
  ASSERT_TRUE(index);
  // Reports a and c are each named by one rule and keep its decision; b is named by both and falls
  // back to ask.
  EXPECT_EQ(*index->decision_by_report_line("a", "isrc:A"), LineDecision::to_tracks({"t-1"}));
  EXPECT_EQ(*index->decision_by_report_line("b", "isrc:A"), LineDecision::ask());
  EXPECT_EQ(*index->decision_by_report_line("c", "isrc:A"), LineDecision::to_tracks({"t-2"}));
}

TEST(RuleNamesMissingTrack, HoldsForAnyIdNotLive) {
  const std::set<std::string, std::less<>> live{"t-1", "t-2"};
  EXPECT_FALSE(rule_names_missing_track(std::vector<std::string>{"t-2", "t-1"}, live));
  EXPECT_TRUE(rule_names_missing_track(std::vector<std::string>{"t-1", "t-3"}, live));
  // With no live tracks, any id that a rule names is missing.
  EXPECT_TRUE(rule_names_missing_track(std::vector<std::string>{"t-1"}, {}));
}

TEST(CompetingDecisions, KeepsTheLosersThatDecideOtherwise) {
  // Distributor and line are left unset because the comparison looks only at the decision and the
  // reports.
  AliasRule rule;
  rule.decision = LineDecision::to_tracks({"t-1", "t-2"});
  rule.reports = std::vector<std::string>{"a", "b"};
  const Reports ab = rule.reports;
  const std::vector<json> losers{
      target_of("Other name", "other:key", rule.decision, ab, json{{"more", 1}}),  // says the same
      target_of("D", "k", LineDecision::to_tracks({"t-2", "t-1"}), ab),            // another order
      target_of("D", "k", rule.decision, std::vector<std::string>{"b", "a"}),      // other reports
      target_of("D", "k", LineDecision::leave_out(), ab),                          // another decision
      target_of("D", "k", rule.decision, std::nullopt),                            // no reports
      json{{"decision", "tracks"}},                                                // not an alias
  };
  const auto competing = competing_decisions(rule, losers);
  // Of six losers, the first says the same and the last cannot be read, so four remain, in the
  // order they were given.
  ASSERT_EQ(competing.size(), 4u);
  EXPECT_EQ(competing[0].decision.tracks, (std::vector<std::string>{"t-2", "t-1"}));
  EXPECT_EQ(competing[1].reports, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(competing[2].decision, LineDecision::leave_out());
  EXPECT_EQ(competing[3].reports, std::nullopt);
}

// Two computers decide differently on one rule before they hear from each other; applying the
// other's op records the conflict, and the rule is disputed on both.
class DisputedRuleTest : public store::testing::TwoDevicesTest {
 protected:
  // Both devices push before either pulls. In a single loop the first device would pull too early
  // and miss what the second pushes after it.
  void settle() {
    for (store::testing::TestDevice* device : {&a(), &b()}) relay().push(*device);
    for (store::testing::TestDevice* device : {&a(), &b()}) relay().pull_all(*device);
  }
};

TEST_F(DisputedRuleTest, AReplicationConflictOnTheDecisionMakesTheRuleDisputed) {
  const Reports reports = std::vector<std::string>{"r-1", "r-2"};
  // The ids do not depend on the decision, so the later, differing writes of both devices meet on
  // the same rows.
  const std::string limited = track_alias_id("Dist", "isrc:X", span_of(reports));
  const std::string remembered = track_alias_id("Dist", "isrc:Y", std::nullopt);
  const std::string same = track_alias_id("Dist", "isrc:Z", std::nullopt);
  // The first device creates the tracks and rules and settles, so both start from the same state.
  // Without the track rows the rules that name tracks would be void instead of disputed.
  a().must_commit({store::RowChange::put("track", "t-1", {{"codes", json{{"isrc", "X1"}}}}),
                   store::RowChange::put("track", "t-2", {{"codes", json{{"isrc", "X2"}}}}),
                   rule_change(limited, target_of("Dist", "isrc:X", LineDecision::to_tracks({"t-1"}), reports)),
                   rule_change(remembered, target_of("Dist", "isrc:Y", LineDecision::to_tracks({"t-1"}), std::nullopt)),
                   rule_change(same, target_of("Dist", "isrc:Z", LineDecision::leave_out(), std::nullopt))});
  settle();

  // No settle happens between these commits and those of the other device, so neither knows of the
  // other's write and the next exchange finds a conflict.
  a().must_commit({rule_change(limited, target_of("Dist", "isrc:X", LineDecision::to_tracks({"t-2"}), reports)),
                   rule_change(remembered, target_of("Dist", "isrc:Y", LineDecision::leave_out(), std::nullopt)),
                   rule_change(same, target_of("Dist", "isrc:Z", LineDecision::leave_out(), std::nullopt,
                                               json{{"title", "A"}}))});
  b().must_commit({rule_change(limited, target_of("Dist", "isrc:X", LineDecision::leave_out(), reports)),
                   rule_change(remembered, target_of("Dist", "isrc:Y", LineDecision::to_tracks({"t-2"}), std::nullopt)),
                   rule_change(same, target_of("Dist", "isrc:Z", LineDecision::leave_out(), std::nullopt,
                                               json{{"title", "B"}}))});
  settle();

  // Both devices must reach the same standings, whichever of the two writes won.
  for (store::testing::TestDevice* device : {&a(), &b()}) {
    ASSERT_EQ(store::testing::conflicts_of(device->db(), "track_alias", limited).size(), 1u);
    auto matcher = load_track_matcher(device->db());
    ASSERT_TRUE(matcher) << matcher.error().message();
    std::map<std::string, RuleStanding> standings;
    for (const AliasRule& rule : matcher->rules) standings[rule.id] = rule.standing;
    EXPECT_EQ(standings[limited], RuleStanding::disputed);
    EXPECT_EQ(standings[remembered], RuleStanding::disputed);
    EXPECT_EQ(standings[same], RuleStanding::applies);  // the loser differs only in its words
    // The limited rule disputes the line in each of its reports. The remembered rule is disputed
    // too, but it has no reports and adds no pair.
    EXPECT_EQ(matcher->disputed, (std::set<LinePair>{{"r-1", "isrc:X"}, {"r-2", "isrc:X"}}));

    auto index = load_track_index(device->db());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index->decision_by_report_line("r-1", "isrc:X"), LineDecision::ask());
    EXPECT_EQ(*index->decision_by_report_line("r-2", "isrc:X"), LineDecision::ask());
    // A disputed remembered rule gives no decision at all, while a disputed limited one answers
    // ask. The lookup uses "dist", the normalised form of "Dist".
    EXPECT_EQ(index->decision_by_distributor_line("dist", "isrc:Y"), nullptr);
    EXPECT_EQ(*index->decision_by_distributor_line("dist", "isrc:Z"), LineDecision::leave_out());
  }
}

}  // namespace
}  // namespace tallyhand::lines
