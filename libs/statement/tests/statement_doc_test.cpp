// The statement document record: its keys, its summary, its earnings rows and notes, its
// corrections, in both languages.
#include "statement/statement_doc.hpp"
#include "statement/source_spans.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::statement {
namespace {

using base::Decimal;
using json = nlohmann::json;
using royalty::BreakdownPart;
using royalty::BreakdownRow;

// Amounts are written as text and parsed as decimals, so that ties such as 15.005 are exact and
// not the nearest binary fraction. The rounding checks below depend on this.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// The royalty is passed in and not computed: base 100 at rate 0.15 would be 15, yet a test may ask
// for 15.005 to set up a rounding tie. The rest of the row is fixed, so a test changes just the
// fields it looks at.
BreakdownRow track_row(std::string track, const char* royalty, const char* base = "100") {
  BreakdownRow row;
  row.track = std::move(track);
  row.channel = terms::Channel::streaming;
  row.territory = terms::Territory::home;
  row.rate = dec("0.15");
  row.quantity = dec("1204.00000000");
  row.base = dec(base);
  row.royalty = dec(royalty);
  return row;
}

// Holds one account's figures and the name maps. A test changes these members first, then calls
// doc(), or takes input() when it must also change a field of the request itself, such as the
// country or the version.
class StatementDocTest : public ::testing::Test {
 protected:
  StatementDocTest() {
    figures.account = "acc-1";
    // The opening figures balance: 500.00 brought forward less 150.125 recouped leaves 349.875,
    // and nothing is payable. Both 150.125 and 349.875 are exact ties at the cent, which the
    // summary test uses.
    figures.brought_forward = dec("500.00000000");
    figures.earned = dec("150.12500000");
    figures.recouped = dec("150.12500000");
    figures.unrecouped_close = dec("349.87500000");
    figures.due = dec("0.00");
    figures.carried = dec("0.00");
    // These two rows add up to 15.01, not to the 150.125 earned above, so a total taken from the
    // wrong source is easy to spot.
    figures.breakdown = {track_row("t1", "15.005"), track_row("t2", "0.005")};
    // Payees and pots start empty and r1 is the one report with a name, so other identifiers are
    // printed as they are unless a test adds names.
    titles = {{"t1", "Intro"}, {"t2", "Night Drive"}, {"t3", "Coda"}, {"t4", "Dawn"}, {"t5", "Tide"}};
    reports = {{"r1", "Believe 2025-T1"}};
  }

  // Designated initializers must follow the order in which StatementDocInput declares its fields,
  // so a new field has to be added at the matching place. Fields not named here, such as pots,
  // paid_to and rates, take their defaults, and the tests on workings set them afterwards.
  StatementDocInput input(bool english = false) const {
    return StatementDocInput{
        .label_name = "Disques Pemdry",
        .label_lines = {"12 rue des Lilas", "75011 Paris"},
        .recipient_name = "Ana Lune",
        .recipient_lines = {"3 quai Sud"},
        .contract = "C-2021-04",
        .number = "2025-06-001",
        .currency = "EUR",
        .country = "FR",
        .payment_note = std::nullopt,
        .figures = figures,
        .track_titles = titles,
        .payee_names = payees,
        .pot_names = pots,
        .report_names = reports,
        .snapshot = "{}",
        .fingerprint = "3f9a0c2e7b1d4a66aa11bb22cc33dd44ee55ff6600112233445566778899aabb",
        .engine_version = "0.7.0",
        .issued_on = {2025, 3, 5},
        .period = {{2025, 1}, {2025, 6}},
        .version = 1,
        .english = english,
        .example = false,
        .draft = false,
    };
  }

  // Builds the record anew on each call, so a change to the members shows up in the next call and
  // not in a record already held.
  json doc(bool english = false, const StatementDocCorrections& corrections = {}) const {
    return build_statement_doc(input(english), corrections);
  }

  royalty::StatementFigures figures;
  NameMap titles, payees, pots, reports;
};

// A reader of the record can rely on these keys being there: an absent single value is null and an
// absent list is an empty array. The one key seen in these tests that comes and goes is
// "bookings", which has its own test below.
TEST_F(StatementDocTest, EveryKeyIsPresentInSortedOrderWithNulls) {
  const json record = doc();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "attachment", "carried",  "contract", "correction", "draft",          "due",    "earlier",        "earnings",
      "earnings_total", "escalations", "example",  "footer",     "heading",       "issued", "issued_ymd",     "label",
      "labels",     "lang",     "legal",    "note",       "number",         "paid_to_others", "payees", "period",
      "profit_shares", "recipient", "replaces", "sources", "summary",       "tied",   "title", "workings"};
  EXPECT_EQ(keys, expected);
  for (const char* null_key : {"carried", "correction", "draft", "example", "note", "paid_to_others", "replaces"}) {
    EXPECT_TRUE(record.at(null_key).is_null()) << null_key;
  }
  const std::string text = record.dump();
  // A compact dump puts no space after a key's colon, so a match here could only come from inside
  // one of the texts.
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_TRUE(record.at("payees").is_array() && record.at("profit_shares").is_array() &&
              record.at("earlier").is_array() && record.at("tied").is_array());
  // The fixed captions are held to the same rule, so adding or renaming one has to be reflected in
  // this list.
  std::vector<std::string> label_keys;
  for (const auto& [key, value] : record.at("labels").items()) label_keys.push_back(key);
  EXPECT_EQ(label_keys, (std::vector<std::string>{"earlier", "earnings", "earnings_header", "escalations", "note",
                                                  "payees", "profit_shares", "sources", "summary", "tied", "total"}));
}

