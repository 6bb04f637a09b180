/*
 * Pins when a mapped report table is accepted, which MappingError code it gets when it is not, and
 * how a currency is found in free text. The fixture builds a Template and MappingAnswers for one
 * five-column layout, and run hands both, with a table, to recognise_with_template. The tests then
 * vary the table, the template or the answers and check the lines or the error. Order matters in
 * one place: the control total is compared before a table without lines is refused.
 */
#include "reports/recognise.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "libs/reports/tests/helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::table_of;

// A code or symbol counts when no letter touches it, and case does not matter. Digits and
// punctuation may touch, so "2EUR3" and "NET-EUR" give EUR, while the accented letter in "ÉEUR"
// blocks it as a plain one would. The same currency said twice is still one ("EUR EUR"); two
// different ones give nothing rather than the first.
TEST(CurrencyInText, NamesTheOneCurrencyWrittenApartFromLetters) {
  const struct {
    std::string_view text;
    std::optional<std::string> currency;
  } cases[] = {
      {"Net (EUR)", "EUR"},          {"Montant net €", "EUR"},    {"Revenue USD / US$", "USD"},
      {"Net EUR/GBP", std::nullopt}, {"EURO net", std::nullopt},  {"Net revenue", std::nullopt},
      {"EURONET", std::nullopt},     {"NET-EUR", "EUR"},          {"net eur", "EUR"},
      {"Net revenue (EUR)", "EUR"},  {"Net EUR / USD", std::nullopt}, {"£12", "GBP"},
      {"$US", "USD"},                {"ÉEUR", std::nullopt},      {"EUR EUR", "EUR"},
      {"2EUR3", "EUR"},              {"", std::nullopt},          {"Total CHF", "CHF"},
  };
  for (const auto& c : cases) EXPECT_EQ(currency_in_text(c.text), c.currency) << c.text;
}

ReadingAnswers sale_month_answer() {
  ReadingAnswers answers;
  answers.sale_month = base::YearMonthParts{2026, 3};
  return answers;
}

// A table of the label's answers: ISRC, title, net, currency, month in that order.
class RecogniseWithTemplate : public ::testing::Test {
 protected:
  // Zero-based positions in the header "ISRC;Title;Net;Currency;Month"; a test that reorders that
  // header must change them and answers_for with it.
  static constexpr std::size_t kNet = 2, kCurrency = 3;

  // A template that finds every column of `header` (cells in this order) and a control total
  // labelled "Total".
  Template template_for(std::string_view net_header, std::string_view currency_header = "Currency") {
    Template tmpl;
    tmpl.id = "label-made";
    tmpl.version = 1;
    tmpl.distributor = "Disques Lune";
    tmpl.columns[ReportColumn::isrc] = {"ISRC"};
    tmpl.columns[ReportColumn::track_title] = {"Title"};
    tmpl.columns[ReportColumn::net] = {std::string(net_header)};
    tmpl.columns[ReportColumn::currency] = {std::string(currency_header)};
    tmpl.columns[ReportColumn::sale_period] = {"Month"};
    tmpl.required = {ReportColumn::isrc, ReportColumn::net};
    tmpl.control_total = ControlTotal{"Total"};
    return tmpl;
  }

  // `header_row` counts from 0. With `currency_column` false the answers leave the currency out
  // although the template still lists that column, which switches off the agreement check with the
  // net header.
  MappingAnswers answers_for(std::size_t header_row, bool currency_column = true) {
    MappingAnswers answers;
    answers.distributor = "Disques Lune";
    answers.header_row = header_row;
    answers.columns = {{ReportColumn::isrc, 0}, {ReportColumn::track_title, 1}, {ReportColumn::net, kNet},
                       {ReportColumn::sale_period, 4}};
    if (currency_column) answers.columns[ReportColumn::currency] = kCurrency;
    return answers;
  }

  std::expected<ParsedReport, MappingError> run(const Template& tmpl, const ReportTable& table,
                                                const MappingAnswers& answers, ReadingAnswers file = {}) {
    return recognise_with_template(answers, tmpl, table, file);
  }
};

