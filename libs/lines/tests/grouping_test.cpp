#include "lines/grouping.hpp"

#include <gtest/gtest.h>

#include "lines/tests/grouping_test_support.hpp"
#include "reports/line_keys.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using testing::title_line;
using testing::with_month;
using testing::with_net;

class GroupingTest : public testing::GroupingDbTest {};

TEST_F(GroupingTest, WithoutReportsEveryMapIsEmptyButTheCorrectionsAndThePeriodAreFilled) {
  issue_run("run-1", {2025, 7}, {2025, 12});
  open_correction("cor-1", "run-1", {2025, 7}, {2025, 12});
  open_correction("cor-2", "run-unknown", {2025, 1}, {2025, 6});  // its run was never issued
  put_rule("D", "isrc:X", LineDecision::leave_out());
  const base::Period period{{2026, 1}, {2026, 6}};
  scope_.current_period = period;
  const LineGrouping grouping = grouped();
  EXPECT_TRUE(grouping.groups.empty() && grouping.decided.empty() && grouping.overridden.empty() &&
              grouping.taken.empty() && grouping.left_out.empty());
  EXPECT_EQ(grouping.correcting, (std::vector<CorrectionInProgress>{{"run-1", {{2025, 7}, {2025, 12}}}}));
  EXPECT_EQ(grouping.matcher.rules.size(), 1u);
  EXPECT_EQ(grouping.period, period);
}

TEST_F(GroupingTest, UnmatchedLinesOfDistributorsThatNormaliseAlikeShareOneGroup) {
  reports::Line fee = testing::isrc_line("FRZ1", 9);
  fee.kind = reports::LineKind::fee;
  reports::Line first = testing::isrc_line("FRZ1", 4);
  first.release_title = testing::text("Album");
  reports::Line second = with_net(testing::isrc_line("FRZ1", 3), "1.25");
  second.catalogue_no = testing::text("CAT-1");
  add_report("r-b", "Disques Été", {first, fee, testing::isrc_line("FRZ1", 4)});
  add_report("r-a", "DISQUES ETE", {second});
  add_report("r-s", "Disques Été", {testing::isrc_line("FRZ1", 5)}, /*supplementary=*/true);

  const LineGrouping grouping = grouped();
  ASSERT_EQ(grouping.groups.size(), 1u);
  const auto& [key, group] = *grouping.groups.begin();
  EXPECT_EQ(key, (GroupKey{"disquesete", "isrc:FRZ1"}));
  EXPECT_EQ(group.distributor, "Disques Été");  // the report met first
  EXPECT_EQ(group.key, "isrc:FRZ1");
  EXPECT_EQ(group.lines, 3u);
  EXPECT_EQ(group.totals.at("EUR"), *base::Decimal::parse("2.25"));
  EXPECT_EQ(group.reports.at("r-b"), (GroupReport{"Report r-b", {4, 4}}));  // repeats kept
  EXPECT_EQ(group.reports.at("r-a"), (GroupReport{"Report r-a", {3}}));
  EXPECT_FALSE(group.reports.contains("r-s"));
  EXPECT_EQ(group.releases, (std::set<std::string, std::less<>>{"Album", "CAT-1"}));
  EXPECT_EQ(group.words["isrc"], "FRZ1");
  EXPECT_EQ(group.words["release"], "Album");
  EXPECT_TRUE(group.words["catalogueNo"].is_null());
  EXPECT_EQ(group.blocking, 0u);  // no period given
}

// A line matched by code lands in `overridden` only under a rule that contradicts the match, and
// only when its report has rules at all.
TEST_F(GroupingTest, CodeMatchesUnderContradictingRulesAreOverridden) {
  put_track("t-1", "Nuit", "FRZ1");
  put_track("t-2", "Jour", "FRZ2");
  put_track("t-3", "Soir", "FRZ3");
  const std::string leave = put_rule("Azur", "isrc:FRZ1", LineDecision::leave_out());
  put_rule("Azur", "isrc:FRZ2", LineDecision::to_tracks({"t-2"}));      // names the matched track
  put_rule("Azur", "isrc:FRZ3", LineDecision::ask(), std::vector<std::string>{"r-1"});
  const std::string other = put_rule("Azur", "isrc:FRZ3", LineDecision::to_tracks({"t-1"}));
  add_report("r-1", "Azur", {testing::isrc_line("FRZ1"), testing::isrc_line("FRZ2"), testing::isrc_line("FRZ3")});
  add_report("r-2", "Nord", {testing::isrc_line("FRZ1")});  // no rules: not looked at further

  const LineGrouping grouping = grouped();
  EXPECT_TRUE(grouping.groups.empty());
  ASSERT_EQ(grouping.overridden.size(), 1u);  // the ask rule limited to r-1 wins over `other`
  EXPECT_EQ(grouping.overridden.at(leave).at("t-1").lines, 1u);
  EXPECT_FALSE(grouping.overridden.contains(other));
}