TEST_F(StatementDocTest, FrenchHeadTextsAndFooter) {
  const json record = doc();
  EXPECT_EQ(record["lang"], "fr");
  EXPECT_EQ(record["heading"], "Relevé de redevances");
  EXPECT_EQ(record["title"], "Relevé de redevances · Ana Lune");
  // The first day of the month is written "1er" in French, and the end is given by its month
  // alone.
  EXPECT_EQ(record["period"], "Du 1er janvier 2025 à fin juin 2025");
  EXPECT_EQ(record["number"], "n° 2025-06-001");
  EXPECT_EQ(record["issued"], "émis le 5 mars 2025");
  // The same date is also kept as plain numbers, so it can be read without parsing the translated
  // sentence.
  EXPECT_EQ(record["issued_ymd"], json::array({2025, 3, 5}));
  EXPECT_EQ(record["label"], json({{"name", "Disques Pemdry"}, {"lines", {"12 rue des Lilas", "75011 Paris"}}}));
  EXPECT_EQ(record["recipient"], json({{"name", "Ana Lune"}, {"lines", {"3 quai Sud"}}}));
  EXPECT_EQ(record["contract"], "C-2021-04");
  // The footer shows the first 16 of the fingerprint's 64 characters.
  EXPECT_EQ(record["footer"], "Empreinte 3f9a0c2e7b1d4a66 · moteur 0.7.0 · Établi avec Tallyhand");
  EXPECT_EQ(record["attachment"], "Les chiffres exacts de ce relevé, lisibles par une machine");
  EXPECT_EQ(record["labels"]["total"], "Total");
  EXPECT_EQ(record["labels"]["earnings_header"],
            json({"Titre", "Canal", "Territoire", "Quantité", "Recettes nettes", "Taux", "Redevance"}));
}

TEST_F(StatementDocTest, EnglishHeadTextsAndFooter) {
  figures.provenance = {{"r1", {{1, 2}}}};  // the reports the legal text speaks of
  const json record = doc(true);
  EXPECT_EQ(record["lang"], "en");
  EXPECT_EQ(record["period"], "January 2025 to June 2025");
  EXPECT_EQ(record["number"], "no. 2025-06-001");
  EXPECT_EQ(record["issued"], "issued on March 5, 2025");
  EXPECT_EQ(record["footer"], "Fingerprint 3f9a0c2e7b1d4a66 · engine 0.7.0 · Prepared with Tallyhand");
  EXPECT_EQ(record["attachment"], "This statement's exact figures, machine-readable");
  EXPECT_EQ(record["legal"],
            "Statement drawn up from the reports listed above. Supporting documents are available from the label on "
            "request. Detail rows are rounded for display; totals are computed on exact amounts and rounded once.");
}

TEST_F(StatementDocTest, AnAccountWithoutAdjustmentsBookingsOrCarryHasFourSummaryRows) {
  const json record = doc(true);
  // This must stop the test on failure: the record is const, and indexing a const JSON array past
  // its end is undefined behaviour in nlohmann.
  ASSERT_EQ(record["summary"].size(), 4u);
  EXPECT_EQ(record["summary"][0], json({{"label", "Still to recoup at the start of the period"}, {"value", "€500.00"}}));
  // Ties go to the even cent: 150.125 becomes 150.12, while 349.875 becomes 349.88. Rounding half
  // up would print 150.13 here.
  EXPECT_EQ(record["summary"][1], json({{"label", "Royalties for the period"}, {"value", "€150.12"}}));
  EXPECT_EQ(record["summary"][2], json({{"label", "Recouped this period"}, {"value", "€150.12"}}));
  EXPECT_EQ(record["summary"][3], json({{"label", "Still to recoup at the end of the period"}, {"value", "€349.88"}}));
  EXPECT_EQ(record["due"], json({{"label", "Payable"}, {"value", "€0.00"}}));
}

TEST_F(StatementDocTest, OptionalSummaryRowsAppearInTheirPlaces) {
  figures.booked = dec("200");
  // The correction amounts to zero on purpose: its row must still be shown, as €0.00, because a
  // correction did take place.
  figures.adjustments = {{"adj-1", {{2024, 7}, {2024, 12}}, dec("0")}};
  figures.adjusted = dec("0");
  figures.carried_open = dec("12.40");
  const json summary = doc(true)["summary"];
  // The four usual rows plus three optional ones. Bookings and corrections go in at 1 and 2, after
  // the opening balance, and the earlier carry goes last, which leaves the usual rows at 0, 3, 4
  // and 5.
  ASSERT_EQ(summary.size(), 7u);
  EXPECT_EQ(summary[1]["label"], "Advances and recoupable costs this period");
  EXPECT_EQ(summary[2], json({{"label", "Corrections of earlier statements"}, {"value", "€0.00"}}));
  EXPECT_EQ(summary[6], json({{"label", "Carried from the last statement (under the minimum payout)"},
                              {"value", "€12.40"}}));
}

TEST_F(StatementDocTest, TheSettlementTakesThePlaceOfTheAccountsOwnFigures) {
  figures.due = dec("100.00");
  figures.carried = dec("0.00");
  // By position, the second value is what is payable, the fourth what is carried and the fifth the
  // closing balance. They replace the account's own 100.00, 0.00 and 349.875, so a document that
  // mixed the two sources would fail one of the checks below.
  figures.settlement = royalty::Settlement{dec("60.00"), dec("40.00"), dec("0.00"), dec("12.40"), dec("7.5")};
  const json record = doc(true);
  EXPECT_EQ(record["due"]["value"], "€40.00");
  EXPECT_EQ(record["summary"][3]["value"], "€7.50");
  // The carry sentence is filled from the settlement's 12.40. With the account's own carry of 0.00
  // this key is null, as the key test shows.
  EXPECT_EQ(record["carried"], "Under the minimum payout, carried to the next statement: €12.40");
}

