/*
 * Checks the JSON views that help a person map an unknown file, and the functions beneath them.
 * The editor view takes raw file bytes and answers with the tables, columns, samples and a first
 * guess; the preview view takes the same bytes with a set of choices and answers with the lines
 * and totals, or with a problem code. Both run against a workspace database on the shared sample
 * kAzur. The tests of answers_from_choices and column_guesses need no database and pass values in
 * directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "imports/column_samples.hpp"
#include "imports/mapping.hpp"
#include "imports/mapping_editor.hpp"
#include "imports/mapping_preview.hpp"
#include "libs/imports/tests/imports_test_support.hpp"
#include "reports/builtin_template.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using reports::ReportColumn;
using Kind = reports::MappingError::Kind;

// The blank line and the refund's empty e-mail are there on purpose: the first tests row
// numbering, the second an empty cell in a personal column. Changing the rows shifts the counts
// and the total of 1251 below.
constexpr std::string_view kAzur =
    "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type;Buyer email\n"
    "2026-03;FRZ032600001;12,50;EUR;Stream;a@example.com\n"
    "\n"
    "2026-03;FRZ032600002;1,00;EUR;Download;b@example.com\n"
    "2026-03;FRZ032600001;0,99;EUR;Refund;\n";

// Column 4 is both line kind and sales type: "Refund" there turns the sign of a line, while
// "Stream" becomes its channel.
MappingChoices azur_choices() {
  MappingChoices choices;
  choices.distributor = "Disques Azur";
  choices.columns = {{ReportColumn::line_kind, 4}, {ReportColumn::sale_period, 0}, {ReportColumn::isrc, 1},
                     {ReportColumn::sales_type, 4}, {ReportColumn::net, 2}};
  choices.currency = "EUR";
  choices.refunds = {"Refund"};
  choices.decimal = reports::DecimalStyle::comma;
  choices.net_of_distributor_fee = true;
  return choices;
}

class MappingViews : public testing::ImportsDbTest {};

TEST_F(MappingViews, EditorShowsTheFileWithoutPersonalData) {
  // With no table and no header row given, the view picks them itself.
  const json view = mapping_editor_view(db(), bytes(kAzur), reports::builtin_templates(), std::nullopt, std::nullopt)
                        .value();
  EXPECT_EQ(view["table"], 0);
  EXPECT_EQ(view["header_row"], 0);
  // Data rows only: the header and the blank line are not counted.
  EXPECT_EQ(view["rows"], 3);
  EXPECT_EQ(view["personal"], 1);
  EXPECT_EQ(view["currency"], "EUR");
  // The test stores no setting, so this is the answer of a fresh workspace.
  EXPECT_EQ(view["home"], "FR");
  EXPECT_TRUE(view["known"].is_null());
  // Four here against three above, because this count includes the header; the blank line is in
  // neither.
  EXPECT_EQ(view["tables"], (json::array({json{{"index", 0}, {"name", ""}, {"rows", 4}, {"distributor", nullptr}}})));
  ASSERT_EQ(view["columns"].size(), 5u);  // the buyer's e-mail has no sample
  // The three data rows all say 2026-03, and the months and values list it once.
  EXPECT_EQ(view["columns"][0], (json{{"index", 0},
                                      {"name", "Sales Month"},
                                      {"first", "2026-03"},
                                      {"months", {{"year_month", "2026-03"}}},
                                      {"day_month_tie", false},
                                      {"tie_formats", nullptr},
                                      {"values", {"2026-03"}}}));
  EXPECT_EQ(view["date_column"], 0);
  EXPECT_EQ(view["no_money"], false);
  ASSERT_EQ(view["samples"].size(), 3u);
  EXPECT_EQ(view["samples"][1]["row"], 4);  // the blank line still counts
  // The personal cell is emptied but keeps its place, so cell positions still match column
  // numbers.
  EXPECT_EQ(view["samples"][0]["cells"][5], "");
  // The row is shown as its first four cells joined by middle dots, written here as UTF-8 bytes;
  // the sales type and the e-mail do not appear.
  EXPECT_EQ(view["header_rows"][1]["text"], "2026-03 \xC2\xB7 FRZ032600001 \xC2\xB7 12,50 \xC2\xB7 EUR");
  const json guess = view["guess"];
  // The guess matches azur_choices: the currency is given as a value, and no currency column
  // appears among the columns.
  EXPECT_EQ(guess["columns"], (json{{"line_kind", 4}, {"sale_period", 0}, {"isrc", 1}, {"sales_type", 4}, {"net", 2}}));
  EXPECT_EQ(guess["refunds"], json::array({"Refund"}));
  EXPECT_EQ(guess["currency"], "EUR");
  EXPECT_EQ(guess["decimal"], "comma");
  EXPECT_TRUE(guess["sale_month"].is_null());
  EXPECT_EQ(guess["table"], 0);

  // Out-of-range choices are ignored.
  EXPECT_EQ(mapping_editor_view(db(), bytes(kAzur), {}, 1, 99).value()["header_row"], 0);
  // An empty file gives an error, not a view with nothing in it.
  EXPECT_FALSE(mapping_editor_view(db(), bytes(""), {}, std::nullopt, std::nullopt));
}

TEST_F(MappingViews, PreviewShowsTheLinesOrTheProblem) {
  json preview = mapping_preview_view(db(), bytes(kAzur), azur_choices()).value();
  EXPECT_EQ(preview["ok"], true);
  EXPECT_EQ(preview["lines"], 3);
  // In cents, with the refund taken off: 1250 + 100 - 99 = 1251.
  EXPECT_EQ(preview["totals"], (json::array({json{{"currency", "EUR"}, {"net", 1251}}})));
  EXPECT_EQ(preview["total_check"], "not_stated");
  EXPECT_TRUE(preview["file_total"].is_null());
  EXPECT_EQ(preview["personal"], 1);
  EXPECT_EQ(preview["first"][2]["refund"], true);
  // The file writes 0,99 without a sign; the refund word makes it negative.
  EXPECT_EQ(preview["first"][2]["net"], -99);
  EXPECT_EQ(preview["first"][0]["channel"], "streaming");
  // No column is mapped to the quantity, and the line then shows 0.
  EXPECT_EQ(preview["first"][0]["quantity"], 0);
  EXPECT_EQ(preview["first"][0]["month"], "2026-03");
  EXPECT_FALSE(preview.contains("number_example"));

  MappingChoices choices = azur_choices();
  choices.distributor = " ";  // previews under "preview"
  EXPECT_EQ(mapping_preview_view(db(), bytes(kAzur), choices).value()["ok"], true);
  // The amount column's header names EUR, so a different typed currency is reported together with
  // the one found, instead of relabelling the amounts.
  choices.currency = "USD";
  EXPECT_EQ(mapping_preview_view(db(), bytes(kAzur), choices).value(),
            (json{{"ok", false}, {"problem", "mapping_currency_named"}, {"currency", "EUR"}}));
  choices = azur_choices();
  choices.table = 1;
  EXPECT_EQ(mapping_preview_view(db(), bytes(kAzur), choices).value()["problem"], "mapping_no_table");
  choices = azur_choices();
  // The sample has no row 50. Unlike the editor view, which ignores such a choice, the preview
  // reports it.
  choices.header_row = 50;
  EXPECT_EQ(mapping_preview_view(db(), bytes(kAzur), choices).value()["problem"], "mapping_header_elsewhere");
  choices = MappingChoices{};
  choices.distributor = "X";
  choices.currency = "EUR";
  // A month without its leading zero is accepted, so the problem reported below comes from the
  // amount cell.
  choices.sale_month = "2026-3";
  choices.columns = {{ReportColumn::isrc, 0}, {ReportColumn::net, 1}};
  // "abc" stands in row 2, counting the header as row 1, and is the one unreadable cell; the 2 in
  // row 3 reads normally.
  preview = mapping_preview_view(db(), bytes("ISRC;Net\nFR1;abc\nFR2;2\n"), choices).value();
  EXPECT_EQ(preview, (json{{"ok", false}, {"problem", "mapping_unreadable"}, {"count", 1},
                           {"cells", {{{"row", 2}, {"field", "net"}}}}}));
}

TEST(AnswersFromChoices, ChecksTheCurrencyAndTheMonthOnlyWithoutTheirColumns) {
  // An empty `refused` means the choices must be accepted. For the month, "2026-3" passes, while
  // month 13, a bare year and a full date are refused.
  const struct {
    std::optional<std::string> currency;
    std::optional<std::string> sale_month;
    bool currency_column;
    bool month_column;
    std::optional<Kind> refused;
  } cases[] = {
      {" EUR ", "2026-03", false, false, std::nullopt},
      // Longer than a short string: its copy lives on the heap, freed once the answer is read.
      {"EUR" + std::string(40, ' '), "2026-03", false, false, std::nullopt},
      {"eur", "2026-03", false, false, Kind::no_currency},
      {std::nullopt, "2026-03", false, false, Kind::no_currency},
      {"e", "2026-03", true, false, std::nullopt},
      {"EUR", "2026-3", false, false, std::nullopt},
      {"EUR", "+2026-+03", false, false, std::nullopt},
      {"EUR", "2026-13", false, false, Kind::needs_month},
      {"EUR", "2026", false, false, Kind::needs_month},
      {"EUR", "2026-03-01", false, false, Kind::needs_month},
      {"EUR", std::nullopt, false, false, Kind::needs_month},
      {"EUR", "junk", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    MappingChoices choices;
    choices.distributor = " Azur ";
    choices.currency = c.currency;
    choices.sale_month = c.sale_month;
    // Mapped in each case, so that the cases differ in the currency and the month alone.
    choices.columns[ReportColumn::net] = 0;
    // Mapping the column switches off the check of the typed value: that is why "e" passes as a
    // currency here and "junk" passes as a month below.
    if (c.currency_column) choices.columns[ReportColumn::currency] = 1;
    if (c.month_column) choices.columns[ReportColumn::sale_period] = 2;
    const auto answers = answers_from_choices(choices);
    const std::string what = c.currency.value_or("-") + " " + c.sale_month.value_or("-");
    if (c.refused) {
      ASSERT_FALSE(answers) << what;
      // answers is known to hold an error here, because the fatal assertion above would have ended
      // the test otherwise.
      EXPECT_EQ(answers.error().kind(), *c.refused) << what;
      continue;
    }
    ASSERT_TRUE(answers) << what;
    EXPECT_EQ(answers->distributor, "Azur");
    // A typed value is dropped when a column supplies it, so exactly one source remains for the
    // currency, and likewise for the month.
    EXPECT_EQ(answers->currency.has_value(), !c.currency_column) << what;
    if (!c.currency_column) {
      EXPECT_EQ(answers->currency, "EUR") << what;
    }
    EXPECT_EQ(answers->sale_month.has_value(), !c.month_column) << what;
  }
}

TEST(ColumnGuesses, TellsADayMonthTie) {
  // Builds a table of one column, with the header in row 0 and one value per row, and returns
  // whether the day and the month could be swapped.
  const auto tie = [](std::vector<std::string> values) {
    reports::TableRows rows = {{"Date"}};
    for (const std::string& value : values) rows.push_back({value});
    const auto data = data_rows(rows, 0);
    return column_guesses(rows, 0, rows[0], {false}, data).front()["day_month_tie"].get<bool>();
  };
  // 05/05 is the same day whichever part comes first, so there is nothing to ask.
  EXPECT_FALSE(tie({"05/05/2024", "05/05/2024"}));
  // 03/04 is 3 April or 4 March, and nothing else in the column decides.
  EXPECT_TRUE(tie({"05/05/2024", "03/04/2024"}));
  // One clear value settles the column: 13 cannot be a month, so 03/04 is read day first as well.
  EXPECT_FALSE(tie({"03/04/2024", "13/04/2024"}));
  EXPECT_FALSE(tie({}));

  // Two-digit years are asked between the writings that read them.
  const auto pair = [](std::vector<std::string> values) {
    reports::TableRows rows = {{"Date"}};
    for (const std::string& value : values) rows.push_back({value});
    return column_guesses(rows, 0, rows[0], {false}, data_rows(rows, 0)).front()["tie_formats"];
  };
  EXPECT_EQ(pair({"05/06/24 11:45am", "03/04/24 2:00pm"}), json::array({"day_month_short_year", "month_day_short_year"}));
  EXPECT_EQ(pair({"05/06/2024", "03/04/2024"}), json::array({"day_month_year", "month_day_year"}));
  EXPECT_TRUE(pair({"11/24/22 11:45am", "12/2/22 7:56am"}).is_null()) << "24 is no month: nothing to ask";

  reports::TableRows many = {{"Type"}};
  // 25 different values are too many to list and give null. Removing the last row leaves 24, which
  // are all listed, so the limit lies exactly between the two.
  for (int i = 0; i < 25; ++i) many.push_back({"t" + std::to_string(i)});
  EXPECT_TRUE(column_guesses(many, 0, many[0], {false}, data_rows(many, 0)).front()["values"].is_null());
  many.pop_back();
  EXPECT_EQ(column_guesses(many, 0, many[0], {false}, data_rows(many, 0)).front()["values"].size(), 24u);
}

}  // namespace
}  // namespace tallyhand::imports
