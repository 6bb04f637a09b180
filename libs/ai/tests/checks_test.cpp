/*
 * Exercises the checks that stand between a model's raw answer and the records the program keeps,
 * using hand-written texts and no model. A found value carries a quote. The quote must occur in
 * the document before the value itself is judged, and a value that passes comes back with its own
 * offsets and page. Results are tallied in the CheckContext as kept, not in the document, or
 * implausible, in that order, so a test that compares totals needs a fresh context or must add up
 * earlier checks. The last tests run whole invoice, request and contract records through
 * check_answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/checks.hpp"

namespace tallyhand::ai {
namespace {

using documents::CanonicalText;
using documents::PageSpan;

// Page offsets count bytes: the euro sign takes three, so page 1 ends at 67, the two line feeds
// fill 67 and 68, and page 2 runs from 69 to 91. Editing the text means recounting the spans.
const CanonicalText kInvoice{
    "Studio Lumen\nFacture F-2024-17 du 2024-02-31\nTotal TTC 1.234,56 \xE2\x82\xAC\n\nEUR 12 frais de mixage",
    {PageSpan{0, 67, 1, false}, PageSpan{69, 91, 2, false}}};

// The offsets default to 0 and 0 because a check finds the quote in the text itself; most cases
// leave them out.
FoundText found(std::string value, std::string quote, std::int64_t start = 0, std::int64_t end = 0) {
  return FoundText{std::move(value), std::move(quote), start, end};
}

TEST(AiChecks, QuoteFirstThenPlausibility) {
  CheckContext context{kInvoice};
  // Both the quote and the date form are wrong here, yet only the not-in-document count rises,
  // which shows that the quote is checked first.
  EXPECT_FALSE(check_date(context, found("24-02-2024", "not in the document")).has_value());
  EXPECT_EQ(context.counts, (ExtractionCounts{0, 1, 0}));
  // The offsets claimed here are negative. The check must still return the real place, bytes 34 to
  // 44, on page 1.
  const auto date = check_date(context, found("2024-02-31", "2024-02-31", -5, -1));
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(kInvoice.text.substr(date->start, date->end - date->start), "2024-02-31");
  EXPECT_EQ(date->page, 1u);
  EXPECT_EQ(context.counts, (ExtractionCounts{1, 1, 0}));
}

TEST(AiChecks, DatesTable) {
  // Years run from 1950 to 2100 with both ends included, and month 13 and day 00 fail. The day is
  // not compared with the length of its month, so 2024-02-31 passes. The shared quote is in the
  // invoice, so only the value decides each row.
  for (const auto& [value, plausible] : std::initializer_list<std::pair<const char*, bool>>{
           {"2024-02-31", true}, {"2024-+1-05", true}, {"1950-01-01", true}, {"2100-12-31", true},
           {"24-02-2024", false}, {"2024-2-5", false}, {"2024/02/05", false}, {"1949-12-31", false},
           {"2101-01-01", false}, {"2024-13-01", false}, {"2024-01-00", false}, {"2024-01-01-", false},
           {"2024--1-01", false}, {"", false}}) {
    SCOPED_TRACE(value);
    CheckContext context{kInvoice};
    EXPECT_EQ(check_date(context, found(value, "Studio Lumen")).has_value(), plausible);
    EXPECT_EQ(context.counts.dropped_implausible, plausible ? 0u : 1u);
  }
}

TEST(AiChecks, TextsAmountsAndPercents) {
  CheckContext context{kInvoice};
  // An amount needs a digit: the quote is found, but TTC alone counts as implausible, and so does
  // an empty value.
  EXPECT_FALSE(check_amount(context, found("TTC", "Total TTC")).has_value());
  EXPECT_FALSE(check_amount(context, found("", "Total TTC")).has_value());
  EXPECT_EQ(check_amount(context, found("1.234,56 \xE2\x82\xAC", "1.234,56"))->value, "1.234,56 \xE2\x82\xAC");
  EXPECT_TRUE(check_amount(context, found("EUR 12", "EUR 12")).has_value());
  // C2 A0 is a no-break space, which counts as blank just as the space and the tab do.
  EXPECT_FALSE(check_text(context, found(" \t\xC2\xA0", "Studio")).has_value());
  // Blanks around a text are kept in the value; the check judges it without rewriting it.
  EXPECT_EQ(check_text(context, found("  Studio Lumen ", "Studio Lumen"))->value, "  Studio Lumen ");
  EXPECT_EQ(context.counts, (ExtractionCounts{3, 0, 3}));

  // A percentage must lie between 0 and 100, ends included. A decimal comma, an exponent (1.2e1 is
  // 12), percent signs and outer spaces are read, but the value keeps its original spelling.
  for (const auto& [value, plausible] : std::initializer_list<std::pair<const char*, bool>>{
           {"12,5 %", true}, {"0", true}, {"100", true}, {"1.2e1", true}, {"16%%", true}, {" 13.5 ", true},
           {"150", false}, {"-3", false}, {"%", false}, {"douze", false}, {"100.01", false}}) {
    SCOPED_TRACE(value);
    CheckContext rates{kInvoice};
    const auto span = check_percent(rates, found(value, "Studio"));
    EXPECT_EQ(span.has_value(), plausible);
    if (span) {
      EXPECT_EQ(span->value, value);
    }
  }
}

TEST(AiChecks, PagesIncludeBothEnds) {
  // Offset 5 is the end of the second span and still belongs to page 2, while offset 1 falls in
  // the gap between the spans and has no page.
  const std::vector<PageSpan> pages{{0, 0, 1, false}, {2, 5, 2, false}};
  EXPECT_EQ(page_of_offset(pages, 0), 1u);
  EXPECT_EQ(page_of_offset(pages, 5), 2u);
  EXPECT_FALSE(page_of_offset(pages, 1).has_value());
  EXPECT_FALSE(page_of_offset({}, 0).has_value());
}

TEST(AiChecks, InvoiceRecord) {
  RawInvoice invoice;
  invoice.vendor = found("Studio Lumen", "Studio Lumen");
  invoice.total_including_tax = found("1.234,56", "Total TTC 1.234,56");
  invoice.purpose = found("mixage", "frais de mixage");
  // The invoice says F-2024-17, so this number is the one value counted as not found; vendor,
  // total and purpose make up the three kept.
  invoice.number = found("F-2024-18", "F-2024-18");
  // A malformed currency is dropped without touching the counts, since it comes with no quote to
  // check.
  for (const char* currency : {"eur", "EURO", "E1R", ""}) {
    invoice.currency = currency;
    CheckContext context{kInvoice};
    const CheckedInvoice checked = check_answer(context, invoice);
    EXPECT_FALSE(checked.currency.has_value());
    EXPECT_EQ(context.counts, (ExtractionCounts{3, 1, 0}));
    EXPECT_EQ(checked.purpose->page, 2u);
    EXPECT_FALSE(checked.number.has_value());
  }
  // USD appears nowhere in the invoice and is still accepted: a currency is judged by its form
  // alone.
  invoice.currency = "USD";
  CheckContext context{kInvoice};
  EXPECT_EQ(check_answer(context, invoice).currency, "USD");

  CheckContext empty{kInvoice};
  // A field the model left unset is not a dropped value, so an empty record counts nothing.
  check_answer(empty, RawInvoice{});
  EXPECT_EQ(empty.counts, ExtractionCounts{});
}

TEST(AiChecks, RequestDerivesItsTurn) {
  const CanonicalText mail{"Statement\n\nCould you send the statement by 2026-13-01?", {}};
  // The due date is quoted correctly but has month 13. Losing it leaves the request standing,
  // because only what is asked for decides that.
  RawRequest request{true, found("send the statement", "send the statement"), found("2026-13-01", "2026-13-01"),
                     WhoseTurn::us};
  CheckContext context{mail};
  const CheckedRequest checked = check_answer(context, request);
  EXPECT_TRUE(checked.is_request);
  EXPECT_EQ(checked.whose_turn, WhoseTurn::us);
  EXPECT_FALSE(checked.due.has_value());
  EXPECT_FALSE(checked.what->page.has_value());
  EXPECT_EQ(context.counts, (ExtractionCounts{1, 0, 1}));

  // Without a quoted object there is no request, and the turn falls back to nobody although the
  // raw answer still says true and us.
  request.what = found("a contract", "a contract");
  CheckContext missing{mail};
  const CheckedRequest unfounded = check_answer(missing, request);
  EXPECT_FALSE(unfounded.is_request);
  EXPECT_EQ(unfounded.whose_turn, WhoseTurn::nobody);
}

TEST(AiChecks, ContractRecord) {
  const CanonicalText contract{
      "Entre Label X et Ann. Redevance 12,5 % ; avance 10 000 EUR. Option 1 avant le 31 mars 2027.", {}};
  RawContract raw;
  raw.kind = ContractKind::artist_exclusive;
  raw.parties = {{found("Label X", "Label X"), PartyRole::label}, {found("Bob", "Bob"), PartyRole::artist}};
  // The second rate quotes a real word, so it passes the quote check and fails only because 150 is
  // above 100.
  raw.royalty_rates = {{RateChannel::any, RateTerritory::home, found("12,5 %", "12,5 %")},
                       {RateChannel::streaming, RateTerritory::any, found("150", "Redevance")}};
  // Both advances quote the same amount. The one in small letters is dropped for its currency and
  // enters none of the three counts.
  raw.advances = {{found("10 000", "10 000"), "EUR", true}, {found("10 000", "10 000"), "eur", true}};
  // Only the quote has to be in the text: 2027-03-31 is the model's own form of 31 mars 2027.
  raw.option_deadlines = {{found("Option 1", "Option 1"), found("2027-03-31", "31 mars 2027")},
                          {found("Option 2", "Option 2"), found("2028-01-01", "2028")}};
  CheckContext context{contract};
  const CheckedContract checked = check_answer(context, raw);
  EXPECT_EQ(checked.parties.size(), 1u);
  ASSERT_EQ(checked.royalty_rates.size(), 1u);
  EXPECT_EQ(checked.royalty_rates[0].percent.value, "12,5 %");
  ASSERT_EQ(checked.advances.size(), 1u);
  ASSERT_EQ(checked.option_deadlines.size(), 1u);
  EXPECT_EQ(checked.option_deadlines[0].date->value, "2027-03-31");
  // Kept: Label X, 12,5 %, 10 000, Option 1, its date. Not found: Bob, Option 2 (its date goes
  // uncounted). Implausible: 150.
  EXPECT_EQ(context.counts, (ExtractionCounts{5, 2, 1}));
}

}  // namespace
}  // namespace tallyhand::ai