TEST_F(StatementDocTest, AlbumLinesAndNotes) {
  BreakdownRow whole3 = track_row("t1", "1");
  whole3.part = BreakdownPart::album;
  // The row's own track is still t1, but an album row is titled from this list instead.
  whole3.album = {"t1", "t2", "t3"};
  BreakdownRow whole5 = whole3;
  // Five titles are two more than are spelled out, so the name ends in "+2". The three-title row
  // above fits without a remainder.
  whole5.album = {"t1", "t2", "t3", "t4", "t5"};
  whole5.abattement = royalty::AppliedAbattement{"Export", dec("0.50000000")};
  // This track has no title, so its identifier is printed. An equal-share row keeps a single track
  // as its name, without the "Album" prefix.
  BreakdownRow share = track_row("t-unknown", "1");
  share.part = BreakdownPart::album_share;
  BreakdownRow abated = track_row("t2", "1");
  abated.abattement = royalty::AppliedAbattement{"TV", dec("0.5")};
  figures.breakdown = {track_row("t1", "1"), whole3, whole5, share, abated};

  const json english = doc(true)["earnings"];
  EXPECT_EQ(english[0]["track"], "Intro");
  EXPECT_TRUE(english[0]["note"].is_null());
  EXPECT_EQ(english[1]["track"], "Album · Intro, Night Drive, Coda");
  EXPECT_EQ(english[1]["note"], "album line counted whole: its tracks are all under this contract");
  EXPECT_EQ(english[2]["track"], "Album · Intro, Night Drive, Coda, +2");
  // The parts of a note have a fixed order: the reduction's name, its factor, then the album
  // remark. The factor loses its trailing zeros, 0.50000000 becoming 0.5.
  EXPECT_EQ(english[2]["note"], "Export · rate × 0.5 · album line counted whole: its tracks are all under this contract");
  EXPECT_EQ(english[3]["track"], "t-unknown");
  EXPECT_EQ(english[3]["note"], "equal share of an album line split between its tracks");
  EXPECT_EQ(english[4]["note"], "TV · rate × 0.5");

  const json french = doc(false)["earnings"];
  // The space before the French colon is a no-break space, so the comparison fails if an ordinary
  // one is used.
  EXPECT_EQ(french[1]["note"], "ligne d’album comptée entière\u00A0: ses titres relèvent de ce contrat");
  EXPECT_EQ(french[2]["note"], "Export · taux × 0,5 · ligne d’album comptée entière\u00A0: ses titres relèvent de ce contrat");
  EXPECT_EQ(french[3]["note"], "part égale d’une ligne d’album répartie entre ses titres");
}

TEST_F(StatementDocTest, EarningsColumnsAndTheExactTotal) {
  // This second row varies what the first leaves at the common case: a fractional quantity, a rate
  // that is not a whole percentage, and a sale outside the home territory.
  BreakdownRow other = track_row("t2", "0.005", "12.5");
  other.channel = terms::Channel::sync;
  other.territory = terms::Territory::export_;
  other.rate = dec("0.125");
  other.quantity = dec("12.50000000");
  figures.breakdown = {track_row("t1", "15.005"), other};
  const json record = doc(true);
  // The quantity 1204.00000000 loses its zeros and gains a thousands separator, and the rate 0.15
  // is shown as 15%.
  EXPECT_EQ(record["earnings"][0], json({{"track", "Intro"},
                                          {"note", nullptr},
                                          {"channel", "Streaming"},
                                          {"territory", "France"},
                                          {"quantity", "1,204"},
                                          {"base", "€100.00"},
                                          {"rate", "15%"},
                                          {"royalty", "€15.00"}}));
  EXPECT_EQ(record["earnings"][1]["channel"], "Sync");
  EXPECT_EQ(record["earnings"][1]["territory"], "Export");
  EXPECT_EQ(record["earnings"][1]["quantity"], "12.5");
  EXPECT_EQ(record["earnings"][1]["rate"], "12.5%");
  // Rows show 15.00 and 0.00 (15.005 and 0.005 round to even); the total is the exact 15.010.
  EXPECT_EQ(record["earnings"][1]["royalty"], "€0.00");
  // The total comes from the rows and not from the account's earned figure, which is still 150.125
  // here.
  EXPECT_EQ(record["earnings_total"], "€15.01");
  EXPECT_EQ(doc(false)["earnings"][1]["channel"], "Synchronisation");
  EXPECT_EQ(doc(false)["earnings"][0]["quantity"], "1\u00A0204");

  // Without rows the total is still written, as a zero amount in each language's format: symbol
  // first in English, after a comma decimal and a no-break space in French.
  figures.breakdown.clear();
  EXPECT_EQ(doc(true)["earnings_total"], "€0.00");
  EXPECT_EQ(doc(false)["earnings_total"], "0,00\u00A0€");
}

TEST_F(StatementDocTest, HomeLinesNameTheLabelsCountry) {
  struct Case {
    const char* country;
    const char* english;
    const char* french;
  };
  // Surrounding spaces and letter case are ignored, so "fr " and " gb" are recognised. A code
  // without a known name is printed in capitals ("nl" gives "NL"), a three-letter code is not
  // matched to its two-letter form, and an empty one stays empty.
  const Case cases[] = {{"fr ", "France", "France"},   {"US", "United States", "États-Unis"},
                        {" gb", "United Kingdom", "Royaume-Uni"}, {"be", "Belgium", "Belgique"},
                        {"DE", "Germany", "Allemagne"}, {"ch", "Switzerland", "Suisse"},
                        {"CA", "Canada", "Canada"},    {"nl", "NL", "NL"},
                        {"FRA", "FRA", "FRA"},         {"", "", ""}};
  for (const Case& c : cases) {
    StatementDocInput in = input(true);
    in.country = c.country;
    // Row 0 is a home sale in the fixture, which is why its territory follows the label's country.
    // The country code is streamed so that a failure tells which case it was.
    EXPECT_EQ(build_statement_doc(in, {})["earnings"][0]["territory"], c.english) << c.country;
    in.english = false;
    EXPECT_EQ(build_statement_doc(in, {})["earnings"][0]["territory"], c.french) << c.country;
  }
}

