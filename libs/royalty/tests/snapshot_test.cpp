/*
 * Checks how a computed royalty outcome becomes text: decimals with fixed places, row numbers as
 * ranges, the JSON of a run and of one statement, their fingerprints, and the closing balances
 * taken from it. The outcome tests start from small_outcome(), which builds a new value on each
 * call, so a test may change its outcome without touching another. One test holds the directly
 * written JSON to the canonical JSON of the outcome's value, and another holds it to a literal
 * text, so a change that moves both writers alike still fails.
 */
#include "royalty/snapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/canonical_json.hpp"
#include "fixture.hpp"
#include "royalty/accounts.hpp"

namespace tallyhand::royalty {
namespace {

using testing::dec;
using testing::ym;

TEST(DecimalText, RoundsHalfToEvenAndPads) {
  struct Case {
    const char* value;
    int places;
    const char* text;
  };
  // The ties are exact because the values go in as text. At two places 2.675 goes up to 2.68 and
  // 2.665 stays at 2.66, since the kept digit must end even. -0.005 is a tie that goes to zero and
  // loses its sign, while -0.006 is past the tie and gives -0.01.
  const Case cases[] = {
      {"0.123456785", 8, "0.12345678"}, {"0.123456795", 8, "0.12345680"}, {"2.675", 2, "2.68"},
      {"2.665", 2, "2.66"},             {"7", 8, "7.00000000"},           {"12", 2, "12.00"},
      {"1.5", 8, "1.50000000"},         {"-0.004", 2, "0.00"},            {"-0.005", 2, "0.00"},
      {"-0.006", 2, "-0.01"},           {"-12.5", 2, "-12.50"},           {"0", 2, "0.00"},
      // The largest mantissa still gets its places, though the decimal could not hold them.
      {"79228162514264337593543950335", 2, "79228162514264337593543950335.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimal_text(dec(c.value), c.places), c.text) << c.value;
}

TEST(RowRanges, SortsRemovesDuplicatesAndMergesRuns) {
  // Both ends of a range are inclusive. Sorted without the second 9 the rows are 3, 4, 5, 7, 9:
  // the first three join, and a single row gives a range whose ends are equal.
  EXPECT_EQ(row_ranges({9, 3, 4, 9, 5, 7}), (std::vector<RowRange>{{3, 5}, {7, 7}, {9, 9}}));
  // Here the duplicate 4 lies inside a run, where it must not split 3 to 5.
  EXPECT_EQ(row_ranges({7, 3, 4, 5, 9, 4}), (std::vector<RowRange>{{3, 5}, {7, 7}, {9, 9}}));
  EXPECT_TRUE(row_ranges({}).empty());
  // Adding one to UINT32_MAX wraps to 0, so the run at the top of the range must neither join row
  // 0 nor lose its last row.
  EXPECT_EQ(row_ranges({UINT32_MAX, UINT32_MAX - 1, 0}), (std::vector<RowRange>{{0, 0}, {UINT32_MAX - 1, UINT32_MAX}}));
}

RoyaltyOutcome small_outcome() {
  RoyaltyOutcome outcome;
  outcome.period = {ym(2025, 1), ym(2025, 3)};
  StatementFigures s;
  s.account = "acc";
  s.deals = {{"d1", 2}};
  s.gross_earned = dec("0.900000");
  s.earned = dec("0.900000");
  s.payable = dec("0.90");
  s.due = dec("0.90");
  s.payouts = {{"p", dec("1"), dec("0.90")}};
  BreakdownRow row;
  row.track = "T";
  row.channel = terms::Channel::streaming;
  row.territory = terms::Territory::export_;
  row.rate = dec("0.20");
  row.abattement = AppliedAbattement{"digital", dec("0.5")};
  row.quantity = dec("4");
  row.base = dec("9.000");
  row.royalty = dec("0.900000");
  s.breakdown = {row};
  s.escalations = {{"d1", terms::StepCounter::units, dec("1000"), dec("1002"), true}};
  // The quote in the report's name makes even this small outcome need an escape. The rows are
  // inclusive ranges, 3 to 5 and 7 alone.
  s.provenance = {{"r\"1", {{3, 5}, {7, 7}}}};
  outcome.statements.push_back(s);
  // The two empty lists at the end are the pot's receipt lines and cost entries; the literal text
  // below has no key for them.
  outcome.pots.push_back({"pot", dec("1"), dec("0"), dec("0"), dec("0"), dec("1"), dec("0"), {}, {}});
  outcome.left_out.push_back({"r2", 4, dec("-1.5"), "USD"});
  return outcome;
}

// Every list filled, a settlement, texts that need escapes and bytes that are not UTF-8: the
// text written straight is the canonical JSON of the outcome's value, byte for byte.
TEST(RunOutcomeJson, IsTheCanonicalJsonOfTheOutcomesValue) {
  RoyaltyOutcome outcome = small_outcome();
  StatementFigures& s = outcome.statements.front();
  s.adjustments = {{"adj \"1\"", {ym(2024, 7), ym(2024, 12)}, dec("-3.125")}};
  // A backslash, a line break, a two-byte letter and a control character each take their own path
  // through the escaping, and 4294967295 is the largest 32-bit unsigned number.
  s.albums = {{"r\\1", {"T", "U\n"}, 12, true}, {"r2", {"é", "\x01"}, 4294967295u, false}};
  s.breakdown.push_back(s.breakdown.front());
  // back() is the copy just added. The first row keeps its abattement, so the text covers a row
  // with one and a row without.
  s.breakdown.back().abattement.reset();
  s.breakdown.back().part = BreakdownPart::album;
  // The byte 0xff never occurs in valid UTF-8, so this title shows that both writers treat a
  // broken text the same way.
  s.breakdown.back().album = {"T", "\xff"};
  s.by_person = {{"r/1", {{1, 1}, {4, 9}}}};
  s.income = {"inc-1", "inc\t2"};
  s.bookings = {{"led \"1\"", "Clip\nvidéo", terms::LedgerKind::advance, ym(2025, 2), dec("10"), dec("0.5"), dec("5")}};
  s.profit_shares = {{"pot", dec("0.5"), dec("12.34567891234")}};
  s.settlement = Settlement{dec("170.00"), dec("0"), dec("7.48"), dec("0"), dec("7.48")};
  s.escalations.push_back({"d2", terms::StepCounter::net_revenue, dec("5"), dec("1"), false});
  // s refers to an element of this same vector. Adding to the vector may move its elements, so s
  // must not be used after this line; the changes below go through outcome.
  outcome.statements.push_back(s);
  outcome.statements.back().account = "acc-2";
  // The first statement keeps its settlement and the second has none, so both forms are written in
  // one run.
  outcome.statements.back().settlement.reset();
  outcome.pots.front().receipt_lines = {{"T\"1", "USD", dec("200"), dec("0.9"), dec("180")}};
  outcome.pots.front().cost_entries = {{"led-1", "Clip\t1", terms::LedgerKind::cost, ym(2025, 3), dec("1"), dec("1"), dec("1")}};
  EXPECT_EQ(run_outcome_json(outcome), base::canonical_json(run_outcome_value(outcome)));
  // The pot the statements share in, with its receipts by track and its costs.
  const nlohmann::json pots = nlohmann::json::parse(R"([{"adjusted":"0.00000000","cost_entries":[{"amount":"1.00000000",
      "booked":"1.00000000","id":"led-1","kind":"cost","month":"2025-03","recoupable":"1.00000000","what":"Clip\t1"}],
      "costs":"0.00000000","deficit_close":"0.00000000","deficit_open":"0.00000000","net":"1.00000000","pot":"pot",
      "receipt_lines":[{"amount":"200.00000000","converted":"180.00000000","currency":"USD","rate":"0.90000000",
      "track":"T\"1"}],"receipts":"1.00000000"}])");
  for (const char* account : {"acc", "acc-2"}) {
    // account is a plain character pointer, so it is wrapped in a string_view to compare the
    // letters and not the addresses.
    const StatementFigures& figures = outcome.statements[std::string_view(account) == "acc" ? 0 : 1];
    const nlohmann::json value{{"engine_version", kEngineVersion},
                               {"period", {{"from", "2025-01"}, {"to", "2025-03"}}},
                               {"pots", pots},
                               {"statement", statement_outcome_json(figures)}};
    EXPECT_EQ(statement_json(outcome, account), base::canonical_json(value)) << account;
  }
}

