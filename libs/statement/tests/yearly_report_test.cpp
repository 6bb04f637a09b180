// The yearly report's figures as JSON, its document record and its PDF, typeset in the
// long-lived typesetter with the yearly template.
#include "statement/yearly_report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "periods/tests/periods_test_support.hpp"
#include "statement/format.hpp"
#include "statement/tests/pdf_tools.hpp"

namespace tallyhand::statement {
namespace {

using nlohmann::json;

// Follows the yearly figures through their three forms: the JSON answer in whole cents, the
// document record of finished text, and the PDF. Most tests take the sample figures, change the
// few fields they are about and build one or more of these forms, often in both English and
// French. What they guard above all is that the forms agree, with each amount rounded to the cent
// in the same way. Only the PDF tests need a database, which holds the label's name and address.
base::Decimal dec(std::string_view text) { return base::Decimal::parse(text).value(); }

// The amounts sit on half cents on purpose, so that the rounding rule shows. The second deadline
// has no account and only a month for a date, and the fields not set here keep their defaults.
// Each call returns a fresh value that a test can change freely.
YearlyFigures sample_figures() {
  YearlyFigures figures;
  figures.year = 2024;
  figures.currency = "EUR";
  figures.money_in = dec("12345.67");
  figures.earned = dec("1234.565");
  figures.recouped = dec("1234.575");
  figures.paid = dec("-0.005");
  figures.statements = 1234;
  figures.artists = 2;
  figures.top = {{"acc-1", "Ana Lune", dec("1000"), dec("800.5")}, {"acc-2", "Bo", dec("234.565"), dec("0")}};
  figures.expiring = {{"Option", "acc-1", "Ana Lune", "2026-04-01"}, {"custom", std::nullopt, std::nullopt, "2026-04"}};
  return figures;
}

// Keeps the order of the rows, which the tests rely on when they pick a label by its position.
std::vector<std::string> labels_of(const json& doc) {
  std::vector<std::string> labels;
  for (const json& row : doc.at("figures")) labels.push_back(row.at("label"));
  return labels;
}

TEST(YearlyReport, FiguresJsonGivesCentsRoundedHalfToEven) {
  const json report = yearly_figures_json(sample_figures());
  // Halves go to the even cent: 1234.565 becomes 123456 while 1234.575 becomes 123458. Rounding
  // halves up would give 123457 for the first. In the same way -0.005 becomes 0 and not -1.
  EXPECT_EQ(report.at("earned"), 123456);
  EXPECT_EQ(report.at("recouped"), 123458);
  EXPECT_EQ(report.at("paid"), 0);
  EXPECT_EQ(report.at("moneyIn"), 1234567);
  EXPECT_EQ(report.at("statements"), 1234);
  EXPECT_EQ(report.at("unreadable"), 0);
  EXPECT_EQ(report.at("top")[1], (json{{"account", "acc-2"}, {"name", "Bo"}, {"earned", 23456}, {"paid", 0}}));
  // A deadline without an account keeps its keys with null values, so a reader of the JSON finds
  // the same shape in each entry.
  EXPECT_EQ(report.at("expiring")[1],
            (json{{"account", nullptr}, {"name", nullptr}, {"what", "custom"}, {"date", "2026-04"}}));
}

TEST(YearlyReport, DocumentRecordIsFinishedTextInTheLanguage) {
  YearlyFigures figures = sample_figures();
  const json english = build_yearly_doc({"Disques Pemdry", {"12 rue des Lilas"}, figures, {2025, 6, 30}, true});
  EXPECT_EQ(english.at("title"), "Year report 2024 \u00B7 Disques Pemdry");
  EXPECT_EQ(english.at("made"), "Made on June 30, 2025");
  EXPECT_EQ(english.at("made_ymd"), json::array({2025, 6, 30}));
  // Six rows are the base set; the rows about foreign and unreadable reports come only when their
  // counts are above zero.
  EXPECT_EQ(labels_of(english).size(), 6u);
  // A count is printed without a thousands separator, unlike an amount of money.
  EXPECT_EQ(english.at("figures")[4].at("value"), "1234");
  // The null name of the JSON becomes an empty text here, as the record holds only what is to be
  // printed.
  EXPECT_EQ(english.at("expiring")[1], (json{{"artist", ""}, {"what", "custom"}, {"date", "2026-04"}}));
  EXPECT_EQ(english.at("lang"), "en");

  // Two counts above zero add two rows at the end, foreign reports at index 6 and unreadable
  // statements at index 7, so the six before them keep their places.
  figures.foreign_reports = 2;
  figures.unreadable = 1;
  const json french = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, false});
  const std::vector<std::string> labels = labels_of(french);
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels[6], "Rapports dans d'autres devises, non additionnés");
  EXPECT_EQ(french.at("figures")[6].at("value"), "2");
  EXPECT_EQ(labels[7], "Relevés dont les chiffres n'ont pu être lus, non additionnés");
  EXPECT_EQ(french.at("columns"), (json{{"artist", "Artiste"}, {"earned", "Gagné"}, {"paid", "Rendu payable"}}));
  // What the statements made payable is not what was paid out.
  EXPECT_EQ(labels[3], "Rendu payable par les relevés émis");
  EXPECT_EQ(labels_of(english)[3], "Made payable by the statements issued");
  // With no receipts in other currencies there is nothing to break down, and the key is still
  // there with an empty list.
  EXPECT_EQ(english.at("money_in_parts"), json::array());
  EXPECT_EQ(french.at("top")[0].at("paid"), "800,50\u00A0€");
  // French writes the first of a month as "1er", other days as plain numbers.
  EXPECT_EQ(french.at("expiring")[0].at("date"), "1er avril 2026");
  EXPECT_EQ(french.at("heading"), "Bilan 2024");
}

