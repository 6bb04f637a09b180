// The reconciliation report: its document record in both languages, its file name, and its PDF
// laid out by the long-lived typesetter (the same comparison gives the same bytes, only Inter
// is used, a date the calendar lacks is refused).
#include "statement/reconciliation_doc.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement {
namespace {

using json = nlohmann::json;
using base::Decimal;
using reports::StatementFigure;

// Checks the reconciliation report at two levels. The first tests look at the JSON record built
// from a comparison, in English and French, and need neither a database nor a PDF. The fixture
// further down creates a real workspace, typesets the report and inspects the file with
// command-line PDF tools. Both levels take their figures from `comparison` and their settings from
// `options`, so changing a number there shifts expectations throughout.
Decimal d(std::string_view text) { return *Decimal::parse(text); }

// A stated row keeps its figures in an array indexed by the enum's value; figures left unset count
// as not stated.
constexpr std::size_t at(StatementFigure figure) { return static_cast<std::size_t>(figure); }

// Ana matches, Bo differs on the rate, Zed is unknown, Cy is not in the label's statements.
reports::ComparisonSummary comparison(const base::Period& period = {{2024, 1}, {2024, 6}}) {
  // The rebuilt side, which the report calls ours. Cy has an amount of 5 but no deal and no gross.
  const std::vector<reports::RebuiltAccount> rebuilt = {
      {"a-ana", {"d-ana"}, {d("1000")}, d("150"), d("0"), d("0"), d("150")},
      {"a-bo", {"d-bo"}, {d("250")}, d("50"), d("0"), d("0"), d("50")},
      {"a-cy", {}, {}, d("5"), d("0"), d("0"), d("5")},
  };
  reports::StatedRow ana{"Ana Lys", {}};
  ana.figures[at(StatementFigure::gross)] = d("1000");
  ana.figures[at(StatementFigure::rate)] = d("0.125");
  ana.figures[at(StatementFigure::amount_paid)] = d("150");
  // Bo's numbers agree with a wrong rate: 12 % of 250 is the 30 stated, while the contract's 20 %
  // gives the 50 rebuilt. That is why a single cause is expected for him.
  reports::StatedRow bo{"Bo Karr", {}};
  bo.figures[at(StatementFigure::rate)] = d("0.12");
  bo.figures[at(StatementFigure::amount_paid)] = d("30");
  reports::StatedRow zed{"Zed", {}};
  zed.figures[at(StatementFigure::amount_paid)] = d("1");
  reports::ComparisonContext context;
  // Links the names written in the statements to account ids. Zed is missing on purpose, which
  // makes him the unknown artist, while Cy is known here but has no stated row.
  context.names = {{"Ana Lys", "a-ana"}, {"Bo Karr", "a-bo"}, {"Cy", "a-cy"}};
  // The rate shown as ours comes from here and not from royalty over gross: Ana's 150 on 1000
  // would be 15 %, yet her line reads 12.5 % on both sides.
  context.deal_rates = {{"d-ana", d("0.125")}, {"d-bo", d("0.20")}};
  // The total gap on amounts paid comes to 20, which is Bo's 50 less 30. Neither Zed's 1 nor Cy's
  // 5 enters it.
  return *reports::sum_figures_by_account(rebuilt, {ana, bo, zed}, context, "EUR", period);
}

// Leaves the date at its default, which the texts below show as January 1, 2026. Tests that need
// another date set year, month and day themselves.
ReconciliationDocOptions options(bool english) {
  ReconciliationDocOptions o;
  o.period = {{2024, 1}, {2024, 6}};
  o.currency = "EUR";
  o.english = english;
  return o;
}

TEST(ReconciliationDoc, WritesEveryTextInTheChosenLanguage) {
  const periods::LabelIdentity label{"Disques Azur", {"1 rue Haute", "Paris"}};
  const json en = build_reconciliation_doc(label, options(true), comparison());
  EXPECT_EQ(en["title"], "Reconciliation \u00B7 January 2024 to June 2024");
  EXPECT_EQ(en["made"], "Made on January 1, 2026");
  EXPECT_EQ(en["made_ymd"], json::parse("[2026,1,1]"));
  // The key is present with a null value when the report is not an example; the French record
  // below carries the word itself.
  EXPECT_EQ(en["example"], nullptr);
  EXPECT_EQ(en["label"], json::parse(R"({"name":"Disques Azur","lines":["1 rue Haute","Paris"]})"));
  EXPECT_EQ(en["summary"][0], json::parse(R"({"label":"Artists matching to the cent","value":"1"})"));
  // Zed has no contract: the total gap says it leaves him out.
  EXPECT_EQ(en["summary"][5],
            json::parse(R"({"label":"Total gap on amounts paid, unknown artists left out","value":"€20.00"})"));
  EXPECT_EQ(build_reconciliation_doc(label, options(false), comparison())["summary"][5]["label"], "Écart total sur les montants payés, hors artistes inconnus");
  reports::ComparisonSummary known = comparison();
  // Only the count is changed, to show that the label's ending about unknown artists depends on
  // it.
  known.unknown = 0;
  EXPECT_EQ(build_reconciliation_doc(label, options(true), known)["summary"][5]["label"], "Total gap on amounts paid");

  const json& artists = en["artists"];
  // The three stated rows come first in their own order, then Cy, whom no stated row names.
  ASSERT_EQ(artists.size(), 4u);
  EXPECT_EQ(artists[0]["note"], "Matches to the cent");
  // Bo is known and present on both sides, so he gets no note: his lines and cause tell the story.
  EXPECT_EQ(artists[1]["note"], nullptr);
  EXPECT_EQ(artists[2]["note"], "No contract by this name in Tallyhand.");
  EXPECT_EQ(artists[3]["note"], "Not in your statements.");
  // Only the lines with a figure on either side, the rate as a percentage and a gap between
  // rates in points.
  EXPECT_EQ(artists[0]["lines"][1], json::parse(R"({"figure":"Rate","ours":"12.5%","theirs":"12.5%",
                                                   "difference":"0\u00A0points","off":false})"));
  // Bo's row states no gross, yet the rate is still the second line, because the rebuilt 250 alone
  // is enough to print the gross line.
  EXPECT_EQ(artists[1]["lines"][1]["difference"], "8\u00A0points");  // 20 % against 12 %
  // With one side empty there is nothing to subtract: the difference stays blank and the line is
  // not marked as off.
  EXPECT_EQ(artists[2]["lines"], json::parse(R"([{"figure":"Amount paid","ours":"","theirs":"€1.00",
                                                  "difference":"","off":false}])"));
  EXPECT_EQ(artists[1]["lines"].back(), json::parse(R"({"figure":"Amount paid","ours":"€50.00",
                                                       "theirs":"€30.00","difference":"€20.00","off":true})"));
  EXPECT_EQ(artists[1]["causes"].size(), 1u);
  EXPECT_TRUE(artists[0]["causes"].empty());

