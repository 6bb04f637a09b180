/*
 * Exercises the path from a distributor's unknown spreadsheet to a reusable reading template. A
 * table goes through suggest_mapping, the suggestion becomes MappingAnswers, template_from_mapping
 * turns those into a template or a MappingError, and recognise_with_template reads the same table
 * back into lines. Some tests skip the suggestion and write the answers by hand, so that one rule
 * can be seen alone. The answers hold column indexes while the template holds header texts, which
 * is why the table is passed again when the template is built. The last test covers
 * distinct_column_values, which lists the values of one column up to a limit.
 */
#include "reports/mapping_template.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/mapping_suggestion.hpp"
#include "reports/template_store.hpp"

namespace tallyhand::reports {
namespace {

using Kind = MappingError::Kind;
using Rows = std::vector<std::vector<std::string>>;

ReportTable table_of(const Rows& rows) { return ReportTable(rows, std::nullopt, std::nullopt); }

// A distributor's file in no known layout: a decimal comma, the currency in the net header and
// refunds among the sales types.
const Rows kAzur = {
    {"Sales Month", "ISRC", "Net Revenue (EUR)", "Currency", "Sales Type"},
    {"2026-03", "FRZ032600001", "12,50", "EUR", "Stream"},
    {"2026-03", "FRZ032600002", "1,00", "EUR", "Download"},
    {"2026-03", "FRZ032600001", "0,99", "EUR", "Refund"},
};

// Stands for a user who accepts the whole suggestion and adds only a distributor name and perhaps
// a currency. Both come in as parameters because the suggestion can leave the distributor empty,
// as it does for the Azur file. The sale month, territory and sale type stay unset, so a test that
// needs them must set them itself.
MappingAnswers answers_of(const MappingSuggestion& suggestion, std::string distributor,
                          std::optional<std::string> currency) {
  MappingAnswers answers;
  answers.distributor = std::move(distributor);
  answers.refunds = suggestion.refunds;
  answers.currency = std::move(currency);
  answers.header_row = suggestion.header_row;
  answers.columns = suggestion.columns;
  answers.net_of_distributor_fee = suggestion.net_of_distributor_fee;
  answers.after_distributor_splits = suggestion.after_distributor_splits;
  answers.decimal = suggestion.decimal();
  answers.date_format = suggestion.date_format;
  return answers;
}

TEST(TemplateFromMapping, TeachesTheAzurFileFromItsSuggestion) {
  const ReportTable table = table_of(kAzur);
  const MappingSuggestion suggestion = suggest_mapping(table.rows, 0, "FR");
  // Column 4 carries two roles: "Sales Type" gives both the channel of a sale and, through the
  // line kind, whether the row is a refund. The "Currency" column gets no role here, since the
  // currency is already taken from the net header.
  EXPECT_EQ(suggestion.columns, (RoleMap{{ReportColumn::line_kind, 4},
                                         {ReportColumn::sale_period, 0},
                                         {ReportColumn::isrc, 1},
                                         {ReportColumn::sales_type, 4},
                                         {ReportColumn::net, 2}}));
  EXPECT_EQ(suggestion.refunds, std::vector<std::string>{"Refund"});
  EXPECT_EQ(suggestion.currency, "EUR");
  EXPECT_TRUE(suggestion.decimal_comma);
  EXPECT_EQ(suggestion.date_format, DateFormat::year_month);
  EXPECT_TRUE(suggestion.distributor.empty());

  // The spaces around the name are deliberate: the template must hold the trimmed "Disques Azur".
  // Passing "EUR" agrees with the currency in the net header; a different code would be refused.
  const MappingAnswers answers = answers_of(suggestion, "  Disques Azur ", "EUR");
  auto tmpl = template_from_mapping(answers, kLabelMadeTemplateId, table);
  ASSERT_TRUE(tmpl) << tmpl.error().code();
  EXPECT_EQ(tmpl->id, "label-made");
  EXPECT_EQ(tmpl->distributor, "Disques Azur");
  EXPECT_EQ(tmpl->currency, Source::fixed("EUR"));
  EXPECT_EQ(tmpl->sale_period, Source::column());
  EXPECT_EQ(tmpl->decimal, DecimalStyle::comma);
  // With the currency fixed for the whole file, the template must not ask for a currency column as
  // well.
  EXPECT_FALSE(tmpl->columns.contains(ReportColumn::currency));
  EXPECT_EQ(tmpl->columns.at(ReportColumn::line_kind), std::vector<std::string>{"Sales Type"});
  // Each of the five mapped roles becomes required.
  EXPECT_EQ(tmpl->required, (std::vector{ReportColumn::line_kind, ReportColumn::sale_period, ReportColumn::isrc,
                                         ReportColumn::sales_type, ReportColumn::net}));
  // The kinds come from the values found in the column: "Refund" is in the refunds answer and
  // becomes a return, the two others become sales.
  EXPECT_EQ(tmpl->row_kinds.values, (std::map<std::string, LineKind>{
                                        {"Download", LineKind::sale}, {"Refund", LineKind::return_},
                                        {"Stream", LineKind::sale}}));
  EXPECT_TRUE(tmpl->row_kinds.negate_returns);
  EXPECT_EQ(tmpl->header, kAzur[0]);
  EXPECT_FALSE(tmpl->control_total);

  // The finished template is run over the table it was built from, which shows that the header
  // texts, the decimal comma and the row kinds work together and not just one by one.
  auto report = recognise_with_template(answers, *tmpl, table, ReadingAnswers{});
  ASSERT_TRUE(report) << report.error().code();
  ASSERT_EQ(report->lines.size(), 3u);
  EXPECT_EQ(report->lines[0].net.to_string(), "12.50");
  EXPECT_EQ(report->lines[0].channel, terms::Channel::streaming);
  EXPECT_EQ(report->lines[1].channel, terms::Channel::download);
  EXPECT_EQ(report->lines[2].kind, LineKind::return_);
  // The file writes the refund as a positive "0,99". The minus comes from negate_returns, so a
  // refund lowers the total instead of raising it.
  EXPECT_EQ(report->lines[2].net.to_string(), "-0.99");

  // The same answers give the same bytes to hash.
  auto again = template_from_mapping(answers, kLabelMadeTemplateId, table);
  ASSERT_TRUE(again);
  EXPECT_EQ(template_json_text(*tmpl), template_json_text(*again));
}

// A file without a country or a type-of-sale column, given one country and one channel for all
// its lines: the template keeps them, its lines carry them, and a column chosen later wins.
TEST(TemplateFromMapping, GivesAFileWithoutCountryOrChannelColumnsTheLabelsOwn) {
  const ReportTable table = table_of({
      {"isrc", "song_name", "total", "royality"},
      {"INZ012600001", "Nadi Kinare", "48000", "3060.00000000"},
      {"INZ012600002", "Pahadi Raat", "12000", "765.00000000"},
  });
  // These answers are written by hand. No column gives a period, so the month is an answer too,
  // and it has to be handed over again when the file is read.
  MappingAnswers answers;
  answers.distributor = "Flux Inde";
  answers.currency = "INR";
  answers.columns = {{ReportColumn::isrc, 0}, {ReportColumn::track_title, 1}, {ReportColumn::quantity, 2},
                     {ReportColumn::net, 3}};
  answers.sale_month = base::YearMonthParts{2026, 3};
  answers.territory = "IN";
  answers.sale_type = std::pair{terms::Channel::streaming, terms::Usage::subscription};
  auto tmpl = template_from_mapping(answers, kLabelMadeTemplateId, table);
  ASSERT_TRUE(tmpl) << tmpl.error().code();
  EXPECT_EQ(tmpl->fixed_territory, "IN");
  EXPECT_EQ(tmpl->classify, (Classify{{}, terms::Channel::streaming, terms::Usage::subscription}));
  EXPECT_EQ(tmpl->currency, Source::fixed("INR"));
  // A template must survive storage: written to JSON and read back, it has to equal the original,
  // including the fixed territory and the fixed channel and usage.
  const auto stored = read_stored_template(template_to_json(*tmpl).value());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, *tmpl);