TEST_F(GroupingTest, RemememberedLeaveOutsAreDecidedTakenFromOtherReportsAndLeftOutOfTheOpenPeriod) {
  const reports::Line line = title_line("Bruit", "Inconnu");
  const std::string key = reports::line_identity_key(line);
  const std::string rule = put_rule("Azur", key, LineDecision::leave_out(), std::nullopt, {"r-1"});
  add_report("r-1", "Azur", {with_month(line, 2026, 2)});
  add_report("r-2", "azur", {with_month(line, 2026, 3), with_month(line, 2026, 8)});
  scope_.current_period = base::Period{{2026, 1}, {2026, 6}};

  const LineGrouping grouping = grouped();
  EXPECT_EQ(grouping.decided.at(rule).lines, 3u);
  EXPECT_EQ(grouping.decided.at(rule).blocking, 2u);
  const LineGroup& taken = grouping.taken.at({rule, "r-2"});
  EXPECT_EQ(taken.lines, 2u);
  EXPECT_EQ(taken.blocking, 1u);
  EXPECT_FALSE(grouping.taken.contains({rule, "r-1"}));  // made on r-1
  const LineGroup& left_out = grouping.left_out.at({"azur", key});
  EXPECT_EQ(left_out.lines, 2u);  // the August line lies outside the period
  EXPECT_EQ(left_out.blocking, 2u);
  EXPECT_EQ(left_out.blocking_totals.at("EUR"), *base::Decimal::parse("1.00"));
}

TEST_F(GroupingTest, ClosedMonthsAreIgnoredUnlessACorrectionCoversThem) {
  issue_run("run-1", {2025, 7}, {2025, 12});
  open_correction("cor-1", "run-1", {2025, 10}, {2025, 12});
  add_report("r-1", "Azur", {with_month(testing::isrc_line("A"), 2025, 9), with_month(testing::isrc_line("A"), 2025, 11),
                             with_month(testing::isrc_line("A"), 2026, 2)});
  scope_.closed = base::YearMonthParts{2025, 12};

  const auto at = [&](std::optional<base::Period> period) {
    scope_.current_period = period;
    const LineGrouping grouping = grouped();
    return grouping.groups.at({"azur", "isrc:A"});
  };
  const LineGroup open = at(base::Period{{2026, 1}, {2026, 6}});
  EXPECT_EQ(open.lines, 2u);  // September is closed and no correction covers it
  EXPECT_EQ(open.correcting, 1u);
  EXPECT_EQ(open.blocking, 1u);
  EXPECT_EQ(open.months, (std::set<base::YearMonthParts>{{2025, 11}, {2026, 2}}));
  // A period that does not end after the closed month is not open: nothing blocks.
  EXPECT_EQ(at(base::Period{{2025, 7}, {2025, 12}}).blocking, 0u);
  EXPECT_EQ(at(std::nullopt).blocking, 0u);
}

// A report that arrived after its months were issued is offered for matching there, counted as
// late: its sales must reach a track before a correction can take them in. A report the issued
// run took in keeps its closed months closed.
TEST_F(GroupingTest, LinesOfAReportThatArrivedAfterItsPeriodWasIssuedAreOfferedAsLate) {
  issue_run("run-q3", {2017, 7}, {2017, 9});
  add_report("r-q3", "Azur", {with_month(title_line("Aube", "Ana"), 2017, 8)});
  ReportInForce& late = add_report("r-late", "Orchard", {with_month(title_line("Brume", "Ana"), 2017, 9),
                                                           with_month(title_line("Brume", "Ana"), 2017, 10)});
  late.issued_without = {base::Period{{2017, 7}, {2017, 9}}};
  scope_.closed = base::YearMonthParts{2017, 9};
  scope_.current_period = base::Period{{2017, 10}, {2017, 12}};

  const LineGrouping grouping = grouped();
  ASSERT_EQ(grouping.groups.size(), 1u);
  const LineGroup& group = grouping.groups.begin()->second;
  EXPECT_EQ(group.distributor, "Orchard");
  EXPECT_EQ(group.lines, 2u);
  EXPECT_EQ(group.late, 1u);
  EXPECT_EQ(group.blocking, 1u);
  EXPECT_EQ(group.correcting, 0u);
}

TEST_F(GroupingTest, AReportLimitedRuleWinsOverTheRememberedOneUnlessItsPairIsDisputed) {
  const reports::Line line = title_line("Bruit", "Inconnu");
  const std::string key = reports::line_identity_key(line);
  const std::string global = put_rule("Azur", key, LineDecision::leave_out(), std::nullopt, {"r-1"});
  const std::string scoped = put_rule("Azur", key, LineDecision::leave_out(), std::vector<std::string>{"r-1"});
  // Two limited rules that disagree on r-2 dispute that pair.
  put_track("t-1", "Nuit", std::nullopt);
  put_rule("Azur", key, LineDecision::to_tracks({"t-1"}), std::vector<std::string>{"r-2"});
  put_rule("Azur", key, LineDecision::leave_out(), std::vector<std::string>{"r-2", "r-3"});
  add_report("r-1", "Azur", {line});
  add_report("r-2", "Azur", {line});

  const LineGrouping grouping = grouped();
  EXPECT_EQ(grouping.decided.at(scoped).lines, 1u);
  // The disputed pair asks again in matching: r-2's line is open.
  EXPECT_FALSE(grouping.decided.contains(global));
  EXPECT_EQ(grouping.groups.at({"azur", key}).reports.size(), 1u);
  EXPECT_TRUE(grouping.groups.at({"azur", key}).reports.contains("r-2"));
}

}  // namespace
}  // namespace tallyhand::lines