// The literal shows the rules of the form: keys in alphabetical order, no spaces, most amounts
// with eight decimals but payable, due and the carried amounts with two, an absent settlement as
// null and a statement's empty lists as []. The engine version is spelled out, so a new version
// must be entered here too.
TEST(RunOutcomeJson, WritesTheDocumentedFormByteForByte) {
  const std::string expected =
      R"({"engine_version":"0.7.0",)"
      R"("left_out":[{"currency":"USD","net":"-1.50000000","report":"r2","row":4}],)"
      R"("period":{"from":"2025-01","to":"2025-03"},)"
      R"("pots":[{"adjusted":"0.00000000","costs":"0.00000000","deficit_close":"0.00000000",)"
      R"("deficit_open":"0.00000000","net":"1.00000000","pot":"pot","receipts":"1.00000000"}],)"
      R"("statements":[{"account":"acc","adjusted":"0.00000000","adjustments":[],"albums":[],)"
      R"("booked":"0.00000000","breakdown":[{"abattement":{"label":"digital","multiplier":"0.50000000"},)"
      R"("album":[],"base":"9.00000000","channel":"streaming","part":"track","quantity":"4.00000000",)"
      R"("rate":"0.20000000","royalty":"0.90000000","territory":"export","track":"T"}],)"
      R"("brought_forward":"0.00000000","by_person":[],"carried":"0.00","carried_open":"0.00",)"
      R"("deals":[{"id":"d1","version":2}],"due":"0.90","earned":"0.90000000",)"
      R"("escalations":[{"counter":"units","deal":"d1","reached":true,"threshold":"1000.00000000",)"
      R"("value":"1002.00000000"}],"gross_earned":"0.90000000","income":[],"paid_to_others":"0.00000000",)"
      R"("payable":"0.90","payouts":[{"due":"0.90","payee":"p","share":"1.00000000"}],"profit_shares":[],)"
      R"("provenance":[{"report":"r\"1","rows":[[3,5],[7,7]]}],"recouped":"0.00000000","settlement":null,)"
      R"("unrecouped_close":"0.00000000","unrecouped_open":"0.00000000"}]})";
  EXPECT_EQ(run_outcome_json(small_outcome()), expected);
}