TEST(YearlyReport, TheDocumentShowsTheAmountsOfTheAnswer) {
  YearlyFigures figures = sample_figures();
  // Beyond the cents of 64 bits (the yearly figures refuse such a sum): never a figure in one and
  // another in the other.
  figures.money_in = dec("184467440737095516.14");
  const json report = yearly_figures_json(figures);
  const json doc = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true});
  // Pairs each row of the document with its key in the JSON; the row numbers follow the order in
  // which the record lists its figures.
  for (const auto& [row, key] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "moneyIn"}, {1, "earned"}, {2, "recouped"}, {3, "paid"}}) {
    SCOPED_TRACE(key);
    const std::int64_t cents = report.at(key).get<std::int64_t>();
    // The expected text is made from the JSON's cents, so a document that rounded the exact amount
    // by another rule would differ here.
    EXPECT_EQ(doc.at("figures")[row].at("value"), format_money(base::Decimal::from_cents(cents), "EUR", true));
  }
  EXPECT_EQ(doc.at("figures")[0].at("value"), "\u20AC0.00");
  EXPECT_EQ(doc.at("figures")[2].at("value"), "\u20AC1,234.58");
  EXPECT_EQ(doc.at("top")[1].at("earned"), "\u20AC234.56");
}

// Receipts in other currencies: converted at the rates entered, their parts shown under the net
// receipts and adding up to them to the cent; what no rate converted is shown in its currency.
TEST(YearlyReport, ReceiptsInOtherCurrenciesShowTheirParts) {
  YearlyFigures figures = sample_figures();
  figures.money_in = dec("895.295");  // 710.295 in euros, 185.00 converted
  // The values are the currency, the amount that was converted, what it came to in euros, the
  // rates used and the amount left without a rate. Pounds have only the last, and francs have two
  // rates.
  figures.foreign = {{"GBP", dec("0"), dec("0"), {}, dec("12.5")},
                     {"USD", dec("205.55"), dec("185.00"), {dec("0.9")}, dec("0")},
                     {"CHF", dec("10"), dec("10.40"), {dec("1.02"), dec("1.06")}, dec("0")}};
  figures.foreign_reports = 1;
  const json report = yearly_figures_json(figures);
  // 895.295 is a half cent and goes to the even side, 895.30.
  EXPECT_EQ(report.at("moneyIn"), 89530);
  EXPECT_EQ(report.at("foreign")[1], json::parse(R"({"currency":"USD","convertedFrom":20555,"converted":18500,
                                                      "rates":["0.9"],"unconverted":0})"));
  const json french = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, false});
  EXPECT_EQ(french.at("figures")[0].at("value"), "895,30\u00A0€");
  // The euro line is what remains of the total once the converted sums are taken off: 895.295 -
  // 185.00 - 10.40 = 699.895, printed as 699.90. The three euro amounts then add up to 895.30, so
  // no closing remark is needed. The pounds are not part of the sum. In the raw string the
  // no-break spaces stay as escapes, which the JSON parser decodes.
  EXPECT_EQ(french.at("money_in_parts"), json::parse(R"([
      "Reçu en EUR\u00A0: 699,90\u00A0€",
      "Reçu en GBP pour des mois sans taux saisi, non additionné\u00A0: 12,50\u00A0£",
      "Reçu en USD\u00A0: 205,55\u00A0$ au taux 1\u00A0USD = 0,90\u00A0€, soit 185,00\u00A0€",
      "Reçu en CHF\u00A0: 10,00\u00A0CHF aux taux saisis pour chaque mois (1\u00A0CHF = 1,02\u00A0€, 1\u00A0CHF = 1,06\u00A0€), soit 10,40\u00A0€"])"));
  const json english = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true});
  EXPECT_EQ(english.at("money_in_parts")[2], "Received in USD: $205.55 at 1\u00A0USD = €0.90, making €185.00");
}

