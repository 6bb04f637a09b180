#include "reports/mapping_suggestion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyhand::reports {
namespace {

using Cells = std::vector<std::string>;
using R = ReportColumn;

RoleMap roles_of(const Cells& header) { return header_roles(TableRow(header)); }

TEST(HeaderRoles, ScoresHeaderWords) {
  const struct {
    Cells header;
    RoleMap roles;
  } cases[] = {
      {{"Sales Month", "ISRC", "Net Revenue (EUR)", "Currency"},
       {{R::sale_period, 0}, {R::isrc, 1}, {R::net, 2}, {R::currency, 3}}},
      // "gross" rules the net role out.
      {{"Gross Revenue", "Net Revenue"}, {{R::net, 1}}},
      // A weakened exact word (2982 / 100) loses to a plain one.
      {{"Reporting Month", "Month"}, {{R::sale_period, 1}}},
      {{"Title", "Track Title"}, {{R::track_title, 1}}},
      // Personal data takes no role, whatever words it holds.
      {{"Email", "Store"}, {{R::store, 1}}},
      {{"", "#", "Quantité"}, {{R::quantity, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(roles_of(c.header), c.roles) << c.header[0];
}

TEST(IsRefundText, ReadsRefundsWithoutTheirReversals) {
  for (const char* text : {"Refund", "Remboursement", "VOID", "Chargeback", "Avoir", "Storno"}) {
    EXPECT_TRUE(is_refund_text(text)) << text;
  }
  for (const char* text : {"Refund reversal", "Avoir fiscal", "Annulation", "Stream", ""}) {
    EXPECT_FALSE(is_refund_text(text)) << text;
  }
}

TEST(DigitGroups, CutsTheTimeOfDay) {
  EXPECT_EQ(digit_groups("15/03/2024 10:30"), (std::vector<std::string_view>{"15", "03", "2024"}));
  EXPECT_EQ(digit_groups("2024-03"), (std::vector<std::string_view>{"2024", "03"}));
  EXPECT_TRUE(digit_groups("March").empty());
  EXPECT_TRUE(day_is_always_one({"01/03/2026", "001/04/2026"}, DateFormat::day_month_year));
  EXPECT_FALSE(day_is_always_one({"01/03/2026", "2026-04"}, DateFormat::day_month_year));
  EXPECT_FALSE(day_is_always_one({}, DateFormat::month_day_year));
}

TableRows dates(std::initializer_list<std::string> cells) {
  TableRows rows = {{"Date", "Net"}};
  for (const std::string& cell : cells) rows.push_back({cell, "1"});
  return rows;
}

TEST(SuggestMapping, TriesTheDateFormatsInTheCountrysOrder) {
  const struct {
    TableRows rows;
    const char* country;
    std::optional<DateFormat> format;  // none: no sale-period role
  } cases[] = {
      {dates({"2026-03", "2026-04"}), "FR", DateFormat::year_month},
      {dates({"202603"}), "FR", DateFormat::year_month_compact},
      // The day is always 1: the first of the month, day first.
      {dates({"01/03/2026", "01/04/2026"}), "FR", DateFormat::day_month_year},
      {dates({"01/03/2026", "01/04/2026"}), "us", DateFormat::day_month_year},
      {dates({"03/01/2026", "04/01/2026"}), "FR", DateFormat::month_day_year},
      {dates({"05/06/2026"}), " us ", DateFormat::month_day_year},
      {dates({"05/06/2026"}), "GB", DateFormat::day_month_year},
      {dates({"Q1 2026", "mars"}), "FR", std::nullopt},
      {dates({}), "FR", std::nullopt},
  };
  for (const auto& c : cases) {
    const MappingSuggestion suggestion = suggest_mapping(c.rows, 0, c.country);
    EXPECT_EQ(suggestion.columns.contains(R::sale_period), c.format.has_value()) << c.rows[1] << c.country;
    EXPECT_EQ(suggestion.date_format, c.format.value_or(DateFormat::year_month)) << c.rows[1] << c.country;
  }
}

// The writing that reads every sample cell, for the ways distributors write months.
TEST(SuggestMapping, PicksTheWritingThatReadsEverySample) {
  const struct {
    TableRows rows;
    const char* country;
    DateFormat format;
  } cases[] = {
      // A store's export, November to February, month first with a two-digit year and a time.
      {dates({"11/24/22 11:45am", "11/25/22 5:45pm", "12/2/22 7:56am", "12/20/22 1:05pm", "2/1/23 3:12pm",
              "2/2/23 4:00pm"}),
       "FR", DateFormat::month_day_short_year},
      {dates({"24/11/22 11:45", "02/12/22 08:00", "01/02/23 15:12"}), "FR", DateFormat::day_month_short_year},
      {dates({"June 2025", "JUN-25", "July 2025"}), "FR", DateFormat::month_name_year},
      {dates({"Jul - 2017", "Aug - 2017"}), "GB", DateFormat::month_name_year},
      {dates({"juin 2025", "juillet 2025", "août 2025"}), "FR", DateFormat::month_name_year},
      {dates({"2025-Jun", "2025-Jul"}), "FR", DateFormat::year_month_name},
      {dates({"2024-03-15T10:30:00Z", "2024-04-01T00:00:00+02:00"}), "FR", DateFormat::year_month_day},
      // Four-digit years keep the older writing, which reads them all as well.
      {dates({"15/03/2024", "16/03/2024"}), "FR", DateFormat::day_month_year},
  };
  for (const auto& c : cases) {
    const MappingSuggestion suggestion = suggest_mapping(c.rows, 0, c.country);
    EXPECT_TRUE(suggestion.columns.contains(R::sale_period)) << c.rows[1];
    EXPECT_EQ(suggestion.date_format, c.format) << c.rows[1] << " gives " << name_of(suggestion.date_format);
  }
}

// Shaped as a store's statement whose net content revenue comes before the withholdings: the
// label is paid the net total.
const TableRows kStoreStatement = {
    {"PRODUCT_UPC", "TRACK_ISRC_CODE", "TERRITORY", "TRANSACTION_DATE", "TRACK_COUNT", "GROSS_CONTENT_REVENUE",
     "PAID_PRICE", "NET_CONTENT_REVENUE", "NET_WAV_REVENUE", "MECHANICAL_WITHHOLDING", "NET_TOTAL", "SALE_TYPE"},
    {"", "USMKV0904403", "NLD", "2017-07-28", "1", "0.91", "0.91", "0.55", "0.0000000000", "0.09", "0.46", "Sale"},
    {"", "USMKV0904403", "FRA", "2017-07-31", "1", "1.83", "1.83", "1.10", "0.0000000000", "0.18", "0.92", "Sale"},
    {"", "USMKV0904404", "GBR", "2017-06-30", "1", "-1.28", "-1.28", "-0.77", "0.0000000000", "-0.13", "-0.64",
     "Void"}};

// Shaped as a streaming service's report: stream counts, a column "total" of them, then the
// money, "royality" (so written) being the label's net after the service's costs.
const TableRows kStreamingReport = {
    {"sr_no", "song_name", "isrc", "upc", "label", "ad_supported_streams", "subscription_streams", "total", "income",
     "admin_Exp", "royality", "id"},
    {"79975", "Song A", "INT441651504", "8.90387E+12", "L", "9", "0", "9", "0.67500000", "0.10125000", "0.57375000",
     "0"},
    {"169876", "Song B", "INT441632205", "8.90387E+12", "L", "430", "52", "482", "36.15000000", "5.42250000",
     "30.72750000", "0"}};

TEST(SuggestMapping, TakesWhatTheLabelIsPaid) {
  EXPECT_EQ(suggest_mapping(kStoreStatement, 0, "FR").columns.at(R::net), 10u) << "NET_TOTAL";
  const MappingSuggestion streaming = suggest_mapping(kStreamingReport, 0, "FR");
  EXPECT_EQ(streaming.columns.at(R::net), 10u) << "royality, not the count of streams nor the income before costs";
  EXPECT_TRUE(streaming.net_of_distributor_fee);

  // Counts are never the amount where a column of money exists, whatever their header.
  const TableRows counted = {{"ISRC", "Net Amount", "Revenue"}, {"FR1", "12", "0.45"}, {"FR2", "3", "1.20"}};
  EXPECT_EQ(suggest_mapping(counted, 0, "FR").columns.at(R::net), 2u);
  // Whole amounts are amounts when no column holds a fraction.
  const TableRows yen = {{"ISRC", "Revenue"}, {"FR1", "120"}, {"FR2", "45"}};
  EXPECT_EQ(suggest_mapping(yen, 0, "FR").columns.at(R::net), 1u);
  // The order of the word table still holds among the columns of money.
  const TableRows plain = {{"ISRC", "Net Revenue", "Revenue"}, {"FR1", "1.00", "2.00"}};
  EXPECT_EQ(suggest_mapping(plain, 0, "FR").columns.at(R::net), 1u);
}

TEST(SuggestMapping, SaysTheDistributorStillTakesItsFeeFromRevenue) {
  const TableRows before_fee = {{"ISRC", "Revenue", "Distribution Fee"}, {"FR1", "1.00", "0.15"}};
  const MappingSuggestion revenue = suggest_mapping(before_fee, 0, "FR");
  EXPECT_EQ(revenue.columns.at(R::net), 1u);
  EXPECT_FALSE(revenue.net_of_distributor_fee);
  const TableRows after_fee = {{"ISRC", "Revenue", "Distribution Fee", "Payable"}, {"FR1", "1.00", "0.15", "0.85"}};
  const MappingSuggestion payable = suggest_mapping(after_fee, 0, "FR");
  EXPECT_EQ(payable.columns.at(R::net), 3u);
  EXPECT_TRUE(payable.net_of_distributor_fee);
  const TableRows net_amount = {{"date", "transaction fee", "net amount"}, {"11/24/22", "0.5", "4.2"}};
  EXPECT_TRUE(suggest_mapping(net_amount, 0, "FR").net_of_distributor_fee);
}

TEST(SuggestMapping, TakesTheCurrencyTheFileStatesOverTheSalesCurrencies) {
  // A statement in pounds whose lines keep each sale's own currency; its total says "= £".
  const TableRows pack = {{"Title", "ISRC", "Currency", "Royalty"},
                          {"A", "GBZ1", "USD", "1.20"},
                          {"B", "GBZ2", "EUR", "0.80"},
                          {"Total", "", "", "= £2.00"}};
  const MappingSuggestion pounds = suggest_mapping(pack, 0, "FR");
  EXPECT_EQ(pounds.currency, "GBP");
  EXPECT_FALSE(pounds.columns.contains(R::currency));
  // The amount's own header first.
  const TableRows earnings = {{"ISRC", "Currency", "Earnings (USD)"}, {"A", "EUR", "1.00"}, {"Total", "", "1.00 £"}};
  EXPECT_EQ(suggest_mapping(earnings, 0, "FR").currency, "USD");
  // A note under the table that names the currency in words.
  const TableRows noted = {{"ISRC", "Qty", "Amount Due"},
                           {"A", "1", "0.941270"},
                           {},
                           {"Period Total:                               498.67"},
                           {"** All values are in US Dollars **"}};
  EXPECT_EQ(suggest_mapping(noted, 0, "FR").currency, "USD");
  // A sale of a track whose title holds a total word is no total row.
  const TableRows eclipse = {{"Title", "ISRC", "Currency", "Royalty"},
                             {"Total Eclipse", "GBZ1", "EUR", "1.20"},
                             {"B", "GBZ2", "USD", "0.80"}};
  EXPECT_FALSE(suggest_mapping(eclipse, 0, "FR").currency.has_value());
  // Totals in two currencies name none; the currency column stays.
  const TableRows two = {{"ISRC", "Currency", "Net"}, {"A", "EUR", "1.00"}, {"B", "USD", "2.00"},
                         {"Total EUR", "", "1.00"}, {"Total USD", "", "2.00"}};
  const MappingSuggestion both = suggest_mapping(two, 0, "FR");
  EXPECT_FALSE(both.currency.has_value());
  EXPECT_EQ(both.columns.at(R::currency), 1u);
}

TEST(TableHoldsMoney, IsFalseForAReportThatCountsPlays) {
  // Shaped as a DDEX sales report that counts plays: a #HEAD record, usage records, a footer.
  const TableRows plays = {
      {"#HEAD", "MessageVersion", "Profile", "ProfileVersion", "MessageId", "MessageCreatedDateTime", "UsageStartDate",
       "UsageEndDate", "SenderName"},
      {"HEAD", "dsrf/3.0", "BasicAudioProfile", "1.1", "M-2024-01", "2024-02-03T10:00:00Z", "2024-01-01",
       "2024-01-31", "A Service"},
      {"#SY01", "SummaryRecordId", "DistributionChannel", "CommercialModel", "UseType", "Territory", "Usages", "Users"},
      {"SY01", "1", "Service", "SubscriptionModel", "OnDemandStream", "FR", "1,234", "310"},
      {"#AS01", "BlockId", "ResourceReference", "ISRC", "Title", "DisplayArtistName", "Duration", "ResourceType"},
      {"AS01", "1", "R1", "FRZ032400001", "A Song", "An Artist", "PT3M20S", "SoundRecording"},
      {"#SU01", "BlockId", "SummaryRecordId", "Usages", "NumberOfStreams"},
      {"SU01", "1", "1", "812", "812"},
      {"FOOT", "8", "4"}};
  EXPECT_FALSE(table_holds_money(plays));
  EXPECT_TRUE(table_holds_money(kStoreStatement));
  EXPECT_TRUE(table_holds_money(kStreamingReport));
  // Whole amounts under an amount's header, and a single amount written with a sign.
  EXPECT_TRUE(table_holds_money({{"ISRC", "Revenue"}, {"FR1", "120"}}));
  EXPECT_TRUE(table_holds_money({{"ISRC", "Streams"}, {"FR1", "$3"}}));
  EXPECT_FALSE(table_holds_money({{"ISRC", "Streams", "Total"}, {"FR1", "1.234", "12"}}));
  EXPECT_FALSE(table_holds_money({}));
}

TEST(SuggestMapping, FindsTheLineTypeColumnAndItsRefunds) {
  const TableRows transaction = {
      {"ISRC", "Net", "Type de transaction"}, {"FR1", "1", "Vente"}, {"FR2", "1", "Remboursement"}};
  MappingSuggestion suggestion = suggest_mapping(transaction, 0, "FR");
  EXPECT_EQ(suggestion.columns.at(R::line_kind), 2u);
  EXPECT_EQ(suggestion.refunds, std::vector<std::string>{"Remboursement"});

  const TableRows reversal = {{"ISRC", "Net", "Sale Type"}, {"FR1", "1", "Stream"}, {"FR2", "1", "Refund reversal"}};
  suggestion = suggest_mapping(reversal, 0, "FR");
  // A sales type without a refund among its values marks no refunds: they are negative amounts.
  EXPECT_FALSE(suggestion.columns.contains(R::line_kind));
  EXPECT_EQ(suggestion.columns.at(R::sales_type), 2u);
  EXPECT_TRUE(suggestion.refunds.empty());

  // A line-type column with more than 40 values is passed over for the sales type.
  TableRows many = {{"ISRC", "Net", "Line Type", "Sale Type"}};
  for (int i = 0; i < 41; ++i) many.push_back({"FR1", "1", "refund " + std::to_string(i), i == 0 ? "Void" : "Stream"});
  suggestion = suggest_mapping(many, 0, "FR");
  EXPECT_EQ(suggestion.columns.at(R::line_kind), 3u);
  EXPECT_EQ(suggestion.refunds, std::vector<std::string>{"Void"});
}

TEST(SuggestMapping, SetsDecimalFromCountryWithoutNumbersAndCurrencyFromHeader) {
  EXPECT_TRUE(suggest_mapping({{"Net"}}, 0, " be ").decimal_comma);
  EXPECT_FALSE(suggest_mapping({{"Net"}}, 0, "GB").decimal_comma);
  EXPECT_FALSE(suggest_mapping({{"Net"}}, 0, "").decimal_comma);
  const MappingSuggestion named = suggest_mapping({{"Net (USD)", "Currency"}}, 0, "FR");
  EXPECT_EQ(named.currency, "USD");
  EXPECT_FALSE(named.columns.contains(R::currency));
  const MappingSuggestion beyond = suggest_mapping({{"Net"}}, 3, "FR");
  EXPECT_TRUE(beyond.columns.empty());
  EXPECT_EQ(beyond.header_row, 3u);
  EXPECT_TRUE(beyond.net_of_distributor_fee);
  EXPECT_FALSE(beyond.after_distributor_splits);
}

TEST(DecimalMark, IsReadFromTheCellWhenItCanBeOnlyOneMark) {
  using D = DecimalStyle;
  const std::vector<std::pair<std::string_view, std::optional<D>>> cases{
      {"0.46", D::point},          {"0.0000000000", D::point}, {"0.941270", D::point}, {"60.00", D::point},
      {"1,234.56", D::point},      {"1.234,56", D::comma},     {"0,46", D::comma},     {"1 234,5", D::comma},
      {"1\u202f234,50\u00a0\u20ac", D::comma}, {"-1,00", D::comma},  {"(12.50)", D::point},  {"$3.5", D::point},
      {"1.234.567", D::comma},     {"1,234,567", D::point},    {"0.199", D::point},    {"1234.567", D::point},
      {"1,234", std::nullopt},     {"4.500", std::nullopt},    {"120000", std::nullopt}, {"", std::nullopt},
      {"DJ Dan,Ido", std::nullopt}, {"2017-07-28", std::nullopt}, {"1.2.3a", std::nullopt}, {".", std::nullopt}};
  for (const auto& [cell, mark] : cases) EXPECT_EQ(decimal_mark_in(cell), mark) << cell;
}

// The rows of a real store's statement (points), whatever the label's country, and a French
// export (commas) for a label abroad; a file whose numbers read either way follows the country.
TEST(SuggestMapping, TakesTheDecimalMarkFromTheFileBeforeTheCountry) {
  const TableRows store = {{"TRACK_ISRC_CODE", "TRACK_ARTIST", "TRANSACTION_DATE", "TRACK_COUNT", "NET_TOTAL"},
                           {"USMKV0904403", "DJ Dan,Ido", "2017-07-28", "1", "0.46"},
                           {"", "Jarred Gallo", "2017-07-31", "1", "0.92"},
                           {"", "", "", "", ""},
                           {"USMKV1005301", "Block & Crown", "2017-09-01", "2", "1,234.50"}};
  EXPECT_FALSE(suggest_mapping(store, 0, "FR").decimal_comma);
  EXPECT_FALSE(suggest_mapping(store, 0, "").decimal_comma);
  const TableRows french = {{"Mois", "ISRC", "Quantité", "Montant net"}, {"01.03.2026", "FRZ1", "1 000", "10,00"},
                            {"01.04.2026", "FRZ2", "10", "0,10"}};
  EXPECT_TRUE(suggest_mapping(french, 0, "GB").decimal_comma);
  const TableRows dotted_days = {{"Sales Month", "Net"}, {"28.07.2017", "0.46"}, {"31.07.2017", "0.92"}};
  EXPECT_FALSE(suggest_mapping(dotted_days, 0, "FR").decimal_comma) << "the dates are no amounts";
  const TableRows whole = {{"ISRC", "Net"}, {"FRZ1", "1,234"}, {"FRZ2", "12"}};
  EXPECT_TRUE(suggest_mapping(whole, 0, "FR").decimal_comma);
  EXPECT_FALSE(suggest_mapping(whole, 0, "GB").decimal_comma);
}

}  // namespace
}  // namespace tallyhand::reports
