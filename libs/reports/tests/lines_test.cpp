/*
 * Reads small written tables with a template and checks the resulting lines, sums, notes and
 * errors. Apart from the test of decimal styles, which calls judge_amount_styles directly, the
 * tests go through read(): it compares the streamed reading with the whole one, finds the layout
 * and then recognises the columns. Tests start from base_template() and change only the settings
 * they are about. Row numbers in errors and notes count from 1 with the header as row 1, while
 * report.lines counts from 0 and holds sales and returns only.
 */
#include "reports/lines.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/reports/tests/helpers.hpp"
#include "libs/reports/tests/streamed_reading.hpp"

namespace tallyhand::reports {
namespace {

using testing::table_of;

using base::Decimal;
using base::YearMonthParts;
using Kind = ReadingNote::Kind;

// Takes a point as the decimal mark and must be given a valid number, since the parsed value is
// used unchecked. The tables themselves are mostly written with commas.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A template that finds each role under the header word that is its own name, with the sale
// period fixed at 2024-03 and the currency read from its column.
Template base_template() {
  Template tmpl;
  tmpl.id = "t1";
  tmpl.version = 3;
  tmpl.distributor = "Distro";
  // The loop has to come first: it gives each role its own name as header word, and the lines
  // after it replace four of those with the words the tables here use.
  for (const ReportColumn role : kReportColumns) tmpl.columns[role] = {std::string(name_of(role))};
  tmpl.columns[ReportColumn::isrc] = {"ISRC"};
  tmpl.columns[ReportColumn::track_title] = {"Title"};
  tmpl.columns[ReportColumn::net] = {"Net"};
  tmpl.columns[ReportColumn::currency] = {"Currency"};
  tmpl.sale_period = Source::fixed("2024-03");
  return tmpl;
}

// The table read with the template; and the same table written as a CSV file, read whole and
// read as it streams, which must agree.
std::expected<ParsedReport, ReportError> read(const Template& tmpl, const ReportTable& table,
                                              const ReadingAnswers& answers = {}) {
  testing::expect_streamed_alike(tmpl, testing::quoted_text(table.rows), answers);
  const auto layout = recognise_table_layout(table, tmpl);
  // A table without a layout comes back as an ordinary error, so a test can check it like any
  // other refusal.
  if (!layout) return std::unexpected(ReportError::no_header_row());
  return recognise_columns(*layout, table, answers);
}

// Keeps the order of the notes, so a comparison fixes the order in which they are added as well as
// their kinds.
std::vector<Kind> note_kinds(const ParsedReport& report) {
  std::vector<Kind> kinds;
  for (const ReadingNote& note : report.notes) kinds.push_back(note.kind);
  return kinds;
}

TEST(RecogniseColumns, RefusesTracksAfterTheFilesTotal) {
  const ReportTable table = table_of({"ISRC;Title;Net;Currency", "FR1234500001;Song A;10,00;EUR",
                                      "Total;;10,00;EUR", "FR1234500002;Song B;5,00;EUR"});
  const auto report = read(base_template(), table);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ReportError::Kind::tracks_after_total);
  // The total is row 3 and the second song row 4, counting the header as row 1.
  EXPECT_EQ(report.error().row_numbers(), std::vector<std::uint32_t>{4});
  EXPECT_EQ(report.error().message(), "1 row(s) name a track after the file's total");
}

TEST(RecogniseColumns, BuildsEveryFieldOfALine) {
  Template tmpl = base_template();
  // The key is written in lower case and the cell as "Spotify AB ", so the store is found whatever
  // the case and the spaces around it. Deezer has no entry and keeps its own name.
  tmpl.stores = {{"spotify ab", "Spotify"}};
  tmpl.classify.rules = {{{"Spotify"}, {}, terms::Channel::streaming, terms::Usage::subscription}};
  tmpl.classify.default_channel = terms::Channel::download;
  tmpl.classify.default_usage = terms::Usage::download;
  // Neighbouring string literals join, so this is a header and two rows of 19 cells each. The
  // first row fills every column; the second leaves nearly all of them blank to show what blanks
  // become.
  const ReportTable table = table_of({
      "ISRC;upc;Title;track_artist;release_title;release_artist;catalogue_no;label;store;territory;sales_type;"
      "quantity;gross;Net;Currency;original_currency;fx_rate;fee;product_level",
      "fr-z03-14-00123; 3760123456789 ; Song A ;Artist;Album;Band;CAT 1;Label;Spotify AB ;Deutschland;Stream;"
      "3;1,50;1,20;eur;usd;1,08;0,30;Track",
      ";3760123456789.0;;;;;;;Deezer;;;;;0,40;EUR;Euro;;;",
  });
  const auto report = read(tmpl, table);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->lines.size(), 2u);