// Parts that, each rounded, do not add up to the total rounded once: the total stays the
// rounded exact sum and a last line says why the lines make a cent more or less.
TEST(YearlyReport, PartsThatDoNotAddUpToTheTotalSaySo) {
  YearlyFigures figures = sample_figures();
  // The euro part is 316.9947 - 107.5749 - 208.9749 = 0.4449. Rounded one by one the parts are
  // 0.44, 107.57 and 208.97, which make 316.98, while the exact total rounds to 316.99.
  figures.money_in = dec("316.9947");
  figures.foreign = {{"GBP", dec("215.1498"), dec("107.5749"), {dec("0.5")}, dec("0")},
                     {"USD", dec("417.9498"), dec("208.9749"), {dec("0.5")}, dec("0")}};
  const json report = yearly_figures_json(figures);
  EXPECT_EQ(report.at("moneyIn"), 31699);
  EXPECT_EQ(report.at("moneyInOwn"), 44);
  const json french = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, false});
  EXPECT_EQ(french.at("figures")[0].at("value"), "316,99\u00A0€");
  // Three lines for the currencies and one for the remark; fatal because the fourth is read by
  // index below.
  ASSERT_EQ(french.at("money_in_parts").size(), 4u);
  EXPECT_EQ(french.at("money_in_parts")[0], "Reçu en EUR\u00A0: 0,44\u00A0€");
  EXPECT_EQ(french.at("money_in_parts")[3],
            "Chaque montant ci-dessus est arrondi au centime\u00A0: ces lignes font 316,98\u00A0€, alors que le total, "
            "arrondi une seule fois sur les montants exacts, est de 316,99\u00A0€.");
  const json english = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true});
  EXPECT_EQ(english.at("money_in_parts")[3],
            "Each amount above is rounded to the cent: these lines make €316.98, while the total, rounded once from "
            "the exact amounts, is €316.99.");
}

// A top earner whose earned and made payable differ is followed by what can come between them;
// one where they agree to the cent is not.
TEST(YearlyReport, EarnedAndPayableThatDifferSayWhatCameBetween) {
  YearlyFigures figures = sample_figures();
  // 1.8833 rounds to 1.88, a cent away from 1.87, so the note is due.
  figures.top = {{"acc-1", "Ana Lune", dec("1.8833"), dec("1.87")}};
  const json french = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, false});
  EXPECT_EQ(french.at("top_note"),
            "Entre gagné et rendu payable\u00A0: ce que les relevés ont récupéré sur les avances et les coûts, et les "
            "fractions de centime qu’un relevé arrondit sans les reporter.");
  const json english = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true});
  EXPECT_EQ(english.at("top_note"),
            "Between earned and made payable: what the statements recouped from advances and costs, and the fractions "
            "of a cent a statement rounds away without carrying them.");
  // 1.8733 also rounds to 1.87. The exact amounts still differ, but the comparison is made on the
  // printed cents, and without a note the key is absent rather than empty.
  figures.top = {{"acc-1", "Ana Lune", dec("1.8733"), dec("1.87")}};
  EXPECT_FALSE(build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true}).contains("top_note"));
}

// Only other currencies came in: no line says nothing came in in the report's own currency.
TEST(YearlyReport, NoLineOfZeroForTheOwnCurrencyWhenOnlyOthersCameIn) {
  YearlyFigures figures = sample_figures();
  // The total equals the converted dollars, so the euro part is exactly zero and its line is left
  // out. The dollars therefore stand at index 1 here, not 2.
  figures.money_in = dec("185.00");
  figures.foreign = {{"GBP", dec("0"), dec("0"), {}, dec("12.5")},
                     {"USD", dec("205.55"), dec("185.00"), {dec("0.9")}, dec("0")}};
  const json french = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, false});
  EXPECT_EQ(french.at("money_in_parts"), json::parse(R"([
      "Reçu en GBP pour des mois sans taux saisi, non additionné\u00A0: 12,50\u00A0£",
      "Reçu en USD\u00A0: 205,55\u00A0$ au taux 1\u00A0USD = 0,90\u00A0€, soit 185,00\u00A0€"])"));
  const json english = build_yearly_doc({"Disques Pemdry", {}, figures, {2025, 6, 30}, true});
  ASSERT_EQ(english.at("money_in_parts").size(), 2u);
  EXPECT_EQ(english.at("money_in_parts")[1], "Received in USD: $205.55 at 1\u00A0USD = €0.90, making €185.00");
}

