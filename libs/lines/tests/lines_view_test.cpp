/*
 * Tests the JSON answer that lines_view builds from tracks, remembered rules and reports, along
 * with the functions for totals, row runs and checklist items. Most tests first write tracks and
 * rules to the database, set the closed month and the period in scope_ and add reports, and then
 * ask for the answer through view(). One test compares the whole answer with a stored text; the
 * others look at single members. The last suite lets two devices change the same rules before they
 * exchange data, and checks the choices that come of it.
 */
#include "lines/lines_view.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "lines/tests/grouping_test_support.hpp"
#include "reports/line_keys.hpp"
#include "store/tests/two_devices.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using testing::title_line;
using testing::with_month;
using testing::with_net;

// Opened as binary so that line ends are not converted. A file that cannot be opened gives an
// empty text, which makes the comparison fail.
std::string file_text(const std::string& name) {
  std::ifstream in(tallyhand::test::source_dir() + "/libs/lines/tests/data/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The product level release is what makes this an album line; month, amount and currency are those
// of sale_line.
reports::Line album_line(std::string upc, std::uint32_t row_no) {
  reports::Line line = testing::sale_line(row_no);
  line.upc = testing::text(std::move(upc));
  line.release_title = testing::text("Nuit Blanche");
  line.product = reports::ProductLevel::release;
  return line;
}

class LinesViewTest : public testing::GroupingDbTest {
 protected:
  // A failed view marks the test as failed and gives a null value instead of dereferencing an
  // error.
  json view() {
    auto answer = lines_view(db(), loader());
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

// A small workspace with a bit of everything: open groups (one blocking, one album group with
// proposals), a code match a remembered leave-out contradicts, a leave-out taken from a report
// it was not made on, a void rule, an unreadable rule, an ask rule, and a correction under way.
TEST_F(LinesViewTest, TheWholeAnswerOfASmallWorkspaceIsExactlyTheExpectedText) {
  // Written directly because this track has an artist, which put_track has no parameter for.
  commit({store::RowChange::put("track", "t-1",
                                {{"identity", json{{"title", "Nuit"}, {"artist", "Zoé"}}},
                                 {"codes", json{{"isrc", "FRZ1"}, {"upcs", {"3760000000001"}}}}})});
  // Without the space and the hyphen the first barcode is 3760000000001, the one of t-1 and of the
  // album line below, so two tracks share it in different spellings.
  put_track("t-2", "Jour", std::nullopt, {"3760 0000-00001", "other"});
  put_track("t-3", "Soir", std::nullopt, {"999"});
  issue_run("run-1", {2025, 7}, {2025, 12});
  // The correction covers October to December 2025, inside the issued run and inside the closed
  // months. Of the FRZ9 lines below, the one of November falls within it and the one of August
  // does not.
  open_correction("cor-1", "run-1", {2025, 10}, {2025, 12});
  scope_.closed = base::YearMonthParts{2025, 12};
  scope_.current_period = base::Period{{2026, 1}, {2026, 6}};

  const reports::Line noise = title_line("Bruit", "Inconnu");
  const std::string noise_key = reports::line_identity_key(noise);
  const std::string text_key = "text:|||";
  // Track t-1 holds this very code, so the rule and the code match disagree about the line.
  put_rule("Azur", "isrc:FRZ1", LineDecision::leave_out());
  put_rule("Azur", noise_key, LineDecision::leave_out(), std::nullopt, {"r-1"});
  // No track t-9 exists, which makes the rule void.
  put_rule("Azur", "isrc:GONE", LineDecision::to_tracks({"t-9"}));
  put_rule("Azur", "isrc:ASK", LineDecision::ask(), std::vector<std::string>{"r-1"});
  put("track_alias", "rule-zz-unreadable", "target", json{{"format", 2}, {"distributor", "Azur"}, {"words", 7}});

  // The nets 10.125 EUR here and 10.135 USD in the next report end on half a cent, and adding
  // lines of 0.50 does not change that, so the expected cents depend on how halves are rounded.
  add_report("r-1", "Azur",
             {testing::isrc_line("FRZ1", 2), with_net(testing::isrc_line("FRZ9", 3), "10.125"),
              with_month(testing::isrc_line("FRZ9", 4), 2025, 11), with_month(testing::isrc_line("FRZ9", 5), 2025, 8),
              album_line("3760000000001", 6), with_month(noise, 2026, 2)});
  add_report("r-2", "AZUR ",
             {with_net(testing::isrc_line("FRZ9", 7), "10.135", "USD"), with_month(testing::isrc_line("FRZ9", 8), 2026, 9),
              with_month(noise, 2026, 7), title_line("", "", 9)});
  const json answer = view();
  // The comparison is of bytes: dump() gives one line with sorted member names and no newline at
  // its end, and the stored file has to match that.
  EXPECT_EQ(answer.dump(), file_text("lines_view.json"));
}

// An album line sold without a barcode (Beatport's "release" rows) is offered the tracks that
// the reports' track lines of its release are tied to: by the release's title, whatever its case
// or spacing, in any report and in a closed month too, else by the catalogue number; the tracks
// of other releases, and album lines themselves, name nothing.
TEST_F(LinesViewTest, AnAlbumGroupNamesTheTracksOfItsReleaseInTheReports) {
  put_track("t-1", "Nuit", "FRZ1");
  put_track("t-2", "Jour", "FRZ2");
  put_track("t-3", "Soir", "FRZ3");
  put_track("t-4", "Aube", "FRZ4");
  scope_.closed = base::YearMonthParts{2025, 12};
  scope_.current_period = base::Period{{2026, 1}, {2026, 6}};
  // A null release leaves the title unset, which gives a line known by its catalogue number alone.
  const auto on_release = [](reports::Line line, const char* release, const char* catalogue_no = nullptr) {
    if (release) line.release_title = testing::text(release);
    if (catalogue_no) line.catalogue_no = testing::text(catalogue_no);
    return line;
  };
  // Neither album line has a barcode: this one can be tied to tracks only by its release title,
  // the next one only by its catalogue number.
  reports::Line whole = on_release(testing::sale_line(2), "Nuit Blanche");
  whole.product = reports::ProductLevel::release;
  reports::Line by_number = on_release(testing::sale_line(3), nullptr, "INS-267");
  by_number.product = reports::ProductLevel::release;
  // The FRZ3 line has another title but shares INS-267, so it names t-3 for the second album line.
  // FRZ9 belongs to no track and adds nothing to "Nuit Blanche".
  add_report("r-1", "Beatport",
             {whole, by_number, on_release(testing::isrc_line("FRZ1", 4), "Nuit Blanche"),
              on_release(testing::isrc_line("FRZ3", 5), "Autre Disque", "INS-267"),
              on_release(testing::isrc_line("FRZ9", 6), "Nuit Blanche")});
  // The title differs in case and has two spaces, and the month is closed, yet t-2 must be
  // offered. "Matin" is neither release, so t-4 must not appear.
  add_report("r-0", "Traxsource",
             {with_month(on_release(testing::isrc_line("FRZ2", 2), "NUIT  blanche"), 2025, 11),
              on_release(testing::isrc_line("FRZ4", 3), "Matin")});
  const json groups = view()["groups"];
  // Keyed by kind and release title, with an empty title for null. Groups with the same key would
  // overwrite each other, so the data is chosen to give three different keys.
  std::map<std::string, json> by_kind_and_release;
  for (const json& group : groups) {
    const json& words = group["words"];
    by_kind_and_release[group["kind"].get<std::string>() + "|" +
                        (words["release"].is_string() ? words["release"].get<std::string>() : "")] = group["releaseTracks"];
  }
  EXPECT_EQ(by_kind_and_release["album|Nuit Blanche"], (json{"t-1", "t-2"}));
  EXPECT_EQ(by_kind_and_release["album|"], (json{"t-3"}));
  EXPECT_EQ(by_kind_and_release["isrc|Nuit Blanche"], json::array());  // FRZ9, not an album line
  EXPECT_EQ(by_kind_and_release.size(), 3u) << groups.dump();
}

TEST_F(LinesViewTest, AWorkspaceWithoutReportsListsOnlyTheRulesThatQualify) {
  put_track("t-1", "Nuit", "FRZ1");
  // Given without a list of reports, so it is remembered for later ones and is listed although no
  // line uses it yet.
  const std::string remembered = put_rule("Azur", "isrc:A", LineDecision::to_tracks({"t-1"}));
  put_rule("Azur", "isrc:B", LineDecision::to_tracks({"t-1"}), std::vector<std::string>{"r-1"});  // applies, unused
  // One of its two tracks does not exist. That makes the rule void, and a void rule is listed even
  // though it is bound to a report.
  const std::string void_rule = put_rule("Azur", "isrc:C", LineDecision::to_tracks({"t-1", "t-9"}),
                                         std::vector<std::string>{"r-1"});
  const json answer = view();
  EXPECT_EQ(answer["groups"], json::array());
  EXPECT_EQ(answer["taken"], json::array());
  EXPECT_EQ(answer["lines"], 0);
  EXPECT_EQ(answer["blocking"], 0);
  EXPECT_TRUE(answer["period"].is_null());
  ASSERT_EQ(answer["decisions"].size(), 2u);
  EXPECT_EQ(answer["decisions"][0]["id"], remembered);
  // One track is answered as "track"; the rule with two tracks below is answered as "album".
  EXPECT_EQ(answer["decisions"][0]["decision"], "track");
  EXPECT_EQ(answer["decisions"][0]["lines"], 0);
  EXPECT_EQ(answer["decisions"][1]["id"], void_rule);
  EXPECT_EQ(answer["decisions"][1]["decision"], "album");
  EXPECT_EQ(answer["decisions"][1]["standing"], "void");
  // A track that is not in the database is shown with its id as title, and with null for what is
  // unknown.
  EXPECT_EQ(answer["decisions"][1]["tracks"][1], (json{{"artist", nullptr}, {"id", "t-9"}, {"isrc", nullptr},
                                                       {"title", "t-9"}}));
}

// Totals too large for cents were answered as 0 before; now the view refuses them.
TEST_F(LinesViewTest, ATotalWhoseCentsDoNotFitFailsTheView) {
  // Each net fits in 64 bits as cents, 6 and 4 times 10^18, but their sum of 10^19 is above the
  // limit of about 9.22 times 10^18. The check therefore has to be made on the total.
  add_report("r-1", "Azur",
             {with_net(testing::isrc_line("A"), "60000000000000000"), with_net(testing::isrc_line("A"), "40000000000000000")});
  auto answer = lines_view(db(), loader());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().refusal(), LinesRefusal::total_out_of_range);

  // The largest signed 64-bit number taken as cents; one cent more must be refused.
  CurrencyTotals totals{{"EUR", *base::Decimal::parse("92233720368547758.07")}};
  EXPECT_EQ(totals_json(totals).value(), json::parse(R"([{"currency":"EUR","net":9223372036854775807}])"));
  totals["EUR"] = *base::Decimal::parse("92233720368547758.08");
  EXPECT_FALSE(totals_json(totals));
  // Halves go to the even cent: 0.5 becomes 0 and 1.5 becomes 2.
  EXPECT_EQ(totals_json({{"EUR", *base::Decimal::parse("0.005")}, {"USD", *base::Decimal::parse("0.015")}}).value(),
            json::parse(R"([{"currency":"EUR","net":0},{"currency":"USD","net":2}])"));
}

// Rows 10, 7, 8, 7 are sorted, the second 7 is dropped, and what remains is [7,8] and [10,10].
// Both ends of a run are inclusive, so a single row appears twice. Reports come in the order of
// their ids, not in that of insertion.
TEST_F(LinesViewTest, ReportRowsAreSortedOnceAndJoinedIntoRuns) {
  LineGroup group;
  group.reports["b"] = {"B", {10, 7, 8, 7}};
  group.reports["a"] = {"A", {3, 4, 5, 9}};
  EXPECT_EQ(report_rows_json(group), json::parse(R"([{"id":"a","name":"A","rows":[[3,5],[9,9]]},
                                                     {"id":"b","name":"B","rows":[[7,8],[10,10]]}])"));
}

TEST_F(LinesViewTest, TheChecklistSummarisesLeftOutOverriddenAndLaterLines) {
  put_track("t-1", "Nuit", "FRZ1");
  const reports::Line noise = title_line("Bruit", "Inconnu");
  const reports::Line hum = title_line("Souffle", "Inconnu");
  put_rule("Azur", reports::line_identity_key(noise), LineDecision::leave_out());
  put_rule("Azur", reports::line_identity_key(hum), LineDecision::leave_out());
  put_rule("Azur", "isrc:FRZ1", LineDecision::leave_out());
  // The noise lines add up to 1.010 EUR and the hum line to 0.005. Rounded group by group they
  // would give 101 and 0 cents, so a total of 101 would mean that rounding came too early.
  add_report("r-1", "Azur",
             {with_net(noise, "0.005"), with_net(noise, "0.005"), with_net(noise, "1"), with_net(hum, "0.005"),
              with_net(hum, "2", "USD"), testing::isrc_line("FRZ1"), with_month(testing::isrc_line("FRZ1"), 2026, 9),
              testing::isrc_line("X"), with_month(testing::isrc_line("X"), 2026, 9)});
  scope_.current_period = base::Period{{2026, 1}, {2026, 6}};
  const LineGrouping grouping = grouped();
  auto items = describe_line_groups(db(), grouping);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  const json& left_out = (*items)[0];
  EXPECT_EQ(left_out["code"], "left_out");
  EXPECT_EQ(left_out["count"], 5);
  EXPECT_EQ(left_out["items"].size(), 2u);
  // The EUR sums 1.010 and 0.005 are added before rounding: 1.015 gives 102.
  EXPECT_EQ(left_out["totals"], json::parse(R"([{"currency":"EUR","net":102},{"currency":"USD","net":200}])"));
  // The code of this line belongs to t-1, but the rule to leave it out wins; the item names both,
  // so that the user can see what was overridden.
  const json& overridden = (*items)[1];
  EXPECT_EQ(overridden["code"], "overridden");
  EXPECT_EQ(overridden["count"], 1);  // the September line lies outside the period
  EXPECT_EQ(overridden["items"][0]["code"]["id"], "t-1");
  EXPECT_EQ(overridden["items"][0]["decision"], "leave_out");
  // Counts the X line of September, which lies after the period. The X line of March is also
  // unmatched but appears in none of the three items.
  EXPECT_EQ((*items)[2], (json{{"code", "later_unmatched"}, {"count", 1}, {"level", "info"}}));
}

// Two computers decide differently on the same rules before they hear from each other: the
// groups those rules no longer settle offer both decisions as choices.
class LinesChoicesTest : public store::testing::TwoDevicesTest {
 protected:
  // Both devices push before either pulls, so a single call brings each of them the other's
  // changes. With push and pull in one loop, the first device would miss what the second pushes.
  void settle() {
    for (store::testing::TestDevice* device : {&a(), &b()}) relay().push(*device);
    for (store::testing::TestDevice* device : {&a(), &b()}) relay().pull_all(*device);
  }
  // The id is made from distributor, line and reports but not from the decision. Two devices that
  // decide differently therefore write the same row, which is what brings about the dispute.
  store::RowChange rule(const std::string& line, const LineDecision& decision, const testing::Reports& reports) {
    const std::string id = track_alias_id("Dist", line, testing::span_of(reports));
    return store::RowChange::put(
        "track_alias", id, {{"target", build_track_alias("Dist", line, decision, testing::span_of(reports), {}, json{})}});
  }
};

TEST_F(LinesChoicesTest, DisputedRulesOfAGroupsKeyOfferTheirCompetingDecisions) {
  const testing::Reports reports = std::vector<std::string>{"r-1", "r-2"};
  // The codes X1 and X2 match neither X nor Y, so only the rules can settle the lines below.
  a().must_commit({store::RowChange::put("track", "t-1", {{"codes", json{{"isrc", "X1"}}}}),
                   store::RowChange::put("track", "t-2", {{"codes", json{{"isrc", "X2"}}}}),
                   rule("isrc:X", LineDecision::to_tracks({"t-1"}), reports),
                   rule("isrc:Y", LineDecision::to_tracks({"t-1"}), std::nullopt)});
  // Gives both devices the same starting rules; the changes that follow are made on each without
  // knowledge of the other's.
  settle();
  a().must_commit({rule("isrc:X", LineDecision::to_tracks({"t-2"}), reports),
                   rule("isrc:Y", LineDecision::leave_out(), std::nullopt)});
  b().must_commit({rule("isrc:X", LineDecision::leave_out(), reports),
                   rule("isrc:Y", LineDecision::to_tracks({"t-2"}), std::nullopt)});
  settle();

  LinesScope scope;
  const auto add = [&](std::string id, std::vector<reports::Line> lines) {
    ReportInForce report;
    report.id = std::move(id);
    report.name = report.id;
    report.distributor = "Dist";
    report.lines = LineList(std::span<const reports::Line>(lines));
    scope.reports.push_back(std::move(report));
  };
  // The rule for X is bound to r-1 and r-2, so its line must come from one of them. The rule for Y
  // has no list and also reaches r-3.
  add("r-1", {testing::isrc_line("X")});
  add("r-3", {testing::isrc_line("Y")});
  auto answer = lines_view(a().db(), [&]() -> std::expected<LinesScope, periods::PeriodsError> { return scope; });
  ASSERT_TRUE(answer) << answer.error().message();
  std::map<std::string, json> choices;
  for (const json& group : (*answer)["groups"]) choices[group["key"]] = group["choices"];
  ASSERT_EQ(choices.size(), 2u);
  // Both devices replaced the first decision, so t-1 is no longer offered: the choices are t-2 and
  // leaving the line out. Only Y's choices are remembered, as its rule names no reports.
  for (const auto& [key, offered] : choices) {
    ASSERT_EQ(offered.size(), 2u) << key;
    std::set<std::string> words;
    for (const json& choice : offered) {
      words.insert(choice["decision"].get<std::string>());
      EXPECT_EQ(choice["remembered"], key == "isrc:Y") << key;
      if (choice["decision"] == "track") {
        EXPECT_EQ(choice["tracks"][0]["id"], "t-2");
      }
    }
    EXPECT_EQ(words, (std::set<std::string>{"leave_out", "track"})) << key;
  }
}

}  // namespace
}  // namespace tallyhand::lines
