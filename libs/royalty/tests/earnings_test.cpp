// Line earnings through the whole engine: rate rules, escalations, abatements, exchange rates,
// album lines and pot receipts.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tallyhand::royalty {
namespace {

using namespace testing;
using terms::StepCounter;

// The worked example: a USD line of net 10.00 and 4 streams earns, under a deal with a 0.20
// streaming rule, an escalation not yet reached and an abatement of 0.5, (9.000 × 0.20) × 0.5.
RunInputs worked_example() {
  // The figures are chosen so that each step shows in the result's places: 10.00 × 0.9 = 9.000, ×
  // 0.20 = 1.80000, × 0.5 = 0.900000. The counter starts at 998, so this line's 4 units carry it
  // past the threshold of 1000 without themselves earning the escalated rate.
  RunInputs inputs;
  RunLine l = line("r1", 1, "T", "10.00", "4");
  l.currency = "USD";
  l.channel = Channel::streaming;
  l.territory = Territory::export_;
  l.usage = Usage::subscription;
  inputs.lines.push_back(l);
  // The rate multiplies the foreign amount to give the label's currency, here EUR.
  inputs.fx_rates["USD"] = dec("0.9");
  inputs.deals.push_back(DealBuilder("D", "A")
                             .tracks({"T"})
                             .rules({catch_all("0.15"), rule(std::vector{Channel::streaming}, {}, {}, "0.20")})
                             .escalations({escalation(StepCounter::units, "1000", "0.25")})
                             .abattements({abattement("digital", "0.5")}));
  // Ends in the month before the period, as the checks require, and brings the deal's counter
  // forward from earlier periods.
  inputs.closings.push_back({"A", ym(2024, 12), dec("0"), dec("0"), {{"D", dec("998")}}});
  return inputs;
}

// Comparing text checks that nothing was rounded on the way: each product keeps the places of both
// factors, so 3 + 2 + 1 places give 0.900000. A comparison by value would also accept 0.9.
TEST(LineEarnings, WorkedExampleHoldsExactly) {
  const RoyaltyOutcome outcome = compute(worked_example());
  const StatementFigures& a = statement_of(outcome, "A");
  EXPECT_EQ(a.gross_earned.to_string(), "0.900000");
  ASSERT_EQ(a.breakdown.size(), 1u);
  const BreakdownRow& row = a.breakdown[0];
  EXPECT_EQ(row.track, "T");
  EXPECT_EQ(row.channel, Channel::streaming);
  EXPECT_EQ(row.territory, Territory::export_);
  EXPECT_EQ(row.part, BreakdownPart::track);
  EXPECT_EQ(row.rate.to_string(), "0.20");
  ASSERT_TRUE(row.abattement);
  EXPECT_EQ(row.abattement->label, "digital");
  EXPECT_EQ(row.abattement->multiplier.to_string(), "0.5");
  EXPECT_EQ(row.quantity.to_string(), "4");
  EXPECT_EQ(row.base.to_string(), "9.000");
  EXPECT_EQ(row.royalty.to_string(), "0.900000");
  ASSERT_EQ(a.escalations.size(), 1u);
  // 998 + 4 = 1002. The entry shows the counter after the run, so it is marked as reached although
  // the only row earned at 0.20.
  EXPECT_EQ(a.escalations[0].value, dec("1002"));
  EXPECT_TRUE(a.escalations[0].reached);
  EXPECT_EQ(a.deals, (std::vector<DealVersion>{{"D", 1}}));
}

// The first line leaves the counter at 1002, so the second finds the threshold passed and earns
// 9.000 × 0.25 × 0.5 = 1.125. Both lines agree in track, channel and territory, but the rate is
// part of what tells rows apart, so they are not added together. The abatement applies to the
// escalated rate as well.
TEST(LineEarnings, TheNextStreamingLineEarnsAtTheEscalatedRate) {
  RunInputs inputs = worked_example();
  RunLine next = inputs.lines[0];
  next.row_no = 2;
  next.sale_month = ym(2025, 2);
  inputs.lines.push_back(next);
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 2u);
  EXPECT_EQ(a.breakdown[0].rate, dec("0.20"));
  EXPECT_EQ(a.breakdown[1].rate, dec("0.25"));
  EXPECT_EQ(a.breakdown[1].royalty, dec("1.125"));
  EXPECT_EQ(a.escalations[0].value, dec("1006"));
}

