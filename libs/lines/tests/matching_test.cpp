/*
 * Checks how report lines are matched to tracks and what is then derived from the matches. The
 * matching tests go through matches_of, which builds a track index from kCatalogue and the test's
 * alias decisions and answers the matches in the order of the lines. The last two tests build the
 * index themselves and hand the matched lines to run_lines_of_report or isrcs_not_in_catalogue.
 * Decisions are stored under the key that line_identity_key gives for a line, so a test must
 * finish changing a line before it takes the key.
 */
#include "lines/matching.hpp"

#include <gtest/gtest.h>

#include "lines/tests/lines_test_support.hpp"
#include "reports/line_keys.hpp"

namespace tallyhand::lines {
namespace {

using testing::optional_text;
using testing::text;

using periods::AliasDecision;
using periods::AliasDecisions;
using periods::LineDecision;
using periods::TrackCodes;
using reports::Line;
using reports::ProductLevel;
using testing::isrc_line;
using testing::sale_line;
using Kind = LineMatch::Kind;
using Via = LineMatch::Via;

// The UPC and the title work as a pair when the ISRC finds nothing, so they are set together here
// and everything else stays as sale_line made it.
Line upc_title_line(std::optional<std::string> isrc, std::string upc, std::string title) {
  Line line = sale_line();
  line.isrc = optional_text(isrc);
  line.upc = text(std::move(upc));
  line.track_title = text(std::move(title));
  return line;
}

// The release level alone does not settle how a line is matched: without an ISRC it counts as an
// album, with one it is treated like a track line.
Line release_line(std::optional<std::string> isrc, std::string upc, std::string title) {
  Line line = upc_title_line(std::move(isrc), std::move(upc), std::move(title));
  line.product = ProductLevel::release;
  return line;
}

// The null report list makes the decision hold whatever the report is, even when no report id is
// given.
AliasDecision remembered(std::string line, LineDecision decision) {
  return {"Disques Azur", std::move(line), std::nullopt, std::move(decision), true};
}
// Limits the decision to the listed reports. In one of those it wins over a remembered decision on
// the same key.
AliasDecision for_reports(std::vector<std::string> reports, std::string line, LineDecision decision) {
  return {"Disques Azur", std::move(line), std::move(reports), std::move(decision), true};
}

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look inside an
// unnamed namespace. That is why it stands between the two unnamed blocks; moved into one of them,
// failures would no longer print matches in this form.
void PrintTo(const LineMatch& match, std::ostream* out) {
  *out << "{kind " << static_cast<int>(match.kind) << ", via " << static_cast<int>(match.via) << ", " << match.track;
  for (const std::string& track : match.tracks) *out << " " << track;
  *out << "}";
}

namespace {

// The tracks differ in what can find them: t-1 has an ISRC and a UPC, t-2 has an ISRC but no UPC.
// ISRCs such as FRZ099999999 or FRZ000000010 belong to neither, so lines that carry them need the
// UPC or a decision.
const std::vector<TrackCodes> kCatalogue{
    {"t-1", "Nuit Blanche", "FRZ032600001", {"3760000000001"}},
    {"t-2", "Été 85", "FRZ032600002", {}},
};

std::vector<LineMatch> matches_of(const std::vector<Line>& lines, const AliasDecisions& aliases,
                                  std::optional<std::string_view> report = "r-1") {
  const auto index = periods::TrackIndex::build(kCatalogue, aliases);
  // The distributor is in capitals here while the decisions say "Disques Azur", so a decision is
  // found only when both spellings are normalised to the same form.
  const MatchedLines matched = match_report_lines(report, "DISQUES AZUR", lines, index);
  // Copies the matches into a vector of their own, because matched ends with this function.
  return {matched.matches().begin(), matched.matches().end()};
}

TEST(MatchReportLines, LooksUpTheCatalogueBeforeAnyDecision) {
  // A remembered decision sends this line to t-2, yet t-1 is expected, because an ISRC in the
  // catalogue comes before the decision.
  const Line by_isrc = isrc_line("FRZ032600001");
  // The unknown ISRC leaves the UPC and title to find t-1. The title still agrees although its
  // case differs and it has an exclamation mark.
  const Line by_upc = upc_title_line("FRZ099999999", "3760000000001", "NUIT blanche!");
  const Line release_with_isrc = release_line("FRZ099999999", "0000000000000", "Nuit Blanche");
  const Line release_isrc_known_upc = release_line("FRZ099999999", "3760000000001", "Nuit Blanche");
  const Line release_codes_known = release_line(std::nullopt, "3760000000001", "Nuit Blanche");
  const AliasDecisions aliases{{remembered(reports::line_identity_key(by_isrc), LineDecision::to_tracks({"t-2"})),
                                remembered(reports::line_identity_key(release_with_isrc),
                                           LineDecision::to_tracks({"t-1", "t-2"}))},
                               {}};
  EXPECT_EQ(matches_of({by_isrc, by_upc, release_with_isrc, release_isrc_known_upc, release_codes_known}, aliases),
            (std::vector<LineMatch>{
                LineMatch::one_track("t-1", Via::isrc),
                LineMatch::one_track("t-1", Via::upc_title),
                // not an album line: the decision of two tracks does not apply to it
                LineMatch::of(Kind::unmatched),
                // with an ISRC it goes through both lookups like a track line
                LineMatch::one_track("t-1", Via::upc_title),
                // an album line never consults the catalogue
                LineMatch::of(Kind::unmatched_album),
            }));
}

TEST(MatchReportLines, AppliesTheDecisionOfTheLinesKey) {
  Line album = release_line(std::nullopt, "0000000000999", "Nuit");
  Line single = isrc_line("FRZ000000010");
  Line left = isrc_line("FRZ000000011");
  Line asked = isrc_line("FRZ000000012");
  // An empty track list names nothing to attribute the line to, so the line ends as unmatched.
  Line empty_list = isrc_line("FRZ000000013");
  // This line gets the same two-track decision as the album, but it has an ISRC and so cannot be
  // split over several tracks.
  Line two_for_track = isrc_line("FRZ000000014");
  const auto key = [](const Line& line) { return reports::line_identity_key(line); };
  // The position of the second decision, the one for single, matters: the end of the test changes
  // it by index.
  AliasDecisions aliases{{remembered(key(album), LineDecision::to_tracks({"t-1", "t-2"})),
                          remembered(key(single), LineDecision::to_tracks({"t-2"})),
                          remembered(key(left), LineDecision::leave_out()),
                          remembered(key(asked), LineDecision::to_tracks({"t-1"})),
                          for_reports({"r-1"}, key(asked), LineDecision::ask()),
                          remembered(key(empty_list), LineDecision::to_tracks({})),
                          remembered(key(two_for_track), LineDecision::to_tracks({"t-1", "t-2"}))},
                         {}};
  const std::vector<Line> lines{album, single, left, asked, empty_list, two_for_track};
  EXPECT_EQ(matches_of(lines, aliases), (std::vector<LineMatch>{
                                            LineMatch::several_tracks({"t-1", "t-2"}),
                                            LineMatch::one_track("t-2", Via::decision),
                                            LineMatch::of(Kind::left_out),
                                            LineMatch::of(Kind::unmatched),  // the report's "ask" wins
                                            LineMatch::of(Kind::unmatched),
                                            LineMatch::of(Kind::unmatched),
                                        }));
  // Without a report id, decisions limited to reports are never used.
  EXPECT_EQ(matches_of({asked}, aliases, std::nullopt)[0], LineMatch::one_track("t-1", Via::decision));
  // Another distributor's remembered decision is not this one's.
  aliases.decisions[1].distributor = "Other";
  // Each call of matches_of builds a new index, so the changed distributor takes effect here and
  // the line that went to t-2 above is now unmatched.
  EXPECT_EQ(matches_of({single}, aliases)[0], LineMatch::of(Kind::unmatched));
}

TEST(MatchReportLines, WithoutDecisionsLeavesEveryOtherLineUnmatched) {
  // Only the release line without an ISRC becomes an unmatched album; the sale line lacks a match
  // too but is no album.
  const std::vector<Line> lines{isrc_line("FRZ000000010"), release_line(std::nullopt, "1", "T"), sale_line()};
  EXPECT_EQ(matches_of(lines, {}), (std::vector<LineMatch>{LineMatch::of(Kind::unmatched),
                                                           LineMatch::of(Kind::unmatched_album),
                                                           LineMatch::of(Kind::unmatched)}));
}

TEST(RunLinesOfReport, CopiesTheLinesWithTheirAttribution) {
  // The fee carries the ISRC of t-1, so a missing run line for it comes from its kind and not from
  // a failed match.
  Line fee = isrc_line("FRZ032600001", 9);
  fee.kind = reports::LineKind::fee;
  Line by_decision = isrc_line("FRZ000000010", 3);
  by_decision.territory = terms::Territory::export_;
  by_decision.channel = terms::Channel::download;
  const Line album = release_line(std::nullopt, "0000000000999", "Nuit");
  // The album's tracks are given as t-2, t-1, against catalogue order, to show that the order of
  // the decision survives.
  const AliasDecisions aliases{{remembered(reports::line_identity_key(by_decision), LineDecision::to_tracks({"t-2"})),
                                remembered(reports::line_identity_key(album), LineDecision::to_tracks({"t-2", "t-1"}))},
                               {}};
  const std::vector<Line> lines{isrc_line("FRZ032600001", 2), fee, by_decision, album, sale_line(5)};
  const auto index = periods::TrackIndex::build(kCatalogue, aliases);
  const MatchedLines matched = match_report_lines("r-1", "Disques Azur", lines, index);

  // With the flag set the result is empty, although the same matched lines give four run lines
  // below.
  EXPECT_TRUE(run_lines_of_report("r-1", true, matched).empty());
  // The report id differs from the one used for matching, which shows that run lines take theirs
  // from this argument.
  const auto run = run_lines_of_report("source", false, matched);
  // Five lines go in and four come out, as the fee is dropped. The check must stop the test on a
  // wrong size, since the lines below index up to 3.
  ASSERT_EQ(run.size(), 4u);
  EXPECT_EQ(run[0].report, "source");
  EXPECT_EQ(run[0].track, "t-1");
  EXPECT_EQ(run[0].match.kind, royalty::RunMatch::Kind::single);
  EXPECT_EQ(run[1].track, "t-2");
  // A track reached by a decision is marked, while one found in the catalogue, like run[0], is a
  // plain single.
  EXPECT_EQ(run[1].match.kind, royalty::RunMatch::Kind::single_marked);
  EXPECT_EQ(run[1].row_no, 3u);
  EXPECT_EQ(run[1].territory, terms::Territory::export_);
  EXPECT_EQ(run[1].channel, terms::Channel::download);
  // An album has no single track; its tracks are in the match instead.
  EXPECT_EQ(run[2].track, std::nullopt);
  EXPECT_EQ(run[2].match.kind, royalty::RunMatch::Kind::tracks);
  EXPECT_EQ(run[2].match.tracks, (std::vector<std::string>{"t-2", "t-1"}));
  // A line without a match is kept with no track, so its amount still reaches the run.
  EXPECT_EQ(run[3].track, std::nullopt);
  EXPECT_EQ(run[3].match.kind, royalty::RunMatch::Kind::single);
  EXPECT_EQ(run[3].net, lines[4].net);
  EXPECT_EQ(run[3].currency, "EUR");
}

TEST(IsrcsNotInCatalogue, GroupsTheUnmatchedLinesByIsrc) {
  Line first = isrc_line("FRZ032600009");
  first.upc = text("A");
  first.release_title = text("X");
  first.track_title = text("Première");
  // This line repeats release title X, which must be listed once, and its artist must not fill the
  // gap that the first line left.
  Line second = isrc_line("FRZ032600009");
  second.release_title = text("X");
  second.track_artist = text("not the first line's");
  Line third = isrc_line("FRZ032600009");
  third.upc = text("B");
  third.release_title = text("Y");
  // The known ISRC and the two lines without an ISRC must add no entry, which leaves FRZ032600008
  // and FRZ032600009.
  const std::vector<Line> lines{isrc_line("FRZ032600008"), first, isrc_line("FRZ032600001"), second, third,
                                release_line(std::nullopt, "C", "Album"), sale_line()};
  const auto index = periods::TrackIndex::build(kCatalogue, {});
  const auto missing = isrcs_not_in_catalogue(match_report_lines(std::nullopt, "D", lines, index));
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], (MissingRecording{"FRZ032600008", std::nullopt, std::nullopt, {}, {}}));
  // The title and artist come from the first line of the ISRC, whereas UPCs and release titles are
  // collected from its three lines without repeats.
  EXPECT_EQ(missing[1], (MissingRecording{"FRZ032600009", "Première", std::nullopt, {"A", "B"}, {"X", "Y"}}));
}

}  // namespace
}  // namespace tallyhand::lines