TEST(StatementJson, WrapsOneStatementAndIsNoneForAnUnknownAccount) {
  const RoyaltyOutcome outcome = small_outcome();
  const auto text = statement_json(outcome, "acc");
  ASSERT_TRUE(text);
  const auto value = nlohmann::json::parse(*text);
  EXPECT_EQ(value["engine_version"], "0.7.0");
  EXPECT_EQ(value["period"].dump(), R"({"from":"2025-01","to":"2025-03"})");
  EXPECT_EQ(value["statement"], statement_outcome_json(outcome.statements[0]));
  // None of the names in small_outcome() has a space, so a space found here could only come from
  // the layout of the JSON.
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_TRUE(text->starts_with(R"({"engine_version":"0.7.0","period":)"));

  // Accounts are matched by exact case: "ACC" is not "acc", and neither function gives a result
  // for it.
  EXPECT_FALSE(statement_json(outcome, "ACC"));
  EXPECT_FALSE(statement_fingerprint(outcome, "ACC"));
}

TEST(Fingerprints, AreBlake3OfTheTextsAndFollowEveryChange) {
  RoyaltyOutcome outcome = small_outcome();
  const std::string run = outcome_fingerprint(outcome);
  const std::string statement = *statement_fingerprint(outcome, "acc");
  EXPECT_EQ(run.size(), 64u);
  EXPECT_EQ(run, base::blake3_hex(run_outcome_json(outcome)));
  EXPECT_EQ(statement, base::blake3_hex(*statement_json(outcome, "acc")));
  // An equal outcome built afresh has the same fingerprint, so nothing but its content enters the
  // hash.
  EXPECT_EQ(outcome_fingerprint(small_outcome()), run);

  // Moves the end of the second range from 7 to 8. No amount changes, yet both fingerprints must,
  // because the provenance is part of the hashed text.
  outcome.statements[0].provenance[0].rows[1].last = 8;
  EXPECT_NE(outcome_fingerprint(outcome), run);
  EXPECT_NE(*statement_fingerprint(outcome, "acc"), statement);

  // Starts again from the unchanged outcome so that the next difference is tested alone. It is one
  // unit in the eighth decimal, the last one the text writes for a royalty.
  outcome = small_outcome();
  outcome.statements[0].breakdown[0].royalty = dec("0.90000001");
  EXPECT_NE(outcome_fingerprint(outcome), run);
}

TEST(OutcomeClosings, TakeTheSettlementWhenThereIsOne) {
  RoyaltyOutcome outcome = small_outcome();
  outcome.statements[0].unrecouped_close = dec("5");
  outcome.statements[0].carried = dec("1.00");
  // Copied after the two figures are set, so the second statement also has 5 and 1.00 of its own.
  // Its closing can show 7.48 and 0.30 only if the settlement wins over them.
  StatementFigures other = outcome.statements[0];
  other.account = "bcc";
  other.settlement = Settlement{dec("170.00"), dec("0"), dec("7.48"), dec("0.30"), dec("7.48")};
  outcome.statements.push_back(other);

  const std::vector<terms::Closing> closings = outcome_closings(outcome);
  ASSERT_EQ(closings.size(), 2u);
  // The closing is dated by the last month of the period, and the deal's counter closes at the
  // value reached, 1002, not at the threshold of 1000.
  EXPECT_EQ(closings[0], (terms::Closing{"acc", ym(2025, 3), dec("5"), dec("1.00"), {{"d1", dec("1002")}}}));
  EXPECT_EQ(closings[1], (terms::Closing{"bcc", ym(2025, 3), dec("7.48"), dec("0.30"), {{"d1", dec("1002")}}}));

  const std::vector<terms::PotClosing> pots = outcome_pot_closings(outcome);
  EXPECT_EQ(pots, (std::vector<terms::PotClosing>{{"pot", ym(2025, 3), dec("0")}}));

  const auto json = statement_outcome_json(outcome.statements[1]);
  EXPECT_EQ(json["settlement"].dump(),
            R"({"carried":"0.30","due_now":"0.00","over_stated":"7.48","stated":"170.00","unrecouped_close":"7.48000000"})");
}

}  // namespace
}  // namespace tallyhand::royalty