TEST(YearlyReport, MadeDateFallsBackPartByPart) {
  // The text is cut at each hyphen, and a part that cannot be read falls back by itself: the year
  // to the one given, the month and the day to 1. So "-5-1-2" has an empty year, month 5 and day
  // 1, with the fourth part ignored. Month 300 becomes 1, and "30T10" is no number, so the day
  // becomes 1. The parts are not checked against the calendar, which is why 30 February comes
  // through.
  const std::vector<std::pair<std::string, DocDate>> cases{
      {"2025-06-30", {2025, 6, 30}}, {"2026", {2026, 1, 1}},          {"", {2024, 1, 1}},
      {"x", {2024, 1, 1}},           {"2025-06", {2025, 6, 1}},        {"+2025-+6-07", {2025, 6, 7}},
      {"-5-1-2", {2024, 5, 1}},      {"2025-300-1", {2025, 1, 1}},     {"2025-06-30T10", {2025, 6, 1}},
      {"2025-02-30-9", {2025, 2, 30}},
  };
  for (const auto& [today, made] : cases) EXPECT_EQ(made_date(today, 2024), made) << today;
}

class YearlyPdfTest : public periods::testing::PeriodsDbTest {
 protected:
  void SetUp() override {
    PeriodsDbTest::SetUp();
    // The report takes the label's name and address from these settings, not from the figures.
    put("setting", "label.name", "value", {{"v", "Disques Pemdry"}});
    put("setting", "label.address", "value", {{"v", {"12 rue des Lilas", "75011 Paris"}}});
  }

  // On failure the message is recorded and an empty report returned, so the test goes on and its
  // later checks fail as well.
  RenderedYearly render(const YearlyFigures& figures, bool english, DocDate made = {2025, 6, 30}) {
    auto rendered = render_yearly_report(db(), figures, english, made);
    EXPECT_TRUE(rendered.has_value()) << (rendered ? "" : rendered.error().message());
    return rendered ? std::move(*rendered) : RenderedYearly{};
  }
};

TEST_F(YearlyPdfTest, TheSameFiguresGiveTheSameFileInEitherLanguage) {
  ASSERT_TRUE(testing::have_program("pdftotext")) << "pdftotext is missing: run scripts/setup";
  YearlyFigures figures = sample_figures();
  // Makes the row about unreadable statements appear, which the page text is searched for below.
  figures.unreadable = 1;
  const RenderedYearly english = render(figures, true);
  EXPECT_EQ(english.file_name, "Year report 2024.pdf");
  EXPECT_EQ(render(figures, true).pdf, english.pdf);
  const RenderedYearly french = render(figures, false);
  EXPECT_EQ(french.file_name, "Bilan 2024.pdf");

  const std::filesystem::path path = dir_ / "year.pdf";
  testing::write_bytes(path, english.pdf);
  const std::string page = testing::page_text(path, 1);
  for (const char* text : {"Year report 2024", "Made on June 30, 2025", "Statements whose figures could not be read",
                           "Ana Lune", "€1,000.00", "12 rue des Lilas", "April 1, 2026"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  }
  const std::vector<std::string> fonts = testing::pdf_font_names(path);
  ASSERT_FALSE(fonts.empty());
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;

  // The identifier comes from the figures alone: English and French share it, a changed figure
  // changes it.
  const auto trailer_id = [](const std::vector<std::uint8_t>& pdf) {
    const std::string text(pdf.begin(), pdf.end());
    const auto at = text.rfind("/ID [");
    return at == std::string::npos ? std::string() : text.substr(at, 60);
  };
  EXPECT_EQ(trailer_id(english.pdf), trailer_id(french.pdf));
  // One changed amount is enough to give the report another identifier.
  figures.paid = dec("1");
  EXPECT_NE(trailer_id(render(figures, true).pdf), trailer_id(english.pdf));
}

TEST_F(YearlyPdfTest, AnEmptyYearAndADayTheCalendarLacks) {
  // Only the year and the currency are set, so the lists are empty and the page must say so in a
  // sentence for each.
  YearlyFigures empty;
  empty.year = 2025;
  empty.currency = "EUR";
  const RenderedYearly rendered = render(empty, true);
  const std::filesystem::path path = dir_ / "empty.pdf";
  testing::write_bytes(path, rendered.pdf);
  const std::string page = testing::page_text(path, 1);
  EXPECT_NE(page.find("No statement issued this year."), std::string::npos) << page;
  EXPECT_NE(page.find("No contract deadline in the next twelve months."), std::string::npos) << page;

  // Called directly, since render would count the refusal as a failure. This is where a day such
  // as 30 February, which made_date lets through, is turned away.
  auto refused = render_yearly_report(db(), empty, true, {2025, 2, 30});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the issue date is not a real date");
}

}  // namespace
}  // namespace tallyhand::statement