// Rules are ranked by how many of their lists are present, not by their order or rate.
// Subscription streaming matches rules with none, one and two lists and takes 0.30; the 0.99 rule
// is just as specific but comes later, so it loses. Ad-supported streaming fails the usage list
// and falls back to 0.20, and the download is left with the catch-all.
TEST(LineEarnings, TheRuleWithMostListsWins) {
  RunInputs inputs;
  RunLine streaming = line("r", 1, "T", "100");
  RunLine download = line("r", 2, "T", "100");
  download.channel = Channel::download;
  RunLine ad_supported = line("r", 3, "T", "100");
  ad_supported.usage = Usage::ad_supported;
  inputs.lines = {streaming, download, ad_supported};
  inputs.deals.push_back(DealBuilder("D", "A").rules({
      catch_all("0.15"),
      rule(std::vector{Channel::streaming}, {}, {}, "0.20"),
      rule(std::vector{Channel::streaming}, {}, std::vector{Usage::subscription}, "0.30"),
      rule(std::vector{Channel::streaming}, {}, std::vector{Usage::subscription}, "0.99"),  // a later equal
  }));
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 3u);
  // The rows do not follow the input: the ad-supported line was added last, yet its row comes
  // first. Indexes into the breakdown must follow the engine's row order.
  EXPECT_EQ(a.breakdown[0].channel, Channel::streaming);
  EXPECT_EQ(a.breakdown[0].rate, dec("0.20"));  // ad-supported streaming
  EXPECT_EQ(a.breakdown[1].rate, dec("0.30"));  // subscription streaming
  EXPECT_EQ(a.breakdown[2].channel, Channel::download);
  EXPECT_EQ(a.breakdown[2].rate, dec("0.15"));
}

// The rate is fixed from the counter before the line's own units are added. All 20 units earn at
// 0.10 although 990 + 20 = 1010 passes the threshold halfway through; the next line reads 1010,
// earns at 0.50 and ends the counter at 1011.
TEST(LineEarnings, ALineNeverSplitsBetweenTwoRates) {
  // Counter at 990 before a line of 20 units: the line earns at the rule's rate, the next one
  // at the escalated rate.
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "10", "20"), line("r", 2, "T", "10", "1")};
  inputs.deals.push_back(DealBuilder("D", "A").escalations({escalation(StepCounter::units, "1000", "0.50")}));
  inputs.closings.push_back({"A", ym(2024, 12), dec("0"), dec("0"), {{"D", dec("990")}}});
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 2u);
  EXPECT_EQ(a.breakdown[0].rate, dec("0.10"));
  EXPECT_EQ(a.breakdown[0].quantity, dec("20"));
  EXPECT_EQ(a.breakdown[1].rate, dec("0.50"));
  EXPECT_EQ(a.escalations[0].value, dec("1011"));
}

