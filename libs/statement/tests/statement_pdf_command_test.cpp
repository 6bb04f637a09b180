// The development command's `statement-pdf` on the committed fixture: run twice it writes the
// same bytes, a valid file with only Inter in it and the snapshot attached unchanged.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/required_tool.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "statement/tests/statement_fixture.hpp"
#include "store/tests/store_test_support.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::statement {
namespace {

// Runs the built tallyhand-dev program as a separate process and judges it by its exit status, its
// output and the PDF it leaves in a temporary folder. The first test ties the committed JSON
// record to the fixture builder, so the later runs typeset what the builder describes. The command
// tests then feed that record and the committed snapshot to `statement-pdf`, and inspect the
// result with outside PDF tools. The last one repeats the run from a relocated copy of the
// program.
const std::filesystem::path kData = tallyhand::test::source_dir() + "/libs/statement/tests/data";
const std::string kDev = tallyhand::test::bin_dir() + "/tallyhand-dev";

// The committed record is the builder's: set TALLYHAND_WRITE_FIXTURES=1 to write it anew after
// a deliberate change of the document's texts.
TEST(StatementPdfFixture, IsTheRecordTheBuilderWrites) {
  const nlohmann::json built = testing::FullStatementFixture().full_doc();
  const std::filesystem::path path = kData / "statement_doc.json";
  // In writing mode the file is replaced first and then read back by the same comparison, so the
  // test also confirms what was just written.
  if (std::getenv("TALLYHAND_WRITE_FIXTURES") != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << built.dump(2) << "\n";
  }
  // Parsed values are compared, not text, so indentation and line ends in the committed file do
  // not matter.
  EXPECT_EQ(nlohmann::json::parse(testing::read_text(path)), built);
}

class StatementPdfCommand : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Existence is tested before the program is run for its help, so a missing build and an
    // outdated one get separate messages.
    TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(kDev), "tallyhand-dev is not built");
    // The trailing space makes the match end at the command's name, so a longer name beginning the
    // same way would not count.
    TALLYHAND_REQUIRE_TOOL(testing::run_program({kDev, "help"}).output.find("statement-pdf ") != std::string::npos,
                           "tallyhand-dev is out of date");
  }

  // Only the output name and the issue date vary; the record and snapshot are the committed ones,
  // so two calls with the same date have identical input.
  testing::Ran make(const std::string& out, const std::string& date = "2025-07-03") {
    return testing::run_program({kDev, "statement-pdf", (kData / "statement_doc.json").string(),
                                 (kData / "statement_snapshot.json").string(), date, (dir_ / out).string()});
  }
};

TEST_F(StatementPdfCommand, RunTwiceWritesTheSameValidFile) {
  const testing::Ran first = make("first.pdf");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find(" bytes, fingerprint "), std::string::npos) << first.output;
  ASSERT_EQ(make("second.pdf").status, 0);
  // Anything that varies by run, such as a creation time or a random identifier, would break this
  // equality.
  EXPECT_EQ(testing::read_text(dir_ / "first.pdf"), testing::read_text(dir_ / "second.pdf"));

  // qpdf exits with a non-zero status for warnings as well as errors, so zero demands a file with
  // neither.
  const testing::Ran check = testing::run_program({"qpdf", "--check", (dir_ / "first.pdf").string()});
  EXPECT_EQ(check.status, 0) << check.output;

  const std::vector<std::string> fonts = testing::pdf_font_names(dir_ / "first.pdf");
  // Without this, a PDF listing no fonts would pass the loop below unchecked.
  ASSERT_FALSE(fonts.empty());
  // An embedded subset is named with a tag and a plus sign before the font's name, hence the match
  // on the ending.
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;

  const std::filesystem::path saved = dir_ / "snapshot.json";
  const testing::Ran detach = testing::run_program(
      {"pdfdetach", "-savefile", "snapshot.json", "-o", saved.string(), (dir_ / "first.pdf").string()});
  ASSERT_EQ(detach.status, 0) << detach.output;
  EXPECT_EQ(testing::read_text(saved), testing::read_text(kData / "statement_snapshot.json"));

  // The two pages are joined because the blocks may fall on either one.
  const std::string pages = testing::page_text(dir_ / "first.pdf", 1) + testing::page_text(dir_ / "first.pdf", 2);
  // The texts trace back to the full fixture: row ranges 3 to 3 and 7 to 9 read "lignes 3, 7 à 9",
  // an abattement of 0.5 reads "taux × 0,5", and a rate of 0.9 reads "0,90 €".
  for (const char* shown : {"Relevé de redevances", "BÉNÉFICIAIRES", "Éditions Sud", "Album · Track number 0",
                            "Export · taux × 0,5", "RECTIFICATIONS DE RELEVÉS PRÉCÉDENTS", "PARTAGE DES BÉNÉFICES",
                            "PALIERS", "Palier non atteint", "émis le 3 juillet 2025", "lignes 3, 7 à 9",
                            "COMMENT SE CALCULENT LES REDEVANCES", "Payé sur ces redevances à Max Prod",
                            "Frais déduits avant le partage", "1 USD = 0,90 €"}) {
    EXPECT_NE(pages.find(shown), std::string::npos) << shown;
  }
}