  ReadingAnswers reading;
  // Home is France while the lines are fixed to "IN", so they count as export sales.
  reading.home_country = "FR";
  reading.sale_month = answers.sale_month;
  auto report = recognise_with_template(answers, *tmpl, table, reading);
  ASSERT_TRUE(report) << report.error().code();
  ASSERT_EQ(report->lines.size(), 2u);
  for (const Line& line : report->lines) {
    EXPECT_EQ(line.country, "IN");
    EXPECT_EQ(line.territory, terms::Territory::export_);
    EXPECT_EQ(line.channel, terms::Channel::streaming);
    EXPECT_EQ(line.usage, terms::Usage::subscription);
    EXPECT_EQ(line.currency, "INR");
  }
  EXPECT_EQ(report->lines[0].quantity.to_string(), "48000");

  // Given the label's own country, the lines are home sales; with columns of their own, the
  // file's cells count and nothing is fixed.
  reading.home_country = "IN";
  // The template is the same one as before. Home or export is decided while reading, from the home
  // country, and is not stored in the template.
  report = recognise_with_template(answers, *tmpl, table, reading);
  ASSERT_TRUE(report) << report.error().code();
  EXPECT_EQ(report->lines[0].territory, terms::Territory::home);
  // Column 1 holds song names, which are neither countries nor sale types. That does not matter,
  // because this template is only inspected and never used to read lines. The fixed territory and
  // sale type are still in the copied answers, so the test shows that a mapped column overrides
  // them.
  MappingAnswers with_columns = answers;
  with_columns.columns[ReportColumn::territory] = 1;
  with_columns.columns[ReportColumn::sales_type] = 1;
  tmpl = template_from_mapping(with_columns, kLabelMadeTemplateId, table);
  ASSERT_TRUE(tmpl) << tmpl.error().code();
  EXPECT_FALSE(tmpl->fixed_territory);
  EXPECT_EQ(tmpl->classify, default_classify());
}

// The Azur answers with one change each, and the code they give.
TEST(TemplateFromMapping, RefusesAnswersThatCannotWork) {
  const ReportTable azur = table_of(kAzur);
  // The currency is left open so that the cases start from the one named in the net header. Each
  // case then changes a copy of these answers.
  const MappingAnswers base = answers_of(suggest_mapping(azur.rows, 0, "FR"), "Disques Azur", std::nullopt);
  Rows with_email = kAzur;
  with_email[0].push_back("Customer e-mail");
  // "Title" and "TITLE " differ only in case and a trailing space. A template finds columns by
  // header text, so two mapped columns with such names could not be told apart.
  Rows same_names = kAzur;
  same_names[0][1] = "Title";
  same_names[0][3] = "TITLE ";
  // Columns 1 and 2 now share one header. The case maps net to the second of them, and a search by
  // name could just as well end at the first, which holds the ISRC values.
  Rows net_twice = kAzur;
  net_twice[0][1] = "Net Revenue (EUR)";
  // The two header row cases mark the limit from both sides. The table for index 50 has 60 rows,
  // so that row exists and the index alone is refused. Index 49 passes that limit but lies beyond
  // Azur's four rows, so the failure is that its columns have no names.
  const struct {
    const char* what;
    Rows rows;
    std::function<void(MappingAnswers&)> change;
    Kind kind;
  } cases[] = {
      {"blank distributor", kAzur, [](MappingAnswers& a) { a.distributor = "  "; }, Kind::no_distributor},
      {"no net", kAzur, [](MappingAnswers& a) { a.columns.erase(ReportColumn::net); }, Kind::no_net},
      {"header row 50", Rows(60, kAzur[0]), [](MappingAnswers& a) { a.header_row = 50; }, Kind::header_elsewhere},
      {"header past the table", kAzur, [](MappingAnswers& a) { a.header_row = 49; }, Kind::unnamed_column},
      {"another currency", kAzur, [](MappingAnswers& a) { a.currency = "USD"; }, Kind::currency_named},
      {"no currency at all",
       Rows{{"Month", "ISRC", "Net"}, {"2026-03", "FR1", "1"}},
       [](MappingAnswers& a) { a.columns = {{ReportColumn::isrc, 1}, {ReportColumn::net, 2}}; a.refunds.clear(); },
       Kind::no_currency},
      {"column past the header", kAzur, [](MappingAnswers& a) { a.columns[ReportColumn::store] = 9; },
       Kind::unnamed_column},
      {"personal column", with_email, [](MappingAnswers& a) { a.columns[ReportColumn::store] = 5; },
       Kind::personal_column},
      {"headers alike", same_names,
       [](MappingAnswers& a) {
         a.columns[ReportColumn::track_title] = 1;
         a.columns.erase(ReportColumn::isrc);
         a.columns[ReportColumn::release_title] = 3;
       },
       Kind::same_name},
      {"net found in another column", net_twice,
       [](MappingAnswers& a) {
         a.columns.erase(ReportColumn::isrc);
         a.columns[ReportColumn::net] = 2;
       },
       Kind::same_name},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    MappingAnswers answers = base;
    c.change(answers);
    const auto tmpl = template_from_mapping(answers, kPreviewTemplateId, table_of(c.rows));
    ASSERT_FALSE(tmpl) << c.what;
    EXPECT_EQ(tmpl.error().kind(), c.kind) << c.what;
    // This error also carries the currency found in the header: the answer said "USD", the header
    // says "EUR", and the error reports "EUR".
    if (c.kind == Kind::currency_named) {
      EXPECT_EQ(tmpl.error().currency(), "EUR");
    }
  }
}

TEST(TemplateFromMapping, DerivesRowKindsFromTheSalesTypeColumn) {
  const ReportTable table = table_of({{"Month", "ISRC", "Net", "Sale Type", "Buyer email"},
                                      {"2026-03", "FR1", "1", "Stream", "a@b.fr"},
                                      {"2026-03", "FR2", "1", "REFUND", ""},
                                      {"2026-03", "FR3", "1", "re-fund", ""},
                                      {"2026-03", "FR4", "1", "Stream", ""}});
  MappingAnswers answers;
  answers.distributor = "Lune";
  answers.currency = "EUR";
  // No line_kind role is given. The template must derive it from the sales type column because
  // there are refunds to tell apart.
  answers.columns = {{ReportColumn::sale_period, 0}, {ReportColumn::isrc, 1}, {ReportColumn::net, 2},
                     {ReportColumn::sales_type, 3}};
  // The spaces and the case differ from the cells on purpose, to show that refunds are matched
  // loosely.
  answers.refunds = {" Refund "};
  auto tmpl = template_from_mapping(answers, kPreviewTemplateId, table);
  ASSERT_TRUE(tmpl) << tmpl.error().code();
  EXPECT_EQ(tmpl->columns.at(ReportColumn::line_kind), tmpl->columns.at(ReportColumn::sales_type));
  // Matching ignores case and punctuation, yet the keys keep the spelling of the file: "REFUND"
  // and "re-fund" both match the answer " Refund ". The trimmed answer itself is also a key,
  // although no cell is written that way. "Stream" occurs twice and gives one entry.
  EXPECT_EQ(tmpl->row_kinds.values,
            (std::map<std::string, LineKind>{{"REFUND", LineKind::return_}, {"Refund", LineKind::return_},
                                             {"Stream", LineKind::sale}, {"re-fund", LineKind::return_}}));
  // An e-mail column without a role is listed for dropping and does not make the template fail. It
  // is refused only when a role is mapped to it, as in the personal column case above.
  EXPECT_EQ(tmpl->drop_columns, std::vector<std::string>{"Buyer email"});
  EXPECT_EQ(tmpl->currency, Source::fixed("EUR"));

  // Without refunds the line kind is not read at all.
  answers.refunds.clear();
  // The role is set explicitly here, so its absence from the template shows that it was removed
  // and not merely never derived.
  answers.columns[ReportColumn::line_kind] = 3;
  tmpl = template_from_mapping(answers, kPreviewTemplateId, table);
  ASSERT_TRUE(tmpl);
  EXPECT_FALSE(tmpl->columns.contains(ReportColumn::line_kind));
  EXPECT_TRUE(tmpl->row_kinds.values.empty());
  EXPECT_FALSE(tmpl->row_kinds.negate_returns);

  // No sale-period column: the month is asked.
  answers.columns.erase(ReportColumn::sale_period);
  tmpl = template_from_mapping(answers, kPreviewTemplateId, table);
  ASSERT_TRUE(tmpl);
  EXPECT_EQ(tmpl->sale_period, Source::ask());
}

// Both tables end in a row whose net of 3 is the sum of 1 and 2, with no ISRC and no currency.
// Only the text in the first cell differs, so that text alone decides whether the row counts as a
// control total.
TEST(TemplateFromMapping, KeepsTheLabelOfATotalRowOnly) {
  const auto with_last_row = [](std::vector<std::string> last) {
    Rows rows = {{"Note", "ISRC", "Net", "Currency"}, {"", "FR1", "1", "EUR"}, {"", "FR2", "2", "EUR"}};
    rows.push_back(std::move(last));
    return table_of(rows);
  };
  MappingAnswers answers;
  answers.distributor = "Lune";
  // No currency answer is given and the net header names none, so the mapped column must supply it
  // row by row.
  answers.columns = {{ReportColumn::isrc, 1}, {ReportColumn::net, 2}, {ReportColumn::currency, 3}};
  auto tmpl = template_from_mapping(answers, kPreviewTemplateId, with_last_row({" TOTAL GENERAL ", "", "3", ""}));
  ASSERT_TRUE(tmpl) << tmpl.error().code();
  EXPECT_EQ(tmpl->currency, Source::column());
  // The label is stored trimmed but in the case the file uses.
  EXPECT_EQ(tmpl->control_total, ControlTotal{"TOTAL GENERAL"});
  // A sentence with a date would differ in the next report, so it could not serve as a label to
  // look for.
  tmpl = template_from_mapping(answers, kPreviewTemplateId, with_last_row({"Report generated on 2024-05-01", "", "3", ""}));
  ASSERT_TRUE(tmpl);
  EXPECT_FALSE(tmpl->control_total);
}

TEST(DistinctColumnValues, GivesUpPastTheLimit) {
  // The rows mix in what real files contain: a padded value, a row with no cells, a blank cell and
  // a repeat. None of these may add an entry, so three distinct values remain.
  const TableRows rows = {{"Type"}, {" Stream "}, {}, {"  "}, {"Stream"}, {"Refund"}, {"Other"}};
  // Values come out trimmed, in order of first appearance. Three values fit a limit of 3, while a
  // limit of 2 gives nullopt and not a shortened list.
  EXPECT_EQ(distinct_column_values(rows, 0, 0, 3), (std::vector<std::string>{"Stream", "Refund", "Other"}));
  EXPECT_EQ(distinct_column_values(rows, 0, 0, 2), std::nullopt);
  // No row reaches column 5. That is an empty list, which callers can tell from the nullopt of too
  // many values.
  EXPECT_EQ(distinct_column_values(rows, 0, 5, 2), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallyhand::reports