// Counting the download's 50 as well would end the counter at 200 instead of 150, so the final
// value shows that the channel list limits what is counted, and the row rates show that it limits
// who gets the escalated rate.
TEST(LineEarnings, CountersStartFromClosingsAndAdjustmentsAndEscalationsOnlyCountTheirChannel) {
  RunInputs inputs;
  RunLine download = line("r", 1, "T", "50", "5");
  download.channel = Channel::download;
  inputs.lines = {download, line("r", 2, "T", "50", "5")};
  inputs.deals.push_back(DealBuilder("D", "A").escalations(
      {escalation(StepCounter::net_revenue, "100", "0.50", std::vector{Channel::streaming})}));
  // The counter kept for "other" belongs to a deal that is not in this run; it raises no problem
  // and adds nothing to D's counter.
  inputs.closings.push_back({"A", ym(2024, 12), dec("0"), dec("0"), {{"D", dec("40")}, {"other", dec("7")}}});
  terms::StoredAdjustment adjustment;
  adjustment.target = terms::LedgerTarget::account("A");
  adjustment.id = "adj";
  adjustment.of_period = {ym(2024, 7), ym(2024, 12)};
  // Added to the closing's counter before any line is read. Neither 40 nor 60 alone would reach
  // the threshold of 100, so the streaming rate shows that both were used and that meeting the
  // threshold exactly is enough.
  adjustment.counters = {{"D", dec("60")}};
  inputs.adjustments.push_back(adjustment);
  const StatementFigures& a = statement_of(compute(inputs), "A");
  // The download line neither reads nor feeds the streaming escalation; the streaming line
  // finds 40 + 60 = 100, which reaches the threshold.
  ASSERT_EQ(a.breakdown.size(), 2u);
  EXPECT_EQ(a.breakdown[0].channel, Channel::streaming);
  EXPECT_EQ(a.breakdown[0].rate, dec("0.50"));
  EXPECT_EQ(a.breakdown[1].rate, dec("0.10"));
  EXPECT_EQ(a.escalations[0].value, dec("150"));
  EXPECT_EQ(a.escalations[0].counter, StepCounter::net_revenue);
}

// Abatements do not multiply together: of those that apply, the lowest multiplier alone is used.
// For T that is 0.5, giving 100 × 0.10 × 0.5 = 5; for U the track-bound 0.2 is lower still, giving
// 100 × 0.10 × 0.2 = 2.
TEST(LineEarnings, TheLowestApplicableAbatementWinsAndTheFirstAmongEquals) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "100"), line("r", 2, "U", "100")};
  terms::Abattement windowed = abattement("window", "0.1");
  windowed.window = Period{ym(2025, 3), ym(2025, 4)};  // not the line's month
  terms::Abattement other_track = abattement("other", "0.2");
  other_track.tracks = std::vector<std::string>{"U"};
  terms::Abattement empty_channels = abattement("never", "0.01");
  // Set but empty, so it matches no channel, whereas an absent list puts no limit on the channel.
  // If the two were treated alike, its 0.01 would win on both tracks.
  empty_channels.channels = std::vector<Channel>{};
  inputs.deals.push_back(DealBuilder("D", "A").abattements(
      {abattement("three quarters", "0.75"), windowed, abattement("half", "0.5"), abattement("half again", "0.50"),
       other_track, empty_channels}));
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 2u);
  // "half" and "half again" have equal multipliers, 0.5 and 0.50, so the label is what shows that
  // the earlier one was chosen.
  EXPECT_EQ(a.breakdown[0].abattement->label, "half");
  EXPECT_EQ(a.breakdown[0].royalty, dec("5"));
  EXPECT_EQ(a.breakdown[1].abattement->label, "other");
  EXPECT_EQ(a.breakdown[1].royalty, dec("2"));
}

// Income goes through the same rate and abatement steps as report lines, and the two entries are
// added into one row. Having no report row, they leave provenance and by_person empty and are
// traced by their ids instead, which come out sorted although inc-2 was given first.
TEST(LineEarnings, IncomeEntriesEarnWithoutQuantityOrPersonMark) {
  RunInputs inputs;
  inputs.income_entries.push_back(income("inc-2", "T", "200"));
  inputs.income_entries.push_back(income("inc-1", "T", "100"));
  inputs.deals.push_back(DealBuilder("D", "A").abattements({abattement("sync", "0.5")}));
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 1u);
  EXPECT_EQ(a.breakdown[0].channel, Channel::sync);
  EXPECT_EQ(a.breakdown[0].quantity, dec("0"));
  EXPECT_EQ(a.breakdown[0].base, dec("300"));
  EXPECT_EQ(a.breakdown[0].royalty, dec("15"));  // 300 × 0.10 × 0.5
  EXPECT_EQ(a.income, (std::vector<std::string>{"inc-1", "inc-2"}));
  EXPECT_TRUE(a.provenance.empty());
  EXPECT_TRUE(a.by_person.empty());
}