  const Line& first = report->lines[0];
  EXPECT_EQ(first.row_no, 2u);
  EXPECT_EQ(first.kind, LineKind::sale);
  EXPECT_EQ(first.sale_month, (YearMonthParts{2024, 3}));
  // The code is stored without its dashes and in upper case, whichever way the file writes it.
  EXPECT_EQ(first.isrc, "FRZ031400123");
  EXPECT_EQ(first.upc, "3760123456789");
  EXPECT_EQ(first.track_title, "Song A");
  EXPECT_EQ(first.track_artist, "Artist");
  EXPECT_EQ(first.release_title, "Album");
  EXPECT_EQ(first.release_artist, "Band");
  EXPECT_EQ(first.catalogue_no, "CAT 1");
  EXPECT_EQ(first.label, "Label");
  EXPECT_EQ(first.sales_type, "Stream");
  EXPECT_EQ(first.store_raw, "Spotify AB");
  EXPECT_EQ(first.store, "Spotify");
  EXPECT_EQ(first.territory_raw, "Deutschland");
  EXPECT_EQ(first.country, "DE");
  EXPECT_EQ(first.territory, terms::Territory::export_);
  EXPECT_EQ(first.channel, terms::Channel::streaming);
  EXPECT_EQ(first.usage, terms::Usage::subscription);
  EXPECT_EQ(first.product_level, ProductLevel::track);
  EXPECT_EQ(first.product, ProductLevel::track);
  EXPECT_EQ(first.quantity.to_string(), "3");
  EXPECT_EQ(first.net.to_string(), "1.20");
  EXPECT_EQ(first.gross->to_string(), "1.50");
  EXPECT_EQ(first.fx_rate->to_string(), "1.08");
  EXPECT_EQ(first.fee->to_string(), "0.30");
  EXPECT_EQ(first.currency, "EUR");
  EXPECT_EQ(first.original_currency, "USD");

  const Line& second = report->lines[1];
  EXPECT_EQ(second.isrc, std::nullopt);
  // The cell reads "3760123456789.0", a number as spreadsheets may write it; the ".0" is dropped,
  // so both lines hold the same UPC.
  EXPECT_EQ(second.upc, "3760123456789");
  // `product` holds only what the file states and stays empty for a blank cell. `product_level`
  // has a value regardless, here release, for a row with a UPC and no ISRC.
  EXPECT_EQ(second.product_level, ProductLevel::release);
  EXPECT_EQ(second.product, std::nullopt);
  EXPECT_EQ(second.store_raw, "Deezer");
  EXPECT_EQ(second.store, "Deezer");
  EXPECT_EQ(second.channel, terms::Channel::download);
  // A blank quantity becomes zero, whereas a blank gross or fee stays absent, so that "not stated"
  // can be told from an amount of 0.
  EXPECT_EQ(second.quantity.to_string(), "0");
  EXPECT_EQ(second.gross, std::nullopt);
  EXPECT_EQ(second.fee, std::nullopt);
  // "Euro" is not a currency code. In this column that leaves the field empty; in the line's own
  // currency it would be an error.
  EXPECT_EQ(second.original_currency, std::nullopt);
  // A line without a country counts as a home sale, and the no_country note below says how many
  // lines that concerns.
  EXPECT_EQ(second.territory, terms::Territory::home);
  EXPECT_EQ(second.country, std::nullopt);