TEST_F(StatementDocTest, VersionTwoAndAboveIsShownAfterTheNumber) {
  StatementDocInput in = input(true);
  in.number = "12";
  EXPECT_EQ(build_statement_doc(in, {})["number"], "no. 12");
  // The version is added from 2 on; version 1 prints the bare number, as the check above shows.
  in.version = 2;
  EXPECT_EQ(build_statement_doc(in, {})["number"], "no. 12 · version 2");
  in.english = false;
  EXPECT_EQ(build_statement_doc(in, {})["number"], "n° 12 · version 2");
}

TEST_F(StatementDocTest, ExampleDraftAndPaymentNote) {
  StatementDocInput in = input(false);
  in.example = true;
  in.draft = true;
  in.payment_note = "Virement sous 30 jours";
  const json record = build_statement_doc(in, {});
  EXPECT_EQ(record["example"], "Exemple");
  EXPECT_EQ(record["draft"], json({{"mark", "Brouillon"}, {"tag", "Brouillon, non émis"}}));
  EXPECT_EQ(record["note"], "Virement sous 30 jours");
  in.english = true;
  // An empty note is not the same as no note: it stays an empty string in the record, whereas the
  // fixture's nullopt gives null.
  in.payment_note = "";
  const json english = build_statement_doc(in, {});
  EXPECT_EQ(english["draft"], json({{"mark", "Draft"}, {"tag", "Draft, not issued"}}));
  EXPECT_EQ(english["example"], "Example");
  EXPECT_EQ(english["note"], "");
}

TEST_F(StatementDocTest, PayeesProfitSharesEscalationsSourcesAndTiedRows) {
  payees = {{"p1", "Ana Lune SARL"}};
  pots = {{"pot-1", "Album pot"}};
  // p2 has no entry in the name map, so its identifier stands in for the name while its share and
  // amount are printed as usual.
  figures.payouts = {{"p1", dec("0.6"), dec("60.00")}, {"p2", dec("0.4"), dec("40.00")}};
  figures.profit_shares = {{"pot-1", dec("0.5"), dec("25.5")}};
  figures.paid_to_others = dec("7.25");
  // Each value reads counter first, then threshold: 12500 of 50000 gives "12,500 / 50,000". The
  // label follows the reached flag, and the revenue threshold is written as a plain number,
  // without a currency sign.
  figures.escalations = {{"d1", terms::StepCounter::units, dec("50000"), dec("12500.00000000"), false},
                         {"d1", terms::StepCounter::net_revenue, dec("1000"), dec("1000.5"), true}};
  // A range of one row is written as a single number and a longer one as "first to last", so {3,3}
  // and {7,9} become "3, 7 to 9". The word is plural as soon as more than one row is meant, even
  // in a single range like {1,2}.
  figures.provenance = {{"r1", {{3, 3}, {7, 9}}}, {"r2", {{1, 2}}}};
  // by_person feeds the "tied" list, and provenance feeds "sources"; the two are listed separately
  // even for the same report.
  figures.by_person = {{"r1", {{8, 8}}}};
  const json record = doc(true);
  EXPECT_EQ(record["payees"], json::parse(R"([{"due":"€60.00","name":"Ana Lune SARL","share":"60%"},
                                               {"due":"€40.00","name":"p2","share":"40%"}])"));
  EXPECT_EQ(record["profit_shares"], json::parse(R"([{"amount":"€25.50","pot":"Album pot","share":"50%"}])"));
  EXPECT_EQ(record["paid_to_others"], "Already deducted, paid to other rights holders out of this share: €7.25");
  EXPECT_EQ(record["escalations"], json::parse(R"([{"label":"Threshold not reached","value":"12,500 / 50,000"},
                                                    {"label":"Threshold reached","value":"1,000.5 / 1,000"}])"));
  EXPECT_EQ(record["sources"], json::parse(R"([{"name":"Believe 2025-T1","rows":"rows 3, 7 to 9"},
                                                {"name":"r2","rows":"rows 1 to 2"}])"));
  // One row is "row 8", in the singular.
  EXPECT_EQ(record["tied"], json::parse(R"([{"name":"Believe 2025-T1","rows":"row 8"}])"));
  const json french = doc(false);
  EXPECT_EQ(french["sources"][0]["rows"], "lignes 3, 7 à 9");
  EXPECT_EQ(french["tied"][0]["rows"], "ligne 8");
  EXPECT_EQ(french["escalations"][0], json({{"label", "Palier non atteint"}, {"value", "12\u00A0500 / 50\u00A0000"}}));
  EXPECT_EQ(french["paid_to_others"], "Déjà déduit, payé à d’autres ayants droit sur cette part : 7,25\u00A0€");
}

