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

TEST(SuggestMapping, FindsTheLineTypeColumnAndItsRefunds) {
  const TableRows transaction = {
      {"ISRC", "Net", "Type de transaction"}, {"FR1", "1", "Vente"}, {"FR2", "1", "Remboursement"}};
  MappingSuggestion suggestion = suggest_mapping(transaction, 0, "FR");
  EXPECT_EQ(suggestion.columns.at(R::line_kind), 2u);
  EXPECT_EQ(suggestion.refunds, std::vector<std::string>{"Remboursement"});

  const TableRows reversal = {{"ISRC", "Net", "Sale Type"}, {"FR1", "1", "Stream"}, {"FR2", "1", "Refund reversal"}};
  suggestion = suggest_mapping(reversal, 0, "FR");
  EXPECT_EQ(suggestion.columns.at(R::line_kind), 2u);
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