  EXPECT_EQ(report->template_id, "t1");
  EXPECT_EQ(report->distributor, "Distro");
  EXPECT_EQ(report->template_version, 3u);
  EXPECT_EQ(report->net_by_currency, (std::map<std::string, Decimal>{{"EUR", dec("1.60")}}));
  // Decimals compare by value, so the map comparison above would accept 1.6; the text also checks
  // that the two places of 1.20 + 0.40 are kept.
  EXPECT_EQ(report->net_by_currency.at("EUR").to_string(), "1.60");
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_EQ(report->notes[0], ReadingNote::of(Kind::no_country, 1));
}

TEST(RecogniseColumns, SettlesTheSaleMonthAndCurrencySourcesFirst) {
  const ReportTable table = table_of({"ISRC;Net;Currency;sale_period", "FR1234500001;1;EUR;2023-01"});
  Template tmpl = base_template();
  auto report = read(tmpl, table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].sale_month, (YearMonthParts{2024, 3}));  // the column is not read

  // The fixed period comes from the template and concerns no single cell, so the error blames the
  // template and names no row.
  tmpl.sale_period = Source::fixed("March 2024");
  report = read(tmpl, table);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ReportError::Kind::template_invalid);
  EXPECT_EQ(report.error().message(), "the template is not valid: the fixed sale period cannot be read");

  // With both answers missing, the sale month is asked for first and the currency only once the
  // month is given.
  tmpl.sale_period = Source::ask();
  tmpl.currency = Source::ask();
  report = read(tmpl, table);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::answer_needed("sale month"));
  // The answers are, in order, the currency, the home country and the sale month.
  report = read(tmpl, table, {std::nullopt, std::nullopt, YearMonthParts{2024, 5}});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::answer_needed("currency"));
  // An answered currency is trimmed and upper-cased, so that its lines share the sums of the
  // code; an answer that is no code even then is refused with what the label typed.
  report = read(tmpl, table, {" eur ", std::nullopt, YearMonthParts{2024, 5}});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].currency, "EUR");
  EXPECT_EQ(report->net_by_currency.begin()->first, "EUR");
  EXPECT_EQ(report->lines[0].sale_month, (YearMonthParts{2024, 5}));
  // "€" takes three bytes in UTF-8, so a test of length alone would take it for a code; "E R" has
  // three characters too, but one is a space.
  for (const std::string answer : {"euro", "", "E R", "€"}) {
    report = read(tmpl, table, {answer, std::nullopt, YearMonthParts{2024, 5}});
    ASSERT_FALSE(report) << answer;
    EXPECT_EQ(report.error(), ReportError::bad_currency(answer));
  }

  // Unlike an answer, a fixed currency isn't upper-cased: the template must hold the code exactly,
  // and "eur" is refused.
  tmpl.currency = Source::fixed("eur");
  report = read(tmpl, table, {std::nullopt, std::nullopt, YearMonthParts{2024, 5}});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::bad_currency("eur"));
  EXPECT_EQ(report.error().message(), "eur");

  // Now the period cell is read, 2023-01, while the fixed USD wins over the EUR in the currency
  // cell.
  tmpl.sale_period = Source::column();
  tmpl.currency = Source::fixed("USD");
  report = read(tmpl, table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].sale_month, (YearMonthParts{2023, 1}));
  EXPECT_EQ(report->lines[0].currency, "USD");
}

TEST(RecogniseColumns, TakesTheHomeCountryFromTheAnswer) {
  const ReportTable table = table_of({"ISRC;Net;Currency;territory", "FR1;1;EUR;Belgique", "FR2;1;EUR;France"});
  const auto territories = [&](std::optional<std::string> home) {
    const auto report = read(base_template(), table, {std::nullopt, home, std::nullopt});
    return std::vector{report->lines[0].territory, report->lines[1].territory};
  };
  using terms::Territory;
  // The answer is trimmed and its case ignored, so " be " makes Belgium home. "Belgium" is not a
  // country code and has the same effect as no answer: France is home.
  EXPECT_EQ(territories(" be "), (std::vector{Territory::home, Territory::export_}));
  EXPECT_EQ(territories("Belgium"), (std::vector{Territory::export_, Territory::home}));
  EXPECT_EQ(territories(std::nullopt), (std::vector{Territory::export_, Territory::home}));
}

