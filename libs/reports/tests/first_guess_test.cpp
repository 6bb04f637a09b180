// The mapping editor's first guess on files written the way distributors and stores write them:
// each case is a guess that would have cost the label money had it been accepted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reports/file.hpp"
#include "reports/mapping_suggestion.hpp"
#include "reports/mapping_template.hpp"
#include "reports/recognise.hpp"
#include "reports/totals.hpp"
#include "helpers.hpp"

namespace tallyhand::reports {
namespace {

using R = ReportColumn;
using testing::Bytes;
using testing::bytes_of;

// An Indian streaming service's report: every field quoted, CRLF line ends, stream counts and
// one column of money, "Rev".
constexpr std::string_view kRevReport =
    "\"sr_no\",\"song_name\",\"album_name\",\"artist_name\",\"isrc\",\"upc\",\"language\",\"label\","
    "\"ad_supported_streams\",\"subscription_streams\",\"total\",\"Rev\"\r\n"
    "\"79975\",\"Tara Maiya\",\"Mahima Aapar\",\"Jojo\",\"INT441651504\",\"8.90387E+12\",\"Hindi\",\"ThinkTrek\","
    "\"9\",\"0\",\"9\",\"0.57375000\"\r\n"
    "\"169876\",\"Mon Bawra\",\"Kanamachi\",\"Indradeep Dasgupta\",\"INT441632205\",\"8.90387E+12\",\"Bengali\","
    "\"ThinkTrek\",\"430\",\"52\",\"482\",\"30.72750000\"\r\n";

// An app store's financial report: tab-separated, dates month first, the partner's share per
// unit and for the row, and a trailer of counts and the amount after the sales rows.
constexpr std::string_view kAppStoreReport =
    "Start Date\tEnd Date\tUPC\tISRC/ISBN\tVendor Identifier\tQuantity\tPartner Share\tExtended Partner Share\t"
    "Partner Share Currency\tSales or Return\tApple Identifier\tArtist/Show/Developer/Author\tTitle\t"
    "Label/Studio/Network/Developer/Publisher\tGrid\tProduct Type Identifier\tISAN/Other Identifier\t"
    "Country Of Sale\tPre-order Flag\tPromo Code\tCustomer Price\tCustomer Currency\n"
    "01/29/2023\t02/25/2023\t3610151234567\tFRZ032300001\tAZUR001T1\t5\t0.69\t3.45\tEUR\tS\t1660000001\t"
    "Zoé\tNuit Blanche\tAzur Records\t\tS\t\tFR\t\t\t0.99\tEUR\n"
    "01/29/2023\t02/25/2023\t3610151234567\t\tAZUR001\t4\t6.93\t27.72\tEUR\tS\t1660000000\tZoé\tÉté 85\t"
    "Azur Records\t\tA\t\tBE\t\t\t9.99\tEUR\n"
    "01/29/2023\t02/25/2023\t3610151234567\tFRZ032300002\tAZUR001T2\t3\t1.16\t3.48\tEUR\tS\t1660000002\t"
    "Zoé\tMatin Clair\tAzur Records\t\tS\t\tCH\t\t\t1.50\tCHF\n"
    "Total_Rows\t3\n"
    "Total_Amount\t34.65\n"
    "Total_Units\t12\n";

// The sales table of a statement pack: each sale's own currency in "Currency", the royalty in
// pounds, and on every row the calculation that turned the sale into pounds.
constexpr std::string_view kPackSales =
    "Sale Date,Title,ISRC,Sale Type,Currency,Sale net receipts,Exchange Rate,Sale net receipts calculation,"
    "Reported Royalty\r\n"
    "2024-03-04,Nuit Blanche,FRZ032400001,Download,USD,19.99,0.7957,$19.99 × 50% × 0.7957 £/$ = £,7.95\r\n"
    "2024-03-09,Été 85,FRZ032400002,Stream,EUR,1.20,0.8512,€1.20 × 50% × 0.8512 £/€ = £,0.51\r\n"
    "2024-03-11,Matin Clair,FRZ032400003,Download,GBP,7.99,1,£7.99 × 50% = £,4.00\r\n";

// A distributor's TSV whose "Song/Album" says whether a row sells a song or an album.
constexpr std::string_view kKindsTsv =
    "Reporting Period\tStore\tCountry\tArtist\tTitle\tSong/Album\tISRC\tUPC\tQuantity\tEarnings (EUR)\n"
    "2024-03\tSpotify\tFR\tZoé\tNuit Blanche\tSong\tFRZ032400001\t3610151234567\t120\t0.42\n"
    "2024-03\tiTunes\tBE\tZoé\tÉté 85\tAlbum\t\t3610151234574\t1\t6.93\n";

// A distributor's CSV whose "Content Type" is the product (Single, Album) and "Delivery" the sale.
constexpr std::string_view kDeliveryCsv =
    "Month,Store,Territory,ISRC,Track Title,Artist,Content Type,Delivery,Units,Net Revenue\n"
    "2024-03,Spotify,FR,FRZ032400001,Nuit Blanche,Zoé,Single,Streaming,120,0.42\n"
    "2024-03,iTunes,BE,FRZ032400002,Été 85,Zoé,Album,Download,1,0.69\n";

ReportTable table_from(Bytes bytes) {
  auto tables = open_table_file(bytes);
  if (!tables || tables->empty()) throw std::runtime_error("the fixture gives no table");
  return std::move(tables->front());
}

Bytes pack_archive() {
  return testing::make_zip({{"Statement_2024_03/", {}},
                            {"Statement_2024_03/Sales.csv", bytes_of(kPackSales)},
                            {"Statement_2024_03/Summary.csv", bytes_of("Period,Total\r\nMarch 2024,£12.46\r\n")}});
}

TEST(FirstGuess, GuessesWhatTheLabelIsPaidFromRealShapes) {
  using Expected = std::vector<std::pair<R, std::optional<std::size_t>>>;  // none: no such role
  const struct {
    const char* file;
    Bytes bytes;
    Expected roles;
    std::optional<std::string> currency;
    std::optional<DateFormat> format;
  } cases[] = {
      {"streaming report, Rev", bytes_of(kRevReport), {{R::net, 11}}, std::nullopt, std::nullopt},
      {"app store report",
       bytes_of(kAppStoreReport),
       {{R::net, 7}, {R::sale_period, 0}, {R::currency, 8}, {R::quantity, 5}, {R::territory, 17}},
       std::nullopt,
       DateFormat::month_day_year},
      // A distributor's workbook (vendor_workbook.xlsx, written by make_vendor_workbook.py):
      // the store under "Vendor", the release's title and artist, the country written out and as
      // a code, delivery and sale types without refunds.
      {"vendor workbook",
       testing::fixture("vendor_workbook.xlsx"),
       {{R::store, 1},
        {R::release_title, 2},
        {R::release_artist, 3},
        {R::territory, 6},
        {R::line_kind, std::nullopt},
        {R::net, 10}},
       "USD",
       std::nullopt},
      {"statement pack",
       pack_archive(),
       {{R::net, 8}, {R::currency, std::nullopt}, {R::line_kind, std::nullopt}, {R::sales_type, 3}},
       "GBP",
       std::nullopt},
      {"TSV of songs and albums",
       bytes_of(kKindsTsv),
       {{R::release_title, std::nullopt}, {R::track_title, 4}, {R::net, 9}},
       "EUR",
       std::nullopt},
      {"CSV with a delivery", bytes_of(kDeliveryCsv), {{R::sales_type, 7}, {R::net, 9}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ReportTable table = table_from(c.bytes);
    const MappingSuggestion guess = suggest_mapping(table.rows, 0, "FR");
    for (const auto& [role, column] : c.roles) {
      const auto held = guess.columns.find(role);
      const std::optional<std::size_t> found =
          held == guess.columns.end() ? std::nullopt : std::optional<std::size_t>(held->second);
      EXPECT_EQ(found, column) << c.file << ": " << name_of(role);
    }
    EXPECT_EQ(guess.currency, c.currency) << c.file;
    if (c.format) {
      EXPECT_EQ(guess.date_format, *c.format) << c.file;
    }
    EXPECT_TRUE(guess.refunds.empty()) << c.file;
  }
}

// A workbook selling in more countries than a list of distinct values holds: the codes still win.
TEST(FirstGuess, TakesTheCountryCodesOverTheirNamesInAWorldwideFile) {
  TableRows rows = {{"Vendor", "Country of Sale", "Country Code", "Earnings (USD)"}};
  const std::vector<std::string> codes = {
      "FR", "DE", "BE", "ES", "IT", "PT", "NL", "AT", "CH", "PL", "SE", "NO", "DK", "FI", "IE",
      "GB", "US", "CA", "MX", "BR", "AR", "CL", "CO", "PE", "JP", "KR", "CN", "IN", "ID", "TH",
      "VN", "PH", "MY", "SG", "AU", "NZ", "ZA", "NG", "KE", "EG", "MA", "TR", "GR", "CZ", "HU"};
  for (const std::string& code : codes) rows.push_back({"Spotify", "The country " + code, code, "0.01"});
  const MappingSuggestion guess = suggest_mapping(rows, 0, "FR");
  EXPECT_EQ(guess.columns.at(R::territory), 2u);
  EXPECT_EQ(guess.columns.at(R::store), 0u);
  // A column of names with no codes beside it keeps the country.
  const TableRows names = {{"Vendor", "Country of Sale", "Earnings (USD)"}, {"Spotify", "France", "0.01"}};
  EXPECT_EQ(suggest_mapping(names, 0, "FR").columns.at(R::territory), 1u);
}

// The answers a label gives by accepting the first guess as it stands.
MappingAnswers accepted(const MappingSuggestion& guess, std::string distributor) {
  MappingAnswers answers;
  answers.distributor = std::move(distributor);
  answers.refunds = guess.refunds;
  answers.currency = guess.currency;
  answers.header_row = guess.header_row;
  answers.columns = guess.columns;
  answers.net_of_distributor_fee = guess.net_of_distributor_fee;
  answers.after_distributor_splits = guess.after_distributor_splits;
  answers.date_format = guess.date_format;
  return answers;
}

// The trailer of counts and the amount under the sales rows is the file's own total: the lines
// are checked against it and no row is said to have been left out for want of an amount.
TEST(FirstGuess, ReadsAnAppStoreTrailerAsTheFilesTotal) {
  const ReportTable table = table_from(bytes_of(kAppStoreReport));
  const MappingAnswers answers = accepted(suggest_mapping(table.rows, 0, "FR"), "App Store");
  const auto tmpl = template_from_mapping(answers, kPreviewTemplateId, table);
  ASSERT_TRUE(tmpl.has_value()) << tmpl.error().code();
  ASSERT_TRUE(tmpl->control_total.has_value());
  EXPECT_EQ(tmpl->control_total->row_label, "Total_Amount");
  const auto report = recognise_with_template(answers, *tmpl, table, {});
  ASSERT_TRUE(report.has_value()) << report.error().code();
  EXPECT_EQ(report->lines.size(), 3u);
  ASSERT_TRUE(report->control_total.has_value());
  EXPECT_EQ(report->control_total->to_string(), "34.65");
  const TotalCheck check = check_control_total(report->control_total, report->net_by_currency);
  EXPECT_EQ(check.outcome, TotalCheck::Outcome::matches);
  for (const ReadingNote& note : report->notes) {
    EXPECT_NE(note.kind, ReadingNote::Kind::skipped_rows) << "the trailer rows are no rows without an amount";
  }
  EXPECT_EQ(report->lines.front().sale_month, (base::YearMonthParts{2023, 1}));
}

// A trailer amount that the lines do not make is a total that differs, never a file without one.
TEST(FirstGuess, ChecksTheLinesAgainstTheTrailersAmount) {
  std::string text(kAppStoreReport);
  text.replace(text.find("34.65"), 5, "35.65");
  const ReportTable table = table_from(bytes_of(text));
  const MappingAnswers answers = accepted(suggest_mapping(table.rows, 0, "FR"), "App Store");
  const auto tmpl = template_from_mapping(answers, kPreviewTemplateId, table);
  ASSERT_TRUE(tmpl.has_value());
  const auto report = recognise_with_template(answers, *tmpl, table, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().code(), "mapping_total_differs");
}

// Texts that are no calculation, or that do not say which currency they come to.
TEST(FirstGuess, TakesNoCurrencyFromRowsThatDoNotAllSayIt) {
  const struct {
    const char* name;
    TableRows rows;
  } cases[] = {
      {"a row without its calculation",
       {{"ISRC", "Currency", "Calculation", "Royalty"},
        {"FR1", "USD", "$1 × 0.79 £/$ = £", "0.79"},
        {"FR2", "EUR", "", "0.85"}}},
      {"calculations into two currencies",
       {{"ISRC", "Currency", "Calculation", "Royalty"},
        {"FR1", "USD", "$1 × 0.79 £/$ = £", "0.79"},
        {"FR2", "USD", "$1 × 0.92 €/$ = €", "0.92"}}},
      {"a rate of codes, which reads either way",
       {{"ISRC", "Currency", "Rate", "Royalty"}, {"FR1", "USD", "USD/EUR 0.92", "0.92"}}},
      {"a dollar sign alone", {{"ISRC", "Currency", "Calculation", "Royalty"}, {"FR1", "EUR", "€1 × 1.08 = $", "1.08"}}},
  };
  for (const auto& c : cases) {
    const MappingSuggestion guess = suggest_mapping(c.rows, 0, "FR");
    EXPECT_FALSE(guess.currency.has_value()) << c.name;
    EXPECT_EQ(guess.columns.at(R::currency), 1u) << c.name;
  }
  // A total row without a calculation does not spoil the rows' own.
  const TableRows totalled = {{"ISRC", "Currency", "Calculation", "Royalty"},
                              {"FR1", "USD", "$1 × 0.79 £/$ = £", "0.79"},
                              {"FR2", "GBP", "£1 = £1.00", "1.00"},
                              {"Total", "", "", "1.79"}};
  EXPECT_EQ(suggest_mapping(totalled, 0, "FR").currency, "GBP");
}

}  // namespace
}  // namespace tallyhand::reports
