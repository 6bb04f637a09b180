/*
 * Tests teaching the format of a file that no template reads: a person's choices are stored as a
 * mapping and approved, then the file is imported with it. Once stored, the format counts as
 * known, so teaching it again is refused and later files go through import_with_known_format,
 * until forget_mapping removes it. A second path starts from the suggested choices instead of
 * typed ones. Refused requests must leave neither a report nor a mapping behind, which the tests
 * check by counting operations.
 */
#include "imports/mapping_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imports/import_templates.hpp"
#include "imports/report_view.hpp"
#include "reports/file.hpp"
#include "reports/mapping_suggestion.hpp"
#include "imports/taught_formats.hpp"
#include "imports/tests/report_import_test_support.hpp"
#include "reports/template_store.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using reports::ReportColumn;

// The columns are numbered from 0, so the net is column 2 and the sales type column 4. The
// refund's amount is written without a minus; the word Refund alone marks it. kApril repeats this
// header exactly, which lets the format taught from March read it.
const std::string kMarch =
    "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type\n"
    "2026-03;FRZ032600001;12,50;EUR;Stream\n"
    "2026-03;FRZ032600002;1,00;EUR;Download\n"
    "2026-03;FRZ032600001;0,99;EUR;Refund\n";
const std::string kApril =
    "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type\n"
    "2026-04;FRZ032600001;8,20;EUR;Stream\n";

// Choices that fit kMarch. Column 4 serves twice, as the line kind and as the sales type, and the
// currency is typed instead of mapped to the Currency column. The blanks around EUR are
// deliberate: they must not cause a refusal.
MappingChoices azur_choices() {
  MappingChoices choices;
  choices.distributor = "Disques Azur";
  choices.columns = {{ReportColumn::line_kind, 4}, {ReportColumn::sale_period, 0}, {ReportColumn::isrc, 1},
                     {ReportColumn::sales_type, 4}, {ReportColumn::net, 2}};
  choices.currency = " EUR ";
  choices.refunds = {"Refund"};
  choices.decimal = reports::DecimalStyle::comma;
  choices.net_of_distributor_fee = true;
  return choices;
}

class MappingImport : public testing::ReportImportTest {
 protected:
  // Teaches and imports in one call. The id also names the file, so "r-1" arrives as "r-1.csv".
  // The request holds a view of `text`, which lives until the call returns.
  std::expected<MappedImport, MappedImportError> teach(std::string_view id, const std::string& text,
                                                       MappingChoices choices = azur_choices()) {
    return import_with_mapping(workspace(), MappedImportRequest{std::string(id), std::string(id) + ".csv", bytes(text),
                                                                std::move(choices), templates(), "ana", next_time(), std::nullopt,
                                                                std::nullopt});
  }
  // True just for the refusal that the format is known; a success or another error gives false, so
  // a different refusal cannot pass for this one.
  static bool already_known(const std::expected<MappedImport, MappedImportError>& result) {
    return !result && std::holds_alternative<AlreadyKnown>(result.error());
  }
};