TEST(JudgeAmountStyles, DecidesEachColumnFromItsValues) {
  const ReportTable table = table_of({"quantity;gross;Net;fx_rate;fee", "2;1.234;1.234,56;1.5E3;",
                                      "10;;12,50;;", "Total;;;;"});
  ColumnMap columns;
  for (std::size_t i = 0; i < 5; ++i) {
    // The columns are mapped by hand in the order of the header, because the function takes a
    // column map rather than a template.
    columns.set(std::array{ReportColumn::quantity, ReportColumn::gross, ReportColumn::net, ReportColumn::fx_rate,
                           ReportColumn::fee}[i],
                i);
  }
  // net (comma) and fx_rate (point, from the exponent) disagree: no consensus for gross.
  AmountStyles judged = judge_amount_styles(table.rows, 0, columns, std::nullopt);
  EXPECT_TRUE(judged.unclear);
  EXPECT_EQ(judged.styles.find(ReportColumn::net), DecimalStyle::comma);
  EXPECT_EQ(judged.styles.find(ReportColumn::fx_rate), DecimalStyle::point);
  EXPECT_EQ(judged.styles.find(ReportColumn::gross), DecimalStyle::point);  // ‹1.234›: a point, no comma
  EXPECT_EQ(judged.styles.find(ReportColumn::quantity), DecimalStyle::point);
  EXPECT_EQ(judged.styles.find(ReportColumn::fee), DecimalStyle::point);
  EXPECT_EQ(judged.styles.find(ReportColumn::currency), std::nullopt);

  // Without fx_rate, net is the only column whose values settle the mark, so its comma becomes the
  // consensus. The ambiguous "1.234" in gross then has a grouping point and means 1234, although
  // the template's style passed here is point.
  columns.erase(ReportColumn::fx_rate);
  judged = judge_amount_styles(table.rows, 0, columns, DecimalStyle::point);
  EXPECT_FALSE(judged.unclear);
  EXPECT_EQ(judged.styles.find(ReportColumn::gross), DecimalStyle::comma);     // the consensus of net
  EXPECT_EQ(judged.styles.find(ReportColumn::quantity), DecimalStyle::point);  // whole numbers
  // 2 and 10 show no mark at all, so quantity follows the template's style and not the consensus.
  judged = judge_amount_styles(table.rows, 0, columns, DecimalStyle::comma);
  EXPECT_EQ(judged.styles.find(ReportColumn::quantity), DecimalStyle::comma);  // the template's
}

TEST(RecogniseColumns, ReadsUnsettledColumnsAndAddsTheNote) {
  const ReportTable table = table_of({"ISRC;Net;Currency;gross;quantity", "FR1;1.234,56;EUR;1.234;1",
                                      "FR2;12,50;EUR;;2"});
  auto report = read(base_template(), table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].gross, dec("1234"));  // takes comma from net
  EXPECT_EQ(report->lines[0].net.to_string(), "1234.56");
  // No territory column: every line counts as one without a country, and nothing is unclear.
  EXPECT_EQ(report->notes, std::vector{ReadingNote::of(Kind::no_country, 2)});

  // One mark followed by three digits may be a decimal mark or a grouping one, and no other amount
  // helps. With no style in the template it is read as a decimal comma, 1.234, and the note says
  // so.
  const ReportTable lone = table_of({"ISRC;Net;Currency", "FR1;1,234;EUR"});
  report = read(base_template(), lone);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].net.to_string(), "1.234");
  EXPECT_EQ(note_kinds(*report), (std::vector{Kind::decimals_unclear, Kind::no_country}));
  // The template's style decides how the amount is read, 1234 here, but the file itself still
  // proves nothing, so the note remains.
  Template point = base_template();
  point.decimal = DecimalStyle::point;
  report = read(point, lone);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].net.to_string(), "1234");
  EXPECT_EQ(note_kinds(*report), (std::vector{Kind::decimals_unclear, Kind::no_country}));

  report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;1.5E3;EUR", "FR2;1,234;EUR"}));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[1].net.to_string(), "1234");  // the exponent makes the column point
}