  ReconciliationDocOptions french = options(false);
  french.example = true;
  const json fr = build_reconciliation_doc(label, french, comparison());
  EXPECT_EQ(fr["made"], "Établi le 1er janvier 2026");
  EXPECT_EQ(fr["example"], "Exemple");
  EXPECT_EQ(fr["artists"][0]["lines"][1]["ours"], "12,5\u00A0%");
  // French uses the singular for zero, "0 point", where English writes "0 points"; 8 takes the
  // plural in both.
  EXPECT_EQ(fr["artists"][0]["lines"][1]["difference"], "0\u00A0point");
  EXPECT_EQ(fr["artists"][1]["lines"][1]["difference"], "8\u00A0points");
  EXPECT_EQ(fr["footer"], "Tallyhand compare, ne décide pas : chaque écart est à vérifier par une personne du label. "
                          "Les calculs ne passent jamais par l'IA.");
}

// The file name repeats the month when the period is a single one, so names keep one pattern,
// while the title shortens to that month. Only the first word of the name changes with the
// language.
TEST(ReconciliationDoc, NamesTheFileAndTitlesAOneMonthPeriod) {
  const base::Period march{{2024, 3}, {2024, 3}};
  EXPECT_EQ(reconciliation_file_name({{2024, 1}, {2024, 6}}, true), "Reconciliation 2024-01-2024-06.pdf");
  EXPECT_EQ(reconciliation_file_name({{2024, 1}, {2024, 6}}, false), "Rapprochement 2024-01-2024-06.pdf");
  EXPECT_EQ(reconciliation_file_name(march, true), "Reconciliation 2024-03-2024-03.pdf");
  ReconciliationDocOptions o = options(true);
  o.period = march;
  EXPECT_EQ(build_reconciliation_doc({}, o, comparison(march))["title"], "Reconciliation \u00B7 March 2024");
}