TEST_F(MappingImport, StoresTheApprovedFormatThenImportsWithIt) {
  auto taught = teach("r-1", kMarch);
  ASSERT_TRUE(taught);
  // The label holds the distributor's name in lower case with a hyphen for the blank, then a
  // further part, then the version. The test pins the two ends and leaves the middle open.
  EXPECT_TRUE(taught->template_label.starts_with("label-disques-azur-")) << taught->template_label;
  EXPECT_TRUE(taught->template_label.ends_with("@v1"));
  EXPECT_TRUE(taught->mapping_id.starts_with("mapping-"));
  // The refund counts as a line of its own, which makes three.
  EXPECT_EQ(taught->outcome.lines, 3u);

  const auto row = store::read_row(db(), "mapping", taught->mapping_id).value();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->frozen);
  // Reading the stored group back and rebuilding its label shows that what was saved is the same
  // format the import reported.
  const auto stored = reports::read_stored_template(row->groups.at("template"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(template_label(*stored), taught->template_label);
  const auto ops = store::read_authored_ops(db(), store::RowRef{"mapping", taught->mapping_id}, 10).value();
  // Two commits at the operation's time (equal times list in op id order, not in commit order).
  std::vector<std::string> actions_of_row;
  for (const store::HistoryEntry& op : ops) actions_of_row.push_back(op.action);
  // Sorted so that the comparison does not depend on the order of the op ids.
  std::ranges::sort(actions_of_row);
  EXPECT_EQ(actions_of_row, (std::vector<std::string>{"mapping.add", "mapping.approve"}));

  // The format is known now: the next file of the distributor is read with it.
  EXPECT_TRUE(already_known(teach("r-2", kApril)));
  auto april = import_with_known_format(workspace(), request("r-2", kApril), candidate_templates(db(), templates()).value());
  ASSERT_TRUE(april);
  EXPECT_EQ(april->template_label, taught->template_label);

  // Forgotten, the same choices for the same report commit nothing for the mapping.
  ASSERT_EQ(forget_mapping({db(), identity_, author_, next_time()}, taught->mapping_id).value(), Forgotten::forgotten);
  // Counted after forget_mapping, so that whatever it commits stays out of the comparison.
  const std::size_t before = actions();
  auto again = teach("r-1", kMarch);
  ASSERT_FALSE(again);  // the report r-1 is there already
  // The failure alone would not prove this: a mapping committed before the report was refused
  // would raise the count.
  EXPECT_EQ(actions(), before);
}

// Shaped as a store's sales export: dates "11/24/22 11:45am", month first with a two-digit year
// and a time, from November to February; the label's net in "net amount", the currency in a column.
const std::string kStoreExport =
    "date,paid to,item type,item name,artist,currency,item price,quantity,sub total,transaction fee,net amount\n"
    "11/24/22 11:45am,Label,track,Lanterne,Ana Sol,GBP,4.99,1,4.99,0.5,4.2\n"
    "12/2/22 7:56am,Label,album,Marees,Ana Sol,GBP,5,1,5,0.47,3.78\n"
    "1/6/23 9:30am,Label,track,Brise,Leo Marin,GBP,1,1,1,0.24,0.61\n"
    "2/2/23 4:00pm,Label,track,Lanterne,Ana Sol,GBP,5.99,1,5.99,0.5,4.99\n";

// The first guess taken as it stands, with only the distributor's name typed: every line in
// its own month, in pounds, for the amount the label is paid.
TEST_F(MappingImport, TheFirstGuessReadsAStoreExportMonthByMonth) {
  const auto tables = reports::open_table_file(bytes(kStoreExport)).value();
  MappingChoices choices = choices_from_suggestion(reports::suggest_mapping(tables.front().rows, 0, "FR"), 0);
  // The 24 in "11/24/22" cannot be a month, so the month must come first, and the year has two
  // digits.
  EXPECT_EQ(choices.date_format, reports::DateFormat::month_day_short_year);
  // Column 10 is "net amount". The neighbouring "sub total" in column 8 holds amounts too, but
  // before the transaction fee.
  EXPECT_EQ(choices.columns.at(ReportColumn::net), 10u);
  EXPECT_EQ(choices.columns.at(ReportColumn::currency), 5u);
  choices.distributor = "A Store";
  auto taught = teach("r-store", kStoreExport, choices);
  ASSERT_TRUE(taught);
  EXPECT_EQ(taught->outcome.lines, 4u);
  const json listed = report_view(db(), blobs()).value();
  // Accepts the view either as a bare array or as an object with a "reports" key.
  const json& reports = listed.is_array() ? listed : listed.at("reports");
  ASSERT_EQ(reports.size(), 1u) << listed.dump();
  // Month first, "11/24/22" gives November 2022 and "2/2/23" February 2023. Read day first,
  // "12/2/22" would fall in February 2022 and move the start.
  EXPECT_EQ(reports[0]["from"], "2022-11");
  EXPECT_EQ(reports[0]["to"], "2023-02");
  EXPECT_EQ(reports[0]["currency"], "GBP");
}

// Each case changes one thing in choices that otherwise work, or swaps the file, so the code it
// gets can be traced to that change.
TEST_F(MappingImport, RefusesBeforeCommittingAnything) {
  // Turns each outcome into one comparable string. "period" is the fallback for an error that is
  // none of the three alternatives tested above it.
  const auto code = [](const std::expected<MappedImport, MappedImportError>& result) -> std::string {
    if (result) return "imported";
    if (const auto* mapping = std::get_if<reports::MappingError>(&result.error())) return std::string(mapping->code());
    if (std::holds_alternative<AlreadyKnown>(result.error())) return "mapping_already_known";
    if (const auto* refusal = std::get_if<ImportRefusal>(&result.error())) {
      return std::string(report_refusal_code(refusal->refusal));
    }
    return "period";
  };
  MappingChoices lower = azur_choices();
  // Blanks around the code are tolerated, lower case is not.
  lower.currency = "eur";
  MappingChoices no_month = azur_choices();
  // The column has to go first: a typed month is checked when no column supplies the month, and
  // month 13 is then refused.
  no_month.columns.erase(ReportColumn::sale_period);
  no_month.sale_month = "2026-13";
  MappingChoices far_table = azur_choices();
  // Tables are numbered from 0 and this file has one, so index 1 points at nothing.
  far_table.table = 1;
  MappingChoices personal = azur_choices();
  // Column 5 exists only in with_email, where it is the buyer's e-mail; mapping it to any field,
  // here the store, is refused.
  personal.columns[ReportColumn::store] = 5;
  const std::string with_email =
      "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type;Buyer email\n2026-03;FRZ032600001;1,00;EUR;Stream;a@b.fr\n";
  EXPECT_EQ(code(teach("r-1", kMarch, lower)), "mapping_no_currency");
  EXPECT_EQ(code(teach("r-1", kMarch, no_month)), "mapping_needs_month");
  EXPECT_EQ(code(teach("r-1", kMarch, far_table)), "mapping_no_table");
  EXPECT_EQ(code(teach("r-1", with_email, personal)), "mapping_personal_column");
  EXPECT_EQ(code(teach("r-1", "")), "period");
  // No mapping is stored in this test, so this format is known from templates() alone.
  EXPECT_EQ(code(teach("r-1", testing::march_april_report())), "mapping_already_known");
  // Checked once for all six refusals; the mapping table is looked at as well as the history.
  EXPECT_EQ(actions(), 0u);
  EXPECT_TRUE(store::list_row_ids(db(), "mapping").value().empty());
}

}  // namespace
}  // namespace tallyhand::imports