// A source report whose rows are many ranges is listed as a few spans with their counts; the
// tied rows keep their exact ranges.
TEST_F(StatementDocTest, ManySourceRangesAreListedAsSpansWithTheirCounts) {
  std::vector<royalty::RowRange> interleaved;
  // Every tenth row from 27 to 5557 gives 5530 / 10 + 1 = 554 ranges, all the same distance apart,
  // so there is no natural place to cut and they end up as one span.
  for (std::uint32_t row = 27; row <= 5557; row += 10) interleaved.push_back({row, row});
  std::vector<royalty::RowRange> two_parts;
  // Even rows from 2 to 198 make 99 single-row ranges, followed far away by one range of 12 rows.
  // The one wide gap gives two spans, each with its own count.
  for (std::uint32_t row = 2; row < 200; row += 2) two_parts.push_back({row, row});
  two_parts.push_back({9000, 9011});
  figures.provenance = {{"r1", interleaved}, {"r2", two_parts}};
  figures.by_person = {{"r1", interleaved}};
  const json english = doc(true);
  EXPECT_EQ(english["sources"], json::parse(R"([{"name":"Believe 2025-T1","rows":"rows 27 to 5,557: 554 of them"},
      {"name":"r2","rows":"rows 2 to 198: 99 of them; 9,000 to 9,011: 12 of them"}])"));
  // The same ranges as r1's sources, but here each row must stay identifiable, so they are written
  // out and not merged.
  EXPECT_NE(english["tied"][0]["rows"].get<std::string>().find("27, 37, 47"), std::string::npos);
  const json french = doc(false);
  EXPECT_EQ(french["sources"][0]["rows"], "lignes 27 à 5\u00A0557\u00A0: 554 d\u2019entre elles");
  EXPECT_EQ(french["sources"][1]["rows"],
            "lignes 2 à 198\u00A0: 99 d\u2019entre elles\u00A0; 9\u00A0000 à 9\u00A0011\u00A0: 12 d\u2019entre elles");
}

TEST(MergeSourceSpans, CutsOnlyAtGapsWiderThanEveryGapLeft) {
  using R = royalty::RowRange;
  // The second argument is the highest number of spans wanted. Five gaps of 10 tie, and four spans
  // allow just three cuts; choosing three of five equal gaps would be arbitrary, so none is cut
  // and all six rows form one span.
  const std::vector<R> spread{{1, 1}, {11, 11}, {21, 21}, {31, 31}, {41, 41}, {51, 51}};
  EXPECT_EQ(merge_source_spans(spread, 4), (std::vector<SourceSpan>{{1, 51, 6}}));
  const std::vector<R> clusters{{1, 3}, {5, 5}, {100, 100}, {102, 104}, {5000, 5000}, {9000, 9001}};
  // The gaps are 2, 95, 2, 4896 and 4000. Four spans allow three cuts, which fall at 4896, 4000
  // and 95. The third number of a span counts the rows really covered: 1 to 3 and 5 make 4,
  // although the span runs from 1 to 5.
  EXPECT_EQ(merge_source_spans(clusters, 4),
            (std::vector<SourceSpan>{{1, 5, 4}, {100, 104, 4}, {5000, 5000, 1}, {9000, 9001, 2}}));
  // With a single cut allowed, it falls at the widest gap, between 104 and 5000. The counts 8 and
  // 3 add up to the same 11 rows as the uncut span below.
  EXPECT_EQ(merge_source_spans(clusters, 2), (std::vector<SourceSpan>{{1, 104, 8}, {5000, 9001, 3}}));
  EXPECT_EQ(merge_source_spans(clusters, 1), (std::vector<SourceSpan>{{1, 9001, 11}}));
  // Ties at the last cut are not cut: 3 and 1 in {gaps 10, 10, 3, 3} give two cuts at most.
  const std::vector<R> tied{{1, 1}, {11, 11}, {21, 21}, {24, 24}, {27, 27}};
  // One cut is allowed but the two gaps of 10 tie for it, so neither is used. Allowing a third
  // span makes room for both cuts, and the gaps of 3 stay inside the last span.
  EXPECT_EQ(merge_source_spans(tied, 2), (std::vector<SourceSpan>{{1, 27, 5}}));
  EXPECT_EQ(merge_source_spans(tied, 3), (std::vector<SourceSpan>{{1, 1, 1}, {11, 11, 1}, {21, 27, 3}}));
  EXPECT_TRUE(merge_source_spans({}, 4).empty());
}

TEST_F(StatementDocTest, ACorrectionWithoutAReplacedNumberHasThePlainHeadingAndThreeRows) {
  StatementDocCorrections corrections;
  // This local hides the fixture's member of the same name, so the account's own figures stay at
  // their defaults while the correction is set up.
  CorrectionFigures figures;
  figures.reason = "wrong rate on the album";
  figures.royalties_before = dec("100");
  figures.royalties_after = dec("120");
  figures.payable_before = dec("50");
  figures.payable_after = dec("70");
  // A positive amount adds no row here; the test below shows the row that a negative one adds.
  figures.over_stated = dec("5");
  corrections.correction = figures;
  const json record = doc(true, corrections);
  EXPECT_EQ(record["heading"], "Royalty statement");
  EXPECT_TRUE(record["replaces"].is_null());
  // The first of the three rows is the column heading: its label is empty and its cells hold
  // "Before" and "Corrected" instead of amounts.
  EXPECT_EQ(record["correction"], json::parse(R"({"title":"Correction","reason":"Reason: wrong rate on the album",
      "rows":[{"label":"","before":"Before","after":"Corrected"},
              {"label":"Royalties for the period","before":"€100.00","after":"€120.00"},
              {"label":"Payable for the period","before":"€50.00","after":"€70.00"}]})"));
  // The prefix is translated, but the reason itself is printed as it was entered.
  EXPECT_EQ(doc(false, corrections)["correction"]["reason"], "Motif\u00A0: wrong rate on the album");
}