// The places show the order of the steps: 10.00 × 0.9 is the base with 3 places, and the rate of
// 0.10 then gives 0.90000 with 5.
TEST(LineEarnings, ForeignLinesAreConvertedBeforeTheRate) {
  RunInputs inputs;
  RunLine usd = line("r", 1, "T", "10.00");
  usd.currency = "USD";
  inputs.lines = {usd};
  inputs.fx_rates["USD"] = dec("0.9");
  inputs.fx_rates["GBP"] = dec("1.2");  // unused rates change nothing
  inputs.deals.push_back(DealBuilder("D", "A"));
  const StatementFigures& a = statement_of(compute(inputs), "A");
  EXPECT_EQ(a.breakdown[0].base.to_string(), "9.000");
  EXPECT_EQ(a.breakdown[0].royalty.to_string(), "0.90000");
}

// Receipts belong to the pot, not to its deals: adding the line once per deal would make them 200.
// Each account then takes its half of the 100, and each statement still names the row it came
// from.
TEST(LineEarnings, APotReceivesALineOnceHoweverManyOfItsDealsTakeIt) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "100")};
  inputs.deals.push_back(DealBuilder("P1", "A").profit_split("pot", "0.5"));
  inputs.deals.push_back(DealBuilder("P2", "B").profit_split("pot", "0.5"));
  const RoyaltyOutcome outcome = compute(inputs);
  ASSERT_EQ(outcome.pots.size(), 1u);
  EXPECT_EQ(outcome.pots[0].receipts, dec("100"));
  EXPECT_EQ(statement_of(outcome, "A").gross_earned, dec("50"));
  EXPECT_EQ(statement_of(outcome, "B").gross_earned, dec("50"));
  EXPECT_EQ(statement_of(outcome, "A").provenance, (std::vector<Provenance>{{"r", {{1, 1}}}}));
}

// The producer's 0.03 is taken of the line's 100, not of the artist's 20, which gives 3 and not
// 0.60. The artist's gross stays at 20, and what is passed on is recorded separately, so earned =
// 20 - 3 = 17. The two accounts together cost the label 20, not 23.
TEST(LineEarnings, PaidFromDealsPassTheirRoyaltyOnFromTheSourceAccount) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "100")};
  inputs.deals.push_back(DealBuilder("artist", "A").rules({catch_all("0.20")}));
  inputs.deals.push_back(DealBuilder("producer", "P").rules({catch_all("0.03")}).paid_from("artist"));
  const RoyaltyOutcome outcome = compute(inputs);
  const StatementFigures& a = statement_of(outcome, "A");
  const StatementFigures& p = statement_of(outcome, "P");
  EXPECT_EQ(a.gross_earned, dec("20"));
  EXPECT_EQ(a.paid_to_others, dec("3"));
  EXPECT_EQ(a.earned, dec("17"));
  EXPECT_EQ(p.gross_earned, dec("3"));
  EXPECT_EQ(p.paid_to_others, dec("0"));
}

// When the deal treats every track of the album alike, splitting would change no royalty, so the
// line stays one row with its full base and quantity. The tracks are listed once each in sorted
// order, and the row goes under the first of them, A. Nothing is counted as split.
TEST(AlbumLines, TracksTreatedAlikeKeepTheLineWhole) {
  RunInputs inputs;
  inputs.lines = {album_line("r", 4, {"B", "A", "B"}, "10", "3")};
  inputs.deals.push_back(DealBuilder("D", "A"));
  const RoyaltyOutcome outcome = compute(inputs);
  const StatementFigures& a = statement_of(outcome, "A");
  ASSERT_EQ(a.breakdown.size(), 1u);
  EXPECT_EQ(a.breakdown[0].part, BreakdownPart::album);
  EXPECT_EQ(a.breakdown[0].track, "A");
  EXPECT_EQ(a.breakdown[0].album, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.breakdown[0].base, dec("10"));
  EXPECT_EQ(a.breakdown[0].quantity, dec("3"));
  ASSERT_EQ(a.albums.size(), 1u);
  EXPECT_FALSE(a.albums[0].split);
  // An album line gets the person mark without being marked in the input, because its match is an
  // album match.
  EXPECT_EQ(a.by_person, (std::vector<Provenance>{{"r", {{4, 4}}}}));
  EXPECT_TRUE(outcome.counts.empty());
}

