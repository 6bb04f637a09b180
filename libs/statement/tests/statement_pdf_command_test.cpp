// The development command's `statement-pdf` on the committed fixture: run twice it writes the
// same bytes, a valid file with only Inter in it and the snapshot attached unchanged.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "statement/tests/pdf_tools.hpp"
#include "statement/tests/statement_fixture.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::statement {
namespace {

const std::filesystem::path kData = TALLYHAND_SOURCE_DIR "/libs/statement/tests/data";
const std::string kDev = TALLYHAND_BIN_DIR "/tallyhand-dev";

// The committed record is the builder's: set TALLYHAND_WRITE_FIXTURES=1 to write it anew after
// a deliberate change of the document's texts.
TEST(StatementPdfFixture, IsTheRecordTheBuilderWrites) {
  const nlohmann::json built = testing::FullStatementFixture().full_doc();
  const std::filesystem::path path = kData / "statement_doc.json";
  if (std::getenv("TALLYHAND_WRITE_FIXTURES") != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << built.dump(2) << "\n";
  }
  EXPECT_EQ(nlohmann::json::parse(testing::read_text(path)), built);
}

class StatementPdfCommand : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!std::filesystem::exists(kDev)) GTEST_SKIP() << "tallyhand-dev is not built";
    if (testing::run_program({kDev, "help"}).output.find("statement-pdf ") == std::string::npos) {
      GTEST_SKIP() << "tallyhand-dev is out of date";
    }
  }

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
  EXPECT_EQ(testing::read_text(dir_ / "first.pdf"), testing::read_text(dir_ / "second.pdf"));

  const testing::Ran check = testing::run_program({"qpdf", "--check", (dir_ / "first.pdf").string()});
  EXPECT_EQ(check.status, 0) << check.output;

  const std::vector<std::string> fonts = testing::pdf_font_names(dir_ / "first.pdf");
  ASSERT_FALSE(fonts.empty());
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;

  const std::filesystem::path saved = dir_ / "snapshot.json";
  const testing::Ran detach = testing::run_program(
      {"pdfdetach", "-savefile", "snapshot.json", "-o", saved.string(), (dir_ / "first.pdf").string()});
  ASSERT_EQ(detach.status, 0) << detach.output;
  EXPECT_EQ(testing::read_text(saved), testing::read_text(kData / "statement_snapshot.json"));

  const std::string pages = testing::page_text(dir_ / "first.pdf", 1) + testing::page_text(dir_ / "first.pdf", 2);
  for (const char* shown : {"Relevé de redevances", "BÉNÉFICIAIRES", "Éditions Sud", "Album · Track number 0",
                            "Export · taux × 0,5", "RECTIFICATIONS DE RELEVÉS PRÉCÉDENTS", "PARTAGE DES BÉNÉFICES",
                            "PALIERS", "Palier non atteint", "émis le 3 juillet 2025", "lignes 3, 7 à 9"}) {
    EXPECT_NE(pages.find(shown), std::string::npos) << shown;
  }
}

TEST_F(StatementPdfCommand, RefusesADayTheCalendarDoesNotHave) {
  const testing::Ran refused = make("refused.pdf", "2025-02-30");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("the issue date is not a real date"), std::string::npos) << refused.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.pdf"));
  EXPECT_EQ(testing::run_program({kDev, "statement-pdf", "a.json"}).status, 2);
}

}  // namespace
}  // namespace tallyhand::statement