TEST_F(StatementDocTest, ACorrectionThatReplacesAStatementNamesItAndShowsWhatIsPayableNow) {
  StatementDocCorrections corrections;
  CorrectionFigures figures;
  figures.reason = "r";
  // Having a replaced number is what sets this case apart from the previous test: it changes the
  // heading and title, fills "replaces" and adds the rows on what was already stated.
  figures.replaced_number = "12";
  figures.replaced_on = {2025, 3, 1};
  figures.already_stated = dec("50");
  figures.payable_now = dec("20");
  figures.over_stated = dec("0");
  corrections.correction = figures;
  json record = doc(true, corrections);
  EXPECT_EQ(record["heading"], "Corrected royalty statement");
  EXPECT_EQ(record["title"], "Corrected royalty statement · Ana Lune");
  EXPECT_EQ(record["replaces"], "Replaces statement no. 12 of March 1, 2025");
  // The heading row, royalties and payable as before, then two more rows that have a single
  // amount, placed in the "after" column with "before" left empty.
  EXPECT_EQ(record["correction"]["rows"].size(), 5u);
  EXPECT_EQ(record["correction"]["rows"][3],
            json({{"label", "Already stated as payable on the replaced statement"}, {"before", ""}, {"after", "€50.00"}}));
  EXPECT_EQ(record["correction"]["rows"][4], json({{"label", "Payable now"}, {"before", ""}, {"after", "€20.00"}}));
  EXPECT_EQ(doc(false, corrections)["replaces"], "Remplace le relevé n° 12 du 1er mars 2025");
  EXPECT_EQ(doc(false, corrections)["heading"], "Relevé de redevances rectificatif");

  // The excess is given as a negative amount, and it alone brings the sixth row; with zero, just
  // above, the row is left out. The document has to be built again to show the change.
  corrections.correction->over_stated = dec("-3");
  record = doc(true, corrections);
  ASSERT_EQ(record["correction"]["rows"].size(), 6u);
  EXPECT_EQ(record["correction"]["rows"][5]["label"], "Stated as payable in excess, recouped from your future royalties");
  // The minus is the typographic sign and stands before the currency symbol, so an ASCII hyphen
  // would not match.
  EXPECT_EQ(record["correction"]["rows"][5]["after"], "−€3.00");
}

TEST_F(StatementDocTest, EarlierCorrectionsDescribeTheCorrectedStatement) {
  StatementDocCorrections corrections;
  // By position: reason, statement number, period, date of correction, amount. The second entry
  // has neither a reason nor a number, to show what is printed without them.
  corrections.earlier = {{"missing report", "12", {{2025, 1}, {2025, 6}}, {2025, 3, 5}, dec("-4.5")},
                         {"", std::nullopt, {{2024, 7}, {2024, 7}}, {1970, 1, 1}, dec("1")}};
  const json english = doc(true, corrections)["earlier"];
  EXPECT_EQ(english[0], json({{"what", "Statement no. 12 (January 2025 to June 2025), corrected on March 5, 2025"},
                              {"reason", "missing report"},
                              {"value", "−€4.50"}}));
  // Without a number the period stands alone at the start, and a period that begins and ends in
  // the same month is named once.
  EXPECT_EQ(english[1]["what"], "July 2024, corrected on January 1, 1970");
  const json french = doc(false, corrections)["earlier"];
  EXPECT_EQ(french[0]["what"], "Relevé n° 12 (Du 1er janvier 2025 à fin juin 2025), rectifié le 5 mars 2025");
  EXPECT_EQ(french[1]["what"], "Mois de juillet 2024, rectifié le 1er janvier 1970");
}

// What the royalty line is made of, beside it: a statement whose detail alone is its royalty line
// shows nothing more; otherwise the parts from the detail's total to the royalties, the rounding
// of the rows as printed, each pot's figures and the rates, in the document's language.
TEST_F(StatementDocTest, TheWorkingsShowHowTheRoyaltyLineIsReached) {
  // 200.00 + 20.08 is exactly the 220.08 earned, and the rows have no fractions of a cent, so
  // there is nothing to explain and the key is null.
  figures.breakdown = {track_row("t1", "200.00"), track_row("t2", "20.08")};
  figures.gross_earned = dec("220.08");
  figures.earned = dec("220.08");
  EXPECT_TRUE(doc()["workings"].is_null());

  // Producer points paid out of the artist's royalties: the detail comes to 220.08, the
  // royalty line to 219.84, and the line between them says why.
  figures.paid_to_others = dec("0.24");
  // 220.08 - 0.24 = 219.84. Once the two totals differ, the three rows below lead from one to the
  // other, with the deduction shown as a negative amount.
  figures.earned = dec("219.84");
  StatementDocInput in = input(false);
  in.paid_to = {"Max Prod"};
  json workings = build_statement_doc(in, {})["workings"];
  EXPECT_EQ(workings["title"], "Comment se calculent les redevances");
  EXPECT_EQ(workings["rows"], json::parse(R"([
      {"label":"Total du détail des redevances","value":"220,08\u00A0€"},
      {"label":"Payé sur ces redevances à Max Prod","value":"−0,24\u00A0€"},
      {"label":"Redevances de la période","value":"219,84\u00A0€"}])"));
  EXPECT_TRUE(workings["rounding"].is_null());
  // Without names the same row falls back to a general wording, so the deduction is still
  // explained.
  in.paid_to = {};
  in.english = true;
  EXPECT_EQ(build_statement_doc(in, {})["workings"]["rows"][1]["label"],
            "Paid out of these royalties to other rights holders");

  // Rows printed to the cent that add to another amount than the exact total.
  figures = {};
  // Each -0.0575 is printed as -0.06, which makes -0.18 for three rows, while the exact sum of
  // -0.1725 rounds to -0.17. The sentence accounts for the cent between them.
  figures.breakdown = {track_row("t1", "-0.0575"), track_row("t2", "-0.0575"), track_row("t3", "-0.0575")};
  figures.earned = dec("-0.1725");
  workings = doc(true)["workings"];
  // The detail and the royalty line agree exactly, so there are no steps to list. The list is
  // empty, not null, because the workings are shown for the rounding alone.
  EXPECT_EQ(workings["rows"], json::array());
  EXPECT_EQ(workings["rounding"],
            "Each detail row is shown rounded to the cent, so the rows come to −€0.18 against an exact total of "
            "−€0.17, a rounding difference of −€0.01.");
}