// B's abatement makes the tracks earn differently, so the line has to be divided. Three distinct
// tracks share 10, and row 7 puts the odd unit on the second, B: 3.33333334 × 0.10 × 0.5 =
// 0.16666666700, where 8 + 2 + 1 places make 11. The counts record one split line, not three
// shares.
TEST(AlbumLines, AnAbatementOnOneTrackSplitsTheLineIntoEvenShares) {
  RunInputs inputs;
  inputs.lines = {album_line("r", 7, {"B", "A", "C", "A"}, "10", "1")};
  terms::Abattement only_b = abattement("b only", "0.5");
  only_b.tracks = std::vector<std::string>{"B"};
  inputs.deals.push_back(DealBuilder("D", "A").abattements({only_b}));
  const RoyaltyOutcome outcome = compute(inputs);
  const StatementFigures& a = statement_of(outcome, "A");
  ASSERT_EQ(a.breakdown.size(), 3u);
  for (const BreakdownRow& row : a.breakdown) {
    EXPECT_EQ(row.part, BreakdownPart::album_share);
    EXPECT_TRUE(row.album.empty());
  }
  EXPECT_EQ(a.breakdown[0].base.to_string(), "3.33333333");
  EXPECT_EQ(a.breakdown[1].base.to_string(), "3.33333334");
  EXPECT_EQ(a.breakdown[1].quantity.to_string(), "0.34");
  EXPECT_EQ(a.breakdown[1].royalty.to_string(), "0.16666666700");
  EXPECT_EQ(a.breakdown[2].base.to_string(), "3.33333333");
  // The three shares record the row three times: one range, one album line marked split.
  EXPECT_EQ(a.provenance, (std::vector<Provenance>{{"r", {{7, 7}}}}));
  ASSERT_EQ(a.albums.size(), 1u);
  EXPECT_TRUE(a.albums[0].split);
  EXPECT_EQ(a.albums[0].tracks, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(outcome.counts, (std::vector<LineCount>{{CountKind::split, 1}}));
}

// The quantity of 2 gives each track 1.00. If shares were counted one at a time, A would bring the
// counter from 9 to 10 and B would earn at 0.90, so the result would depend on track order. The
// units are added only after both rates are set, ending at 11.
TEST(AlbumLines, SharesOfASplitLineAllSeeTheCounterAsItStoodBeforeTheLine) {
  RunInputs inputs;
  // Counter at 9 with threshold 10: every share earns at the rule's rate, though the first
  // share alone brings the counter to 10.
  inputs.lines = {album_line("r", 0, {"A", "B"}, "10", "2")};
  // Needed only to force the split: without a difference between A and B the line would stay whole
  // and there would be no shares to compare.
  terms::Abattement only_b = abattement("b only", "0.5");
  only_b.tracks = std::vector<std::string>{"B"};
  inputs.deals.push_back(
      DealBuilder("D", "X").abattements({only_b}).escalations({escalation(StepCounter::units, "10", "0.90")}));
  inputs.closings.push_back({"X", ym(2024, 12), dec("0"), dec("0"), {{"D", dec("9")}}});
  const StatementFigures& x = statement_of(compute(inputs), "X");
  ASSERT_EQ(x.breakdown.size(), 2u);
  EXPECT_EQ(x.breakdown[0].rate, dec("0.10"));
  EXPECT_EQ(x.breakdown[1].rate, dec("0.10"));
  EXPECT_EQ(x.escalations[0].value, dec("11"));
}

// After removing the repeat only T is left, so the line earns as an ordinary track row and adds to
// the same breakdown row as the others, with no album entry. It keeps the person mark, unlike row
// 3. Adjoining rows join into a range, so provenance has 2 to 3 and then 5, while by_person has a
// gap at 3.
TEST(AlbumLines, ARepeatedTrackIsALineOfOneTrackWithThePersonMark) {
  RunInputs inputs;
  inputs.lines = {album_line("r", 2, {"T", "T"}, "10"), line("r", 3, "T", "10")};
  RunLine marked = line("r", 5, "T", "10");
  marked.match = RunMatch::single_marked();
  inputs.lines.push_back(marked);
  inputs.deals.push_back(DealBuilder("D", "A"));
  const StatementFigures& a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.breakdown.size(), 1u);
  EXPECT_EQ(a.breakdown[0].part, BreakdownPart::track);
  EXPECT_TRUE(a.albums.empty());
  EXPECT_EQ(a.by_person, (std::vector<Provenance>{{"r", {{2, 2}, {5, 5}}}}));
  EXPECT_EQ(a.provenance, (std::vector<Provenance>{{"r", {{2, 3}, {5, 5}}}}));
}