TEST(RecogniseColumns, ReadsAmountsInEveryWrittenForm) {
  // Four ways to write a sign or grouping, then a currency sign. The last amount has 29 digits,
  // far more than a double could hold, so it shows that amounts are read as exact decimals.
  const ReportTable table = table_of({"ISRC;Net;Currency", "FR1;1 234,50;EUR", "FR2;(1.234,50);EUR",
                                      "FR3;5,00-;EUR", "FR4;-0,25;EUR", "FR5;€ 12,00;EUR",
                                      "FR6;1.234.567.890.123.456.789,0123456789;EUR"});
  const auto report = read(base_template(), table);
  ASSERT_TRUE(report) << report.error().message();
  std::vector<std::string> nets;
  for (const Line& line : report->lines) nets.push_back(line.net.to_string());
  EXPECT_EQ(nets, (std::vector<std::string>{"1234.50", "-1234.50", "-5.00", "-0.25", "12.00",
                                            "1234567890123456789.0123456789"}));
}

TEST(RecogniseColumns, MapsStoresAndClassifiesByFoldedWords) {
  Template tmpl = base_template();
  // A rule lists words for the store and words for the sales type, and needs both lists to match;
  // an empty list asks for nothing.
  tmpl.classify.rules = {
      {{"YouTube"}, {"Content ID"}, terms::Channel::streaming, terms::Usage::ugc},
      {{}, {"--"}, terms::Channel::download, terms::Usage::download},  // folds to nothing
  };
  tmpl.classify.default_channel = terms::Channel::physical;
  // The second row stops before the sales-type column and the third has that cell blank; both must
  // behave as an empty text.
  const ReportTable table = table_of({"ISRC;Net;Currency;store;sales_type", "FR1;1;EUR;YouTube Music;content-id claims",
                                      "FR2;1;EUR;YouTube Music", "FR3;1;EUR;;"});
  // Without the second rule, which matches any line, the first rule and the defaults can be seen
  // on their own.
  Template only_first = tmpl;
  only_first.classify.rules.pop_back();
  auto report = read(only_first, table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].usage, terms::Usage::ugc);
  EXPECT_EQ(report->lines[1].channel, terms::Channel::physical);  // no sales-type cell
  EXPECT_EQ(report->lines[1].store, "YouTube Music");
  report = read(tmpl, table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[1].channel, terms::Channel::download);  // a word of nothing is in every text
  EXPECT_EQ(report->lines[2].channel, terms::Channel::download);
}

TEST(RecogniseColumns, ReadsLineKindsProductsAndReturns) {
  Template tmpl = base_template();
  tmpl.row_kinds.values = {{"Refund", LineKind::return_}, {"Payout", LineKind::payout}, {"Sale", LineKind::sale}};
  tmpl.row_kinds.negate_returns = true;
  // Five rows give four lines: the payout is skipped. "Bonus" is an unknown kind and is kept as a
  // sale with a note, while the blank kind of FR4 is a plain sale and isn't counted as unknown.
  const ReportTable table = table_of({
      "ISRC;Net;Currency;line_kind;quantity;fee;gross;product_level",
      "FR1;5,00;EUR;REFUND;2;0,30;6,00;Album track",
      "FR2;7,00;EUR;Payout;;;;LP",
      "FR3;1,00;EUR;Bonus;;;;Single",
      "FR4;1,00;EUR;;;;;LP",
      "FR5;-1,00;EUR;refund;-1;;;",
  });
  auto report = read(tmpl, table);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->lines.size(), 4u);
  const Line& refund = report->lines[0];
  EXPECT_EQ(refund.kind, LineKind::return_);
  EXPECT_EQ(refund.net.to_string(), "-5.00");
  EXPECT_EQ(refund.quantity.to_string(), "-2");
  EXPECT_EQ(refund.gross->to_string(), "-6.00");
  EXPECT_EQ(refund.fee->to_string(), "0.30");  // fees are left as read
  EXPECT_EQ(refund.product, ProductLevel::track);
  EXPECT_EQ(refund.sales_type, "REFUND");  // no sales-type column: the line-kind text
  // Index 1 is FR3, as the payout row before it left no line. "Single" names neither a track nor a
  // release, so the product stays empty.
  EXPECT_EQ(report->lines[1].kind, LineKind::sale);
  EXPECT_EQ(report->lines[1].product, std::nullopt);
  EXPECT_EQ(report->lines[2].product, ProductLevel::release);
  // Negating means making the amount negative, not flipping its sign: otherwise this refund of
  // -1.00 would turn into income.
  EXPECT_EQ(report->lines[3].net.to_string(), "-1.00");  // already negative: stays negative
  EXPECT_EQ(report->lines[3].quantity.to_string(), "-1");
  EXPECT_EQ(note_kinds(*report), (std::vector{Kind::no_country, Kind::skipped_rows, Kind::unknown_line_kinds}));
  EXPECT_EQ(report->notes[1].count, 1u);
  EXPECT_EQ(report->notes[2].count, 1u);

  tmpl.row_kinds.negate_returns = false;
  report = read(tmpl, table);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines[0].net.to_string(), "5.00");
}