TEST_F(StatementPdfCommand, RefusesADayTheCalendarDoesNotHave) {
  const testing::Ran refused = make("refused.pdf", "2025-02-30");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("the issue date is not a real date"), std::string::npos) << refused.output;
  // A refusal must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.pdf"));
  // Too few arguments exit with 2, which keeps a wrong call apart from a statement that was
  // refused, which exits with 1.
  EXPECT_EQ(testing::run_program({kDev, "statement-pdf", "a.json"}).status, 2);
}

// The programs' folder moved elsewhere (here under the temporary folder, which the typesetter's
// sandbox shows empty) still typesets: the typesetter lies beside the program, not in the
// source tree. A program moved without it says which script it looked for.
TEST_F(StatementPdfCommand, TheProgramMovedWithItsTypesetterStillTypesets) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(kDev).parent_path();
  // The space in the folder's name also checks that paths are passed on whole.
  const fs::path moved = dir_ / "moved bin";
  fs::create_directories(moved);
  // Hard links where the file system allows them (the engine's library is large), copies else.
  const auto place = [](const fs::path& from, const fs::path& to) {
    // The error code keeps a refused link from throwing, so the copy gets its turn; if the copy
    // fails too, it throws and the test fails.
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
  };
  place(kDev, moved / "tallyhand-dev");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bin / "typesetter")) {
    // Taking the path relative to the typesetter folder keeps its subfolders in place under the
    // new root.
    const fs::path to = moved / "typesetter" / fs::relative(entry.path(), bin / "typesetter");
    if (entry.is_directory()) {
      fs::create_directories(to);
    } else {
      // The iterator does not yield the typesetter folder itself, so a file directly inside it may
      // arrive before its destination exists.
      fs::create_directories(to.parent_path());
      place(entry.path(), to);
    }
  }
  // Takes the program's path as an argument because make is tied to the one in the build folder;
  // the input files are the same.
  const auto make_with = [&](const fs::path& dev, const std::string& out) {
    return testing::run_program({dev.string(), "statement-pdf", (kData / "statement_doc.json").string(),
                                 (kData / "statement_snapshot.json").string(), "2025-07-03", (dir_ / out).string()});
  };
  const testing::Ran typeset = make_with(moved / "tallyhand-dev", "moved.pdf");
  ASSERT_EQ(typeset.status, 0) << typeset.output;
  // The run from the usual folder gives the reference, so the location may not change a single
  // byte.
  ASSERT_EQ(make("here.pdf").status, 0);
  EXPECT_EQ(testing::read_text(dir_ / "moved.pdf"), testing::read_text(dir_ / "here.pdf"));

  // Only the program is placed here, so the script it names must be the one expected beside it,
  // with no fallback to the build folder.
  fs::create_directories(dir_ / "alone");
  place(kDev, dir_ / "alone" / "tallyhand-dev");
  const testing::Ran refused = make_with(dir_ / "alone" / "tallyhand-dev", "alone.pdf");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("the typesetting script " + (dir_ / "alone" / "typesetter" / "typeset.js").string() +
                                " cannot be read"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(dir_ / "alone.pdf"));
}

}  // namespace
}  // namespace tallyhand::statement