// Provides a workspace holding nothing but the label's name, for the tests that go as far as the
// PDF.
class ReconciliationPdfTest : public store::testing::TempDirTest {
 protected:
  // The base class goes first because the database is created in `dir_`. A missing tool stops the
  // test here with a hint, since a fatal failure in SetUp keeps the test body from running.
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"qpdf", "pdffonts", "pdftotext"}) {
      ASSERT_TRUE(testing::have_program(tool)) << tool << " is missing: run scripts/setup";
    }
    auto created = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(5));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
    const store::DeviceIdentity identity = store::testing::test_identity(store::testing::id16(4), 6);
    const store::OpAuthor author{store::OpAuthor::Kind::user, "ana"};
    // `render` passes no label, so the name printed in the PDF has to come from this stored
    // setting.
    const store::RowChange name = store::RowChange::put("setting", "label.name", {{"value", {{"v", "Disques Azur"}}}});
    ASSERT_TRUE(store::commit_changes(*db_, identity, store::Stream::authored, author, "settings.label", 1, {&name, 1}));
  }
  // Undoes SetUp in reverse: the database, whose file lies in `dir_`, is closed before the base
  // class tears down. Resetting is harmless if SetUp failed before the database was made.
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }

  std::expected<ReportFile, periods::PeriodsError> render(const ReconciliationDocOptions& o,
                                                          const reports::ComparisonSummary& c) {
    return render_reconciliation_report(*db_, shared_typesetter(), o, c);
  }

  std::optional<store::WorkspaceDb> db_;
};

TEST_F(ReconciliationPdfTest, TheSameComparisonGivesTheSameBytesInInterOnly) {
  ReconciliationDocOptions o = options(true);
  o.year = 2024;
  o.month = 7;
  o.day = 2;
  // Both renderings go through the same shared typesetter, so equal bytes also show that the first
  // leaves nothing behind that alters the second.
  auto first = render(o, comparison());
  auto second = render(o, comparison());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->name, "Reconciliation 2024-01-2024-06.pdf");
  EXPECT_EQ(first->bytes, second->bytes);

  const std::filesystem::path path = dir_ / first->name;
  testing::write_bytes(path, first->bytes);
  const testing::Ran check = testing::run_program({"qpdf", "--check", path.string()});
  EXPECT_EQ(check.status, 0) << check.output;
  // Subset fonts in a PDF are named with a tag and a plus sign before the font's name, so this
  // ending asks for an embedded subset of Inter Regular and rejects other fonts.
  for (const std::string& font : testing::pdf_font_names(path)) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;
  // The final "-" sends the extracted text to standard output, where `run_program` collects it.
  const testing::Ran text = testing::run_program({"pdftotext", path.string(), "-"});
  for (const char* shown : {"Disques Azur", "Made on July 2, 2024", "Bo Karr", "No contract by this name in Tallyhand.",
                            "LIKELY CAUSE"}) {
    EXPECT_NE(text.output.find(shown), std::string::npos) << shown;
  }

  // Another comparison is another document, with another identifier.
  auto other = render(o, comparison({{2024, 7}, {2024, 12}}));
  ASSERT_TRUE(other);
  // The options are the same as before and only the comparison's period differs, so the change in
  // the bytes comes from the comparison alone.
  EXPECT_NE(other->bytes, first->bytes);
  EXPECT_NE(reconciliation_identifier(comparison()), reconciliation_identifier(comparison({{2024, 7}, {2024, 12}})));
}

// Day 30 and month 2 are each within their usual range; only a check against the calendar finds
// that February 2025 has no such day. The refusal comes back as an error, with no file.
TEST_F(ReconciliationPdfTest, ADateTheCalendarLacksIsRefused) {
  ReconciliationDocOptions o = options(false);
  o.year = 2025;
  o.month = 2;
  o.day = 30;
  auto refused = render(o, comparison());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the issue date is not a real date");
}

}  // namespace
}  // namespace tallyhand::statement