TEST(RecogniseColumns, StopsAfter50Problems) {
  ReportTable table = table_of({"ISRC;Net;Currency;fee;gross"});
  // The rows are two cells shorter than the header. The missing fee and gross read as blank, so
  // each row adds exactly one problem and the limit of 50 falls on the fiftieth row.
  for (int i = 0; i < 60; ++i) table.rows.push_back({"FR" + std::to_string(i), "n/a", "EUR"});
  auto report = read(base_template(), table);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ReportError::Kind::unreadable_cells);
  EXPECT_EQ(report.error().cells().size(), 50u);
  EXPECT_EQ(report.error().message(), "50 cell(s) cannot be read");
  EXPECT_EQ(report.error().cells()[0], (UnreadableCell{2, "net amount"}));

  // One row may add several of the optional amounts, and a problem of the month, currency
  // or net ends the row.
  table = table_of({"ISRC;Net;Currency;fee;gross;sale_period", "FR1;1;EUR;x;y;2024-03", "FR2;1;EURO;x;y;2024-03",
                    "FR3;1;EUR;;;2024", "FR4;x;EUR;x;;"});
  Template tmpl = base_template();
  tmpl.sale_period = Source::column();
  report = read(tmpl, table);
  ASSERT_FALSE(report);
  // Row 2 lists gross before fee although the fee column comes first, so the order is that of the
  // roles. Rows 3 and 5 also have an unreadable fee, but the currency and the net ended them
  // before it was reported.
  EXPECT_EQ(report.error().cells(), (std::vector<UnreadableCell>{{2, "gross amount"},
                                                                 {2, "fee"},
                                                                 {3, "currency"},
                                                                 {4, "sale period"},
                                                                 {5, "net amount"}}));
}

TEST(RecogniseColumns, ReadsTheControlTotalAndTheRowsAfterIt) {
  // The only total row is the control total: its amount is kept, no note is added.
  auto report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10,00;EUR", "FR2;5,00;EUR",
                                                "Total;15,00;EUR", "Paid by transfer;15,00;EUR", "TVA;1;EUR"}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->control_total, dec("15"));
  EXPECT_EQ(report->lines.size(), 2u);
  ASSERT_EQ(note_kinds(*report), (std::vector{Kind::no_country, Kind::non_sale_rows}));
  // Rows 5 and 6 stand after the file's total, so they become neither lines nor part of any sum;
  // the note keeps their currency, amount and row number.
  EXPECT_EQ(report->notes[1].rows, (std::vector<NonSaleRow>{{"EUR", dec("15.00"), 5}, {"EUR", dec("1"), 6}}));

  // A subtotal between groups and a grand total after them: the subtotal matches.
  report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10;EUR", "Sous-total;10;EUR", "FR2;5;EUR",
                                           "Total;15;EUR"}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->control_total, dec("15"));
  // The subtotal equals the 10 above it and the grand total equals 10 + 5, so both are proven and
  // the lines can be trusted not to hold a total.
  ASSERT_EQ(note_kinds(*report), (std::vector{Kind::no_country, Kind::total_rows_matched}));
  EXPECT_EQ(report->notes[1].count, 1u);

  // The same with a control total that differs: answered, the callers report it.
  report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10;EUR", "Sous-total;10;EUR", "FR2;5;EUR",
                                           "Total;16;EUR"}));
  ASSERT_TRUE(report);
  // The lines make 15 and the file says 16. The report is still given, but without
  // total_rows_matched, since the subtotal isn't confirmed by a matching grand total.
  EXPECT_EQ(note_kinds(*report), std::vector{Kind::no_country});

  // A control total that cannot be read is a problem.
  report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10;EUR", "Total;n/a;EUR"}));
  ASSERT_FALSE(report);
  // The control total must be readable to be compared, so its cell is reported under a name of its
  // own, apart from the net amounts of the sales rows.
  EXPECT_EQ(report.error().cells(), (std::vector<UnreadableCell>{{3, "control total"}}));
}