// Both end months belong to the period. Except for the -3, the nets are different powers of two,
// so a sum shows exactly which lines went into it: a base of 3 can only be the January line's 1
// and the June line's 2.
TEST(LineStage, PeriodBoundsLeftOutLinesAndCounts) {
  RunInputs inputs;
  RunLine first = line("r", 1, "T", "1");
  first.sale_month = ym(2025, 1);
  RunLine last = line("r", 2, "T", "2");
  last.sale_month = ym(2025, 6);
  RunLine after = line("r", 3, "T", "4");
  after.sale_month = ym(2025, 7);
  RunLine before = line("r", 4, "T", "8");
  before.sale_month = ym(2024, 12);
  RunLine left_out = line("r", 9, "T", "16");
  left_out.match = RunMatch::left_out();
  RunLine left_out_after = left_out;
  left_out_after.row_no = 10;
  left_out_after.sale_month = ym(2025, 7);
  RunLine left_out_early = line("q", 20, "T", "-3");
  left_out_early.match = RunMatch::left_out();
  // No USD rate is given, yet the run succeeds: a left-out line earns nothing and needs no
  // conversion. It is listed with its own currency, and a negative net does not keep it off the
  // list.
  left_out_early.currency = "USD";
  RunLine untaken = line("r", 5, "nobody", "32");
  inputs.lines = {first, last, after, before, left_out, left_out_after, left_out_early, untaken};
  inputs.income_entries = {income("late", "T", "5", ym(2025, 7))};
  // Limited to T, so the line for track "nobody" finds no deal and is counted as not taken; being
  // untaken is not a problem that stops the run.
  inputs.deals.push_back(DealBuilder("D", "A").tracks({"T"}));
  const RoyaltyOutcome outcome = compute(inputs);
  EXPECT_EQ(statement_of(outcome, "A").breakdown[0].base, dec("3"));
  EXPECT_EQ(outcome.counts, (std::vector<LineCount>{{CountKind::outside_period, 3}, {CountKind::not_taken, 1}}));
  // Only left-out lines inside the period are listed, so row 10, sold in July, is absent although
  // it was marked as left out.
  ASSERT_EQ(outcome.left_out.size(), 2u);
  EXPECT_EQ(outcome.left_out[0].report, "q");  // by report first, whatever the input order
  EXPECT_EQ(outcome.left_out[0].currency, "USD");
  EXPECT_EQ(outcome.left_out[1].row, 9u);
  EXPECT_EQ(outcome.left_out[1].net, dec("16"));
}

}  // namespace
}  // namespace tallyhand::royalty