TEST_F(RecogniseWithTemplate, TheHeaderMustBeTheRowTheLabelChose) {
  const Template tmpl = template_for("Net");
  // Three lines stand above the header, which puts it at index 3. Choosing 2 is refused even
  // though the real header is just one row further down.
  const ReportTable table =
      table_of({"Sales", "March", "Detail", "ISRC;Title;Net;Currency;Month", "FR1;Tide;1,00;EUR;2026-03"});
  const auto chose_two = run(tmpl, table, answers_for(2));
  ASSERT_FALSE(chose_two);
  EXPECT_EQ(chose_two.error().code(), "mapping_header_elsewhere");
  EXPECT_TRUE(run(tmpl, table, answers_for(3)));

  // The required net column is missing, so no row passes as the header; that gives the same kind
  // as a header in another row.
  const auto nowhere = run(tmpl, table_of({"ISRC;Title", "FR1;Tide"}), answers_for(0));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), MappingError::Kind::header_elsewhere);
}

TEST_F(RecogniseWithTemplate, ACurrencyInTheNetHeaderMustAgreeWithTheCurrencyColumn) {
  const Template tmpl = template_for("Net revenue (EUR)");
  // The blank row yields no line and no disagreement, and " eur " agrees with EUR after trimming
  // and ignoring case, so three data rows give two lines.
  const ReportTable agreeing = table_of({
      "ISRC;Title;Net revenue (EUR);Currency;Month",
      "FR1;Tide;1,00;EUR;2026-03",
      " ; ;;",
      "FR2;Dune;2,00; eur ;2026-03",
  });
  const auto passed = run(tmpl, agreeing, answers_for(0));
  ASSERT_TRUE(passed) << passed.error().code();
  EXPECT_EQ(passed->lines.size(), 2u);

  // A repeated header, a blank currency cell and a short row pass the agreement; column
  // recognition then refuses the cells it cannot read.
  const ReportTable passed_over = table_of({
      "ISRC;Title;Net revenue (EUR);Currency;Month",
      "FR1;Tide;1,00;EUR;2026-03",
      "ISRC;Title;Net revenue (EUR);CURRENCY;Month",
      "FR3;Reef;3,00; ;2026-03",
      "FR4;Cove;4,00",
  });
  const auto unreadable = run(tmpl, passed_over, answers_for(0));
  ASSERT_FALSE(unreadable);
  // This code, and not mapping_currency_named, shows that the agreement check let these rows
  // through.
  EXPECT_EQ(unreadable.error().code(), "mapping_unreadable");

  const ReportTable disagreeing = table_of({
      "ISRC;Title;Net revenue (EUR);Currency;Month",
      "FR1;Tide;1,00;EUR;2026-03",
      "FR2;Dune;2,00;USD;2026-03",
  });
  const auto refused = run(tmpl, disagreeing, answers_for(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "mapping_currency_named");
  EXPECT_EQ(refused.error().currency(), "EUR");

  // Without a currency column chosen there is nothing to agree with.
  EXPECT_TRUE(run(tmpl, disagreeing, answers_for(0, false)));
  // Two currencies in the header name none.
  EXPECT_TRUE(run(template_for("Net EUR / USD"), table_of({"ISRC;Title;Net EUR / USD;Currency;Month",
                                                           "FR2;Dune;2,00;USD;2026-03"}),
                  answers_for(0)));
}

TEST_F(RecogniseWithTemplate, TheControlTotalMustGoThrough) {
  const Template tmpl = template_for("Net");
  const std::initializer_list<std::string_view> two_currencies = {
      "ISRC;Title;Net;Currency;Month", "FR1;Tide;1,00;EUR;2026-03", "FR2;Dune;2,00;GBP;2026-03"};
  ReportTable with_total = table_of(two_currencies);
  // 3,00 is the plain sum of 1,00 and 2,00, so the figures would tally; the refusal comes from
  // adding EUR to GBP. Without a total row the same two lines go through.
  with_total.rows.push_back({"Total", "", "3,00", "", ""});
  const auto several = run(tmpl, with_total, answers_for(0));
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().code(), "mapping_several_currencies");
  const auto without_total = run(tmpl, table_of(two_currencies), answers_for(0));
  ASSERT_TRUE(without_total) << without_total.error().code();
  EXPECT_EQ(without_total->lines.size(), 2u);

  ReportTable differing = table_of({"ISRC;Title;Net;Currency;Month", "FR1;Tide;1,00;EUR;2026-03"});
  differing.rows.push_back({"Total", "", "1,50", "", ""});
  // The lines add up to 1.00 against a stated 1.50, and the error carries both amounts and their
  // currency.
  const auto differs = run(tmpl, differing, answers_for(0));
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().code(), "mapping_total_differs");
  EXPECT_EQ(differs.error().currency(), "EUR");
  EXPECT_EQ(differs.error().sum()->to_string(), "1.00");
  EXPECT_EQ(differs.error().control_total()->to_string(), "1.50");
}