TEST(RecogniseColumns, RefusesTotalsThatNothingProves) {
  // A subtotal standing between two groups of details, and no control total.
  auto report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10;EUR", "Sous-total;10;EUR",
                                                "FR2;5;EUR"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::unproven_totals({3}));

  // Totals in two currencies cannot be checked.
  report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;10;EUR", "Sous-total;10;EUR", "FR2;5;USD",
                                           "Total;15;EUR"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::unproven_totals({3}));

  // A row that names a track and reads as a total. A total row that is neither the control
  // total nor after it is listed, not read, so its unreadable amount is no problem; an
  // unreadable sales row is, and problems win over track totals.
  Template tmpl = base_template();
  // Row 3 has an ISRC, yet its store cell reads "Sous-total", so it could be a sale or a total.
  // Guessing wrong would lose money or count it twice; the row is refused instead.
  report = read(tmpl, table_of({"ISRC;Net;Currency;store", "FR1;10;EUR;Spotify", "FR2;5;EUR;Sous-total",
                                "Sous-total;x;EUR"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::track_totals({3}));
  // Row 3 is still a track that reads as a total, but only the unreadable net of row 4 is
  // reported. Without row 4, the next table gets the track_totals error.
  report = read(tmpl, table_of({"ISRC;Net;Currency;store", "FR1;10;EUR;Spotify", "FR2;5;EUR;Sous-total",
                                "FR3;x;EUR;Spotify"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::unreadable_cells({{4, "net amount"}}));
  report = read(tmpl, table_of({"ISRC;Net;Currency;store", "FR1;10;EUR;Spotify", "FR2;5;EUR;Sous-total"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::track_totals({3}));
  EXPECT_EQ(report.error().message(), "1 row(s) name a track and read as totals");
}

TEST(RecogniseColumns, GivesAnEmptyReportForAHeaderAlone) {
  Template tmpl = base_template();
  tmpl.supplementary = true;
  tmpl.amounts.after_distributor_splits = true;
  tmpl.drop_columns = {"Email"};
  // A file without sales is a valid, empty report. The notes expected below come from the
  // template's settings and the header alone; no_country is missing because there are no lines to
  // count.
  ReportTable table = table_of({"ISRC;Net;Currency;Email"});
  table.sheet = "Sales";
  const auto report = read(tmpl, table);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->lines.empty());
  EXPECT_TRUE(report->net_by_currency.empty());
  EXPECT_EQ(report->control_total, std::nullopt);
  EXPECT_EQ(report->sheet, "Sales");
  EXPECT_TRUE(report->supplementary);
  EXPECT_EQ(note_kinds(*report),
            (std::vector{Kind::after_distributor_splits, Kind::dropped_columns, Kind::supplementary}));
  EXPECT_EQ(report->notes[1].count, 1u);
}

TEST(RecogniseColumns, RefusesASumPastTheDecimalsRange) {
  // The first amount is 2^96 - 1, the largest the decimal can hold. Adding 1 overflows with no
  // decimal places left to give up, so the error names row 3, whose amount no longer fits. The USD
  // sum is kept apart and is not affected.
  const auto report = read(base_template(), table_of({"ISRC;Net;Currency", "FR1;79228162514264337593543950335;EUR",
                                                      "FR2;1;EUR", "FR3;1;USD", "FR4;0,5;USD"}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), ReportError::unreadable_cells({{3, "net amount"}}));
}

// Amounts of 27 places, as some distributors write them: every line is kept, and a sum that
// one decimal cannot hold exactly keeps the places that fit, rounded once from the exact sum.
TEST(RecogniseColumns, KeepsEveryLineWhenASumNeedsMoreDigitsThanTheDecimal) {
  std::vector<std::string> rows = {"ISRC;Net;Currency"};
  for (int i = 1; i <= 12; ++i) rows.push_back("FR" + std::to_string(i) + ";7,277035171090836330532140554;EUR");
  rows.push_back("FR13;1,5;USD");
  const auto report = read(base_template(), table_of(rows));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->lines.size(), 13u);
  EXPECT_EQ(report->lines[0].net.to_string(), "7.277035171090836330532140554");
  // 12 × 7.277035171090836330532140554 = 87.324422053090035966385686648 needs 29 digits.
  EXPECT_EQ(report->net_by_currency.at("EUR").to_string(), "87.32442205309003596638568665");
  EXPECT_EQ(report->net_by_currency.at("USD").to_string(), "1.5");
  ASSERT_EQ(note_kinds(*report), (std::vector{Kind::no_country, Kind::sums_rounded}));
  // The count is of currencies whose sum was rounded, not of lines: EUR was, while the 1.5 USD is
  // exact.
  EXPECT_EQ(report->notes[1].count, 1u);
}

// In the fourth case the exact sum ends in ...0355; one place must go, and the tie rounds to the
// even ...036. In the last case, 0.5 plus the tiniest unit is just over half, so the sum goes up
// to ...001. Rounding after each addition would drop the 0.5 first and lose that unit, so the sum
// has to stay exact until the end.
TEST(RecogniseColumns, SumsAtTheEdgeOfTheDecimalsCapacity) {
  const struct {
    std::vector<std::string> nets;
    std::string sum;
    bool rounded;
  } cases[] = {
      // The largest mantissa, at 28 places and at none: exact, no note.
      {{"7,9228162514264337593543950334", "0,0000000000000000000000000001"}, "7.9228162514264337593543950335", false},
      {{"79228162514264337593543950334", "1"}, "79228162514264337593543950335", false},
      // One unit more: 27 places, ties to even.
      {{"7,9228162514264337593543950335", "0,0000000000000000000000000001"}, "7.922816251426433759354395034", true},
      {{"7,9228162514264337593543950335", "0,0000000000000000000000000020"}, "7.922816251426433759354395036", true},
      // Places that stop fitting and fit again: the sum is exact, no note.
      {{"10000000000000000000000000000", "0,1", "-0,1"}, "10000000000000000000000000000", false},
      {{"1000000000000000000000000000", "0,25", "0,25", "0,5"}, "1000000000000000000000000001.0", false},
      // Halves at the last place that fits go to the even digit, up and down.
      {{"10000000000000000000000000000", "0,5"}, "10000000000000000000000000000", true},
      {{"10000000000000000000000000001", "0,5"}, "10000000000000000000000000002", true},
      {{"-10000000000000000000000000001", "-0,5"}, "-10000000000000000000000000002", true},
      {{"10000000000000000000000000000", "0,5", "0,0000000000000000000000000001"}, "10000000000000000000000000001", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows = {"ISRC;Net;Currency"};
    // The amounts become rows with the same ISRC; the line count checked below shows that equal
    // codes are not merged into one line.
    for (const std::string& net : c.nets) rows.push_back("FR1;" + net + ";EUR");
    const auto report = read(base_template(), table_of(rows));
    ASSERT_TRUE(report) << c.sum << ": " << report.error().message();
    EXPECT_EQ(report->lines.size(), c.nets.size()) << c.sum;
    // Compared as text because the number of places matters: 27 zeros with 0.25 + 0.25 + 0.5 must
    // end in "1.0", the one place that still fits. Only a zero was dropped there, so no rounding
    // note is due.
    EXPECT_EQ(report->net_by_currency.at("EUR").to_string(), c.sum);
    const std::vector<Kind> notes = c.rounded ? std::vector{Kind::no_country, Kind::sums_rounded}
                                              : std::vector{Kind::no_country};
    EXPECT_EQ(note_kinds(*report), notes) << c.sum;
  }
}

}  // namespace
}  // namespace tallyhand::reports