TEST_F(StatementDocTest, AProfitSplitShowsItsPotAndTheRatesUsed) {
  figures = {};
  // 346.48 + 1 = 347.48 earned. The second pot has no name and no figures for the period, so it
  // can be counted in the royalties but not explained.
  figures.profit_shares = {{"pot-1", dec("0.5"), dec("346.48")}, {"pot-gone", dec("0.1"), dec("1")}};
  figures.gross_earned = dec("347.48");
  figures.earned = dec("347.48");
  pots = {{"pot-1", "Album"}};
  // The pot's figures agree with the share: 842.96 received less 150 of costs leaves 692.96, and
  // half of that is 346.48.
  const std::vector<royalty::PotFigures> period_pots{
      {"pot-1", dec("842.96"), dec("150"), dec("0"), dec("0"), dec("692.96"), dec("0"), {}, {}}};
  StatementDocInput in = input(false);
  // Two different sources: the fixture's pots give names by identifier, while these are the
  // amounts of the period.
  in.pots = period_pots;
  in.rates = {{"USD", dec("0.9")}, {"GBP", dec("1.1725")}};
  json workings = build_statement_doc(in, {})["workings"];
  // The pot whose figures are not known has its share in the summary only.
  ASSERT_EQ(workings["pots"].size(), 1u);
  // The raw string needs the extra "j" delimiter because the text contains a closing parenthesis
  // followed by a quote, as in the share label, which would otherwise end the literal early.
  EXPECT_EQ(workings["pots"][0], json::parse(R"j({"title":"Partage des bénéfices · Album","rows":[
      {"label":"Recettes du partage","value":"842,96\u00A0€"},
      {"label":"Frais déduits avant le partage","value":"−150,00\u00A0€"},
      {"label":"Bénéfice à partager","value":"692,96\u00A0€"},
      {"label":"Votre part (50\u00A0%)","value":"346,48\u00A0€"}]})j"));
  EXPECT_EQ(workings["rows"], json::array());
  EXPECT_EQ(workings["rates_title"], "Taux de change");
  // The rates were given as USD, then GBP, and are listed by currency code. At least two decimals
  // are shown, so 0.9 becomes 0,90, and further ones are kept, as in 1,1725.
  EXPECT_EQ(workings["rates"], json::parse(R"(["1\u00A0GBP = 1,1725\u00A0€","1\u00A0USD = 0,90\u00A0€"])"));
  in.english = true;
  in.rates = {{"USD", dec("0.9")}};
  workings = build_statement_doc(in, {})["workings"];
  EXPECT_EQ(workings["rates"], json::parse(R"(["1\u00A0USD = €0.90"])"));
  EXPECT_EQ(workings["pots"][0]["rows"][3]["label"], "Your share (50%)");
}

// The pot's receipts by track (in another currency with its amount there and the rate) and its
// costs by name come under the pot's own figures, so that the receipts and costs add up on paper.
TEST_F(StatementDocTest, AProfitSplitListsItsReceiptsByTrackAndItsCostsByName) {
  figures = {};
  // The amount in the pot's last row is this one, printed as given and not recomputed from the net
  // figure.
  figures.profit_shares = {{"pot-1", dec("0.5"), dec("365")}};
  figures.earned = dec("365");
  pots = {{"pot-1", "Ciel"}};
  titles = {{"t3", "Ciel"}};
  std::vector<royalty::PotFigures> period_pots{
      {"pot-1", dec("880"), dec("150"), dec("0"), dec("0"), dec("730"), dec("0"),
       {{"t3", "EUR", dec("700"), dec("1"), dec("700")}, {"t3", "USD", dec("200"), dec("0.9"), dec("180")}},
       {{"led-1", "Clip", terms::LedgerKind::cost, {2026, 3}, dec("150"), dec("1"), dec("150")},
        {"led-2", "", terms::LedgerKind::cost, {2026, 4}, dec("20"), dec("0.5"), dec("10")}}}};
  // The second cost counts for 20 x 0.5 = 10, so costs become 150 + 10 = 160 and the net 880 - 160
  // = 720. On the receipts side, 700 plus 200 USD at 0.9, that is 180, makes the 880.
  period_pots[0].costs = dec("160");
  period_pots[0].net = dec("720");
  StatementDocInput in = input(false);
  in.pots = period_pots;
  const json rows = build_statement_doc(in, {})["workings"]["pots"][0]["rows"];
  // Rows marked "detail" break down the figure above them. The track is listed once per currency,
  // with the original amount and rate just for the foreign one. The cost without a text is named
  // by its kind, and the recoupable share is mentioned where it is partial, so "Clip" has no such
  // remark.
  EXPECT_EQ(rows, json::parse(R"j([
      {"label":"Recettes du partage","value":"880,00\u00A0€"},
      {"label":"Ciel","value":"700,00\u00A0€","detail":true},
      {"label":"Ciel · 200,00\u00A0$ · 1\u00A0USD = 0,90\u00A0€","value":"180,00\u00A0€","detail":true},
      {"label":"Frais déduits avant le partage","value":"−160,00\u00A0€"},
      {"label":"Clip · mars 2026","value":"−150,00\u00A0€","detail":true},
      {"label":"Frais · avril 2026 · récupérable à 50\u00A0% sur 20,00\u00A0€","value":"−10,00\u00A0€","detail":true},
      {"label":"Bénéfice à partager","value":"720,00\u00A0€"},
      {"label":"Votre part (50\u00A0%)","value":"365,00\u00A0€"}])j"));
  in.english = true;
  EXPECT_EQ(build_statement_doc(in, {})["workings"]["pots"][0]["rows"][2]["label"], "Ciel · $200.00 · 1\u00A0USD = €0.90");
}