TEST_F(RecogniseWithTemplate, ATableWithoutLinesIsRefusedAfterItsTotal) {
  const Template tmpl = template_for("Net");
  const auto empty = run(tmpl, table_of({"ISRC;Title;Net;Currency;Month", ";;;;"}), answers_for(0));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "mapping_no_lines");

  // With a total of 5,00 and no lines the difference is reported, not mapping_no_lines. No line
  // supplies a currency, which leaves it empty, and the sum stays a bare 0.
  ReportTable total_only = table_of({"ISRC;Title;Net;Currency;Month"});
  total_only.rows.push_back({"Total", "", "5,00", "", ""});
  const auto differs = run(tmpl, total_only, answers_for(0));
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().code(), "mapping_total_differs");
  EXPECT_FALSE(differs.error().currency());
  EXPECT_EQ(differs.error().sum()->to_string(), "0");
}

TEST_F(RecogniseWithTemplate, ColumnRecognitionFailuresBecomeMappingCodes) {
  const ReportTable table = table_of({"ISRC;Title;Net;Currency;Month", "FR1;Tide;1,00;EUR;2026-03"});

  Template asks_month = template_for("Net");
  // Source::ask() wins over the Month column: the cell holds 2026-03, yet the reading still needs
  // the answer.
  asks_month.sale_period = Source::ask();
  EXPECT_EQ(run(asks_month, table, answers_for(0)).error().code(), "mapping_needs_month");
  EXPECT_TRUE(run(asks_month, table, answers_for(0), sale_month_answer()));

  Template asks_currency = template_for("Net");
  asks_currency.currency = Source::ask();
  EXPECT_EQ(run(asks_currency, table, answers_for(0)).error().code(), "mapping_no_currency");

  Template bad_fixed = template_for("Net");
  bad_fixed.currency = Source::fixed("euro");
  EXPECT_EQ(run(bad_fixed, table, answers_for(0)).error().code(), "mapping_no_currency");

  const auto unreadable =
      run(template_for("Net"), table_of({"ISRC;Title;Net;Currency;Month", "FR1;Tide;abc;EUR;2026-03"}), answers_for(0));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "mapping_unreadable");
  ASSERT_EQ(unreadable.error().cells().size(), 1u);
  // Cell rows count from 1 with the header as row 1, so the first data line is 2; `header_row` in
  // the answers counts from 0.
  EXPECT_EQ(unreadable.error().cells()[0].row, 2u);
}

// The code is the kind's name after "mapping_". of() takes a kind alone, rows() also the row
// numbers the error carries.
TEST(MappingError, CodesFollowTheKinds) {
  using Kind = MappingError::Kind;
  EXPECT_EQ(MappingError::of(Kind::no_distributor).code(), "mapping_no_distributor");
  EXPECT_EQ(MappingError::of(Kind::no_table).code(), "mapping_no_table");
  EXPECT_EQ(MappingError::rows(Kind::lines_after_total, {7}).code(), "mapping_lines_after_total");
  EXPECT_EQ(MappingError::rows(Kind::track_totals, {7}).row_numbers(), std::vector<std::uint32_t>{7});
}

}  // namespace
}  // namespace tallyhand::reports