// Each advance and cost of the period under the summary: its text (or kind) and month, the part
// to recoup, and its recoupable share of the whole amount. None booked: no such key at all.
TEST_F(StatementDocTest, TheAdvancesAndCostsOfThePeriodAreListedOneByOne) {
  // Tested with contains() because the key itself is missing, unlike the other optional values,
  // which are null.
  EXPECT_FALSE(doc().contains("bookings"));
  figures.booked = dec("35");
  // The last three values are the whole amount, the recoupable share and the part to recoup: 10 x
  // 0.5 = 5, and 30 + 5 = 35 booked. The first entry has no text, so its kind names it.
  figures.bookings = {{"led-1", "", terms::LedgerKind::advance, {2025, 1}, dec("30"), dec("1"), dec("30")},
                      {"led-2", "Clip vidéo", terms::LedgerKind::cost, {2025, 2}, dec("10"), dec("0.5"), dec("5")}};
  EXPECT_EQ(doc()["bookings"], json::parse(R"j({"title":"Avances et frais de la période","rows":[
      {"label":"Avance · janvier 2025","value":"30,00\u00A0€","note":"récupérable à 100\u00A0% sur 30,00\u00A0€"},
      {"label":"Clip vidéo · février 2025","value":"5,00\u00A0€","note":"récupérable à 50\u00A0% sur 10,00\u00A0€"}]})j"));
  // The share is stated here even when it is 100%, unlike in the costs of a pot.
  EXPECT_EQ(doc(true)["bookings"]["rows"][0],
            json::parse(R"j({"label":"Advance · January 2025","value":"€30.00","note":"100% of €30.00 recoupable"})j"));
}

// The legal text says the statement was drawn up from the reports listed only when some are.
TEST_F(StatementDocTest, TheLegalTextSpeaksOfReportsListedOnlyWhenThereAreSome) {
  figures.provenance = {{"r1", {{1, 2}}}};
  EXPECT_TRUE(doc()["legal"].get<std::string>().starts_with("Relevé établi à partir des rapports listés ci-dessus."));
  figures.provenance.clear();
  // The rows are cleared as well, to show that the sentence on rounding stays: the opening
  // sentence about the reports is the one that goes.
  figures.breakdown.clear();
  EXPECT_EQ(doc()["legal"], "Les justificatifs sont disponibles sur demande auprès du label. Les lignes du détail sont "
                            "arrondies à l\u2019affichage ; les totaux sont calculés sur les montants exacts et arrondis "
                            "une seule fois.");
  EXPECT_EQ(doc(true)["legal"], "Supporting documents are available from the label on request. Detail rows are rounded "
                                "for display; totals are computed on exact amounts and rounded once.");
}

TEST_F(StatementDocTest, ADraftSaysWhenItWasDraftedNeverIssued) {
  StatementDocInput in = input(false);
  // Just the verb changes with the draft flag; the same date is printed either way, and the check
  // without the flag at the end confirms the usual wording.
  in.draft = true;
  EXPECT_EQ(build_statement_doc(in, {})["issued"], "établi le 5 mars 2025");
  in.english = true;
  EXPECT_EQ(build_statement_doc(in, {})["issued"], "drafted on March 5, 2025");
  EXPECT_EQ(doc()["issued"], "émis le 5 mars 2025");
}

TEST(StatementRates, TheRatesOfTheCurrenciesOfTheStatementsReports) {
  royalty::StatementFigures figures;
  figures.provenance = {{"r-usd", {{1, 2}}}, {"r-eur", {{1, 1}}}, {"r-unknown", {{1, 1}}}};
  // The third line is from a report that the statement does not use, so its GBP must not appear.
  // The fourth gives r-eur a second currency, which shows that one report can bring in several.
  // r-unknown has no line at all and adds nothing.
  std::vector<royalty::RunLine> lines(4);
  lines[0].report = "r-usd", lines[0].currency = "USD";
  lines[1].report = "r-eur", lines[1].currency = "EUR";
  lines[2].report = "r-gbp", lines[2].currency = "GBP";
  lines[3].report = "r-eur", lines[3].currency = "CHF";
  const std::vector<RateUsed> period{{"CHF", dec("1.05")}, {"GBP", dec("1.17")}, {"USD", dec("0.9")}};
  // CHF and USD lines are in its reports; GBP is not; EUR is the statement's own.
  EXPECT_EQ(statement_rates(figures, report_currencies(lines), period, "EUR"),
            (std::vector<RateUsed>{{"CHF", dec("1.05")}, {"USD", dec("0.9")}}));
  // A currency for which the period has no rate is left out without an error.
  EXPECT_TRUE(statement_rates(figures, report_currencies(lines), {}, "EUR").empty());
}

TEST(NameOrId, GivesTheNameOrTheIdentifier) {
  const NameMap names = {{"a", "Alpha"}};
  EXPECT_EQ(name_or_id(names, "a"), "Alpha");
  EXPECT_EQ(name_or_id(names, "b"), "b");
  // An empty identifier is treated like any other unknown one and comes back as an empty string.
  EXPECT_EQ(name_or_id(names, ""), "");
}

}  // namespace
}  // namespace tallyhand::statement
