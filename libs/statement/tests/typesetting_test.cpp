// Typesetting statements in the long-lived typesetter: the same statement gives the same bytes,
// the files pass qpdf's check, only Inter is ever used, the attached snapshot is the one given,
// a draft shows its mark on every page and the earnings header repeats.
#include "statement/typesetting.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "statement/embedded.hpp"
#include "statement/pdf_identifier.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "statement/tests/statement_fixture.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::statement {
namespace {

using json = nlohmann::json;
using testing::StatementFixture;

// Builds statements from a fixture, typesets them through the shared typesetter and reads the
// finished PDF back with qpdf and the pdf command-line tools, so the checks bear on the file a
// reader would get. The usual path is fixture, document record, statement_pdf, write, then a tool
// run on the saved path. The issue date is fixed here because it goes into the file: the creation
// date and the printed date come from it and not from the clock. The last two tests stand apart
// and check the calendar rule for issue dates and the embedded font's bytes.
const base::Date kIssued{2025, 7, 3};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class TypesettingTest : public store::testing::TempDirTest {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so a missing tool fails the
  // test with its name instead of as a puzzling mismatch further on. The override hides the base
  // class's SetUp, which therefore has to be called explicitly.
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"qpdf", "pdffonts", "pdfdetach", "pdftotext"}) {
      ASSERT_TRUE(testing::have_program(tool)) << tool << " is missing: run scripts/setup";
    }
  }

  // Returns the path so that typesetting, saving and reading back can be nested in one expression.
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& pdf) {
    const std::filesystem::path path = dir_ / name;
    testing::write_bytes(path, pdf);
    return path;
  }

  // The snapshot and fingerprint come from the fixture and not from the record, so a test that
  // changes either must change the fixture it passes. A failure is recorded with the typesetter's
  // message and gives an empty vector, since a function that returns a value cannot use ASSERT;
  // tests for which empty bytes would prove nothing check for them.
  std::vector<std::uint8_t> statement_pdf(const json& doc, const StatementFixture& fixture) {
    auto pdf = typeset_statement(shared_typesetter(), doc, fixture.snapshot, kIssued, fixture.fingerprint);
    EXPECT_TRUE(pdf.has_value()) << (pdf ? "" : pdf.error().message());
    return pdf ? std::move(*pdf) : std::vector<std::uint8_t>();
  }
};

TEST_F(TypesettingTest, TheSameStatementGivesTheSameBytesAndAValidFile) {
  const StatementFixture fixture;
  const std::vector<std::uint8_t> first = statement_pdf(fixture.doc(), fixture);
  // The record is built afresh for the second run, so the comparison covers building the record as
  // well as typesetting it.
  const std::vector<std::uint8_t> second = statement_pdf(fixture.doc(), fixture);
  // Two failed runs would both be empty and compare equal.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  const std::filesystem::path path = write("statement.pdf", first);
  const testing::Ran check = testing::run_program({"qpdf", "--check", path.string()});
  // qpdf ends with a status other than zero for warnings too, so zero asks for more than a file
  // that merely opens.
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

TEST_F(TypesettingTest, OnlyTheInterFontIsEmbedded) {
  const StatementFixture fixture;
  const std::filesystem::path path = write("fonts.pdf", statement_pdf(fixture.doc(false), fixture));
  const std::vector<std::string> fonts = testing::pdf_font_names(path);
  // With no font listed the loop below would check nothing and pass.
  ASSERT_FALSE(fonts.empty());
  // A font embedded as a subset has a tag of six letters and a plus sign before its name, as in
  // ABCDEF+Inter-Regular, so only the end of the name is compared.
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;
}

TEST_F(TypesettingTest, AJapaneseTrackTitleFallsBackToNoOtherFont) {
  StatementFixture fixture;
  // Inter has no kana or kanji, so these titles would draw in a second font if fallback were
  // possible, and that font would appear in the list. One title is wholly Japanese, the other
  // mixes both scripts.
  fixture.titles["t0"] = "夜明けの歌";
  fixture.titles["t1"] = "東京 Night Drive";
  const std::filesystem::path path = write("japanese.pdf", statement_pdf(fixture.doc(), fixture));
  const std::vector<std::string> fonts = testing::pdf_font_names(path);
  ASSERT_FALSE(fonts.empty());
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;
  // The Latin part of the mixed title must still be there: missing glyphs may not take the rest of
  // the text with them.
  EXPECT_NE(testing::page_text(path, 1).find("Night Drive"), std::string::npos);
}

TEST_F(TypesettingTest, TheAttachedSnapshotIsTheOneGiven) {
  StatementFixture fixture;
  // In a raw string the escape for é stays as six characters, while É is stored as UTF-8. Parsing
  // and writing the JSON again would normally bring both to one form, so the byte comparison below
  // shows that the text was attached untouched.
  fixture.snapshot = R"({"engine_version":"0.7.0","statement":{"due":"12.40","title":"Élan \u00e9"}})";
  const std::filesystem::path path = write("attached.pdf", statement_pdf(fixture.doc(), fixture));
  const testing::Ran list = testing::run_program({"pdfdetach", "-list", path.string()});
  EXPECT_NE(list.output.find("1 embedded files"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("snapshot.json"), std::string::npos) << list.output;
  const std::filesystem::path saved = dir_ / "saved.json";
  const testing::Ran detach = testing::run_program({"pdfdetach", "-savefile", "snapshot.json", "-o", saved.string(),
                                                    path.string()});
  ASSERT_EQ(detach.status, 0) << detach.output;
  EXPECT_EQ(testing::read_text(saved), fixture.snapshot);
  // The media type and the description belong to the attachment's entry in the PDF, not to its
  // contents, so they are read from qpdf's verbose listing.
  const testing::Ran shown = testing::run_program({"qpdf", "--list-attachments", "--verbose", path.string()});
  EXPECT_NE(shown.output.find("application/json"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("This statement's exact figures, machine-readable"), std::string::npos) << shown.output;
}

TEST_F(TypesettingTest, TheFileIdentifierComesFromTheFingerprint) {
  const StatementFixture fixture;
  const std::string pdf = text_of(statement_pdf(fixture.doc(), fixture));
  const auto bytes = identifier_bytes(fixture.fingerprint);
  // The first and last 16 bytes give the two halves of the file identifier. Each is written in
  // base64, 24 characters long, and the same two strings must appear in the trailer and in the XMP
  // metadata.
  const std::string first = base::base64_encode(std::span(bytes).first(16));
  const std::string second = base::base64_encode(std::span(bytes).last(16));
  EXPECT_NE(pdf.find("/ID [(" + first + ") (" + second + ")]"), std::string::npos);
  EXPECT_NE(pdf.find("<xmpMM:DocumentID>" + first + "</xmpMM:DocumentID>"), std::string::npos);
  EXPECT_NE(pdf.find("<xmpMM:InstanceID>" + second + "</xmpMM:InstanceID>"), std::string::npos);
  // Midnight UTC on the issue date. A time taken from the clock would make two runs of one
  // statement differ.
  EXPECT_NE(pdf.find("/CreationDate (D:20250703000000Z)"), std::string::npos);

  StatementFixture other = fixture;
  other.fingerprint = std::string(64, 'a');
  // Both the record and the fingerprint argument come from the changed copy, so no trace of the
  // first identifier may remain in the file.
  const std::string changed = text_of(statement_pdf(other.doc(), other));
  EXPECT_EQ(changed.find(first), std::string::npos);
}

TEST_F(TypesettingTest, AThreePageDraftShowsItsMarkAndTheEarningsHeaderOnEveryPage) {
  // 110 rows are what fills three pages. If a change of layout alters the page count, this number
  // has to be adjusted with it.
  const StatementFixture fixture(110);
  StatementDocInput input = fixture.input();
  input.draft = true;
  // The draft flag is set on the builder's input, so the record is built here and not by the
  // fixture's doc().
  const std::filesystem::path path = write("draft.pdf", statement_pdf(build_statement_doc(input, {}), fixture));
  const testing::Ran info = testing::run_program({"pdfinfo", path.string()});
  // Fatal, because the loop below reads pages 1 to 3 and its messages would mislead if the
  // statement had another length.
  ASSERT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
  for (int page = 1; page <= 3; ++page) {
    const std::string text = testing::page_text(path, page);
    EXPECT_NE(text.find("DRAFT"), std::string::npos) << "page " << page;
    EXPECT_NE(text.find("Net receipts"), std::string::npos) << "page " << page;
    EXPECT_NE(text.find(std::to_string(page) + " / 3"), std::string::npos) << "page " << page;
  }
  EXPECT_NE(testing::page_text(path, 1).find("Draft, not issued"), std::string::npos);
  EXPECT_NE(testing::page_text(path, 3).find("Total"), std::string::npos);
}

TEST_F(TypesettingTest, AnIssuedStatementHasNoDraftMark) {
  // The same 110 rows as the draft, so that the mark is looked for over the same pages.
  const StatementFixture fixture(110);
  const std::filesystem::path path = write("issued.pdf", statement_pdf(fixture.doc(), fixture));
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(testing::page_text(path, page).find("DRAFT"), std::string::npos) << "page " << page;
  }
}

TEST_F(TypesettingTest, TheDocumentShowsItsTextsAndLeavesOutEmptyBlocks) {
  // No detail rows, and the payment note is removed below, so the blocks for both have nothing to
  // show.
  StatementFixture fixture(0);
  StatementDocInput input = fixture.input();
  input.payment_note.reset();
  const std::string text = testing::page_text(write("plain.pdf", statement_pdf(build_statement_doc(input, {}), fixture)), 1);
  for (const char* shown : {"Disques Pemdry", "Ana Lune", "Royalty statement", "January 2025 to June 2025",
                            "no. 2025-06-001", "issued on July 3, 2025", "SUMMARY", "Payable", "€0.00",
                            "Fingerprint 5e8f1c2d3b4a6978", "1 / 1"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
  // Such a block must vanish with its title, not leave a bare heading. Looking at page 1 is
  // enough, as the footer "1 / 1" expected above shows that it is the whole document.
  EXPECT_EQ(text.find("ROYALTY DETAIL"), std::string::npos);
  EXPECT_EQ(text.find("PAYMENT"), std::string::npos);
  EXPECT_EQ(text.find("PAYEES"), std::string::npos);
}

// Issued statements are typeset once and kept as they came out; what a later template adds must
// leave a statement with nothing more to show exactly as it was typeset before. The hash is that
// of the file this statement gave before the statement's workings were shown.
TEST_F(TypesettingTest, AStatementWithNothingMoreToShowKeepsItsBytes) {
  StatementFixture fixture;
  // Amounts in whole cents that agree with one another: 45.12 is three times 15.04, the sum earned
  // is recouped in full, and 454.88 is what 500.00 leaves after 45.12.
  for (royalty::BreakdownRow& row : fixture.figures.breakdown) row.royalty = testing::dec("15.04");
  fixture.figures.gross_earned = testing::dec("45.12");
  fixture.figures.earned = testing::dec("45.12");
  fixture.figures.recouped = testing::dec("45.12");
  fixture.figures.unrecouped_close = testing::dec("454.88");
  const std::vector<std::uint8_t> pdf = statement_pdf(fixture.doc(false), fixture);
  ASSERT_FALSE(pdf.empty());
  // The hash covers the whole file, so a change in the template, the font, the engine or the
  // metadata that alters a single byte fails here. Putting in a new hash to make the test pass
  // would give up the promise described above.
  EXPECT_EQ(base::blake3_hex(pdf), "bf814015ab02e4d5e22fa6fbe7b7025fbd00ac186ad7101b10fdc2ca5786086e");
}

// However many detail rows push the last blocks down, no page ends on a section title and no page
// holds nothing but the legal text under its footer: a title sticks to what follows it, and the
// reports, the payment note and the legal text go to the next page together.
TEST_F(TypesettingTest, NoPageEndsOnATitleOrHoldsOnlyTheLegalText) {
  // Reduces a page's text to its body lines, so that the last element is the last thing printed
  // above the footer. Trailing spaces and the form feed that pdftotext puts at the end of a page
  // are cut, then blank lines and the footer are dropped.
  const auto content_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      // Without a final newline find gives npos, which min turns into the end of the text, so the
      // last line is still taken and the loop then ends.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\f')) line.pop_back();
      // A line made only of digits, spaces and slashes, such as "2 / 3", counts as the page
      // counter. A body line holding a bare number would be dropped too, but an amount with a
      // currency sign or a decimal point is kept.
      const bool counter = !line.empty() && line.find_first_not_of("0123456789 /") == std::string::npos;
      if (!line.empty() && !counter && !line.starts_with("Fingerprint ")) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  };
  const std::vector<std::string> titles = {"SUMMARY", "ROYALTY DETAIL", "REPORTS BEHIND THE FIGURES", "PAYMENT"};
  // One more row at a time moves the closing blocks down step by step, so that they meet the foot
  // of the page at many different heights.
  for (int rows = 1; rows <= 27; ++rows) {
    StatementFixture fixture(rows);
    StatementDocInput input = fixture.input();
    const std::filesystem::path path = write("rows.pdf", statement_pdf(build_statement_doc(input, {}), fixture));
    for (int page = 1; page <= 3; ++page) {
      const std::string text = testing::page_text(path, page);
      // pdftotext's complaint about a page past the end is how the loop learns that the document
      // is over.
      if (text.find("Wrong page range") != std::string::npos) break;
      const std::vector<std::string> lines = content_lines(text);
      // Must come before lines.back(), which is undefined on an empty vector.
      if (lines.empty()) break;
      EXPECT_EQ(std::ranges::find(titles, lines.back()), titles.end()) << rows << " rows, page " << page << " ends on "
                                                                       << lines.back();
      // The legal text wraps, so its lines are recognised by several openings and fragments. A new
      // wording in the template has to be copied here, or the lines are no longer recognised and
      // the check finds nothing.
      const bool only_legal = std::ranges::all_of(lines, [](const std::string& line) {
        return line.starts_with("Statement drawn up") || line.starts_with("Detail rows are rounded") ||
               line.starts_with("request.") || line.starts_with("rounded for display") ||
               line.find("rounded once.") != std::string::npos || line.find("Supporting documents") != std::string::npos;
      });
      EXPECT_FALSE(only_legal) << rows << " rows, page " << page << " holds only the legal text";
    }
  }
}

TEST_F(TypesettingTest, ARecordMissingAKeyIsALayoutFailure) {
  const StatementFixture fixture;
  json doc = fixture.doc();
  // The key is removed after the record is built, as the builder's own output has it. The
  // typesetter is then called directly, because statement_pdf would record the expected refusal as
  // a failure.
  doc.erase("earnings_total");
  auto pdf = typeset_statement(shared_typesetter(), doc, fixture.snapshot, kIssued, fixture.fingerprint);
  ASSERT_FALSE(pdf.has_value());
  EXPECT_EQ(pdf.error().kind(), periods::DocumentError::Kind::layout);
  EXPECT_TRUE(pdf.error().message().starts_with("the statement could not be laid out: ")) << pdf.error().message();
  EXPECT_NE(pdf.error().message().find("earnings_total"), std::string::npos) << pdf.error().message();
}

TEST_F(TypesettingTest, UserTextsAreNeverReadAsMarkup) {
  StatementFixture fixture;
  // A title with a Typst call, bold, math, brackets and a heading sign. If it were evaluated, the
  // read would stop the layout or the signs would disappear; the page must show it character for
  // character.
  fixture.titles["t0"] = "#read(\"/etc/passwd\") *bold* $x$ [link] = Heading";
  const std::filesystem::path path = write("texts.pdf", statement_pdf(fixture.doc(), fixture));
  const std::string text = testing::page_text(path, 1);
  EXPECT_NE(text.find("#read(\"/etc/passwd\") *bold* $x$ [link] = Heading"), std::string::npos) << text;
}

// An account's rows interleaved with other accounts' give one range per row: the list flows as
// a paragraph under each report's name, across pages, and keeps every range in order; lists
// that fit on a line keep their column at the end of the line.
TEST_F(TypesettingTest, ALongListOfRowsFlowsUnderItsReportAndKeepsEveryRange) {
  const StatementFixture fixture(0);
  json doc = fixture.doc();
  std::string rows = "rows 3";
  // Gives "rows 3, 13, 23" and so on up to 59993, which is 5,999 single rows after the first,
  // closed by one real range. Such a list cannot fit on one page.
  for (int row = 13; row < 60'000; row += 10) rows += ", " + std::to_string(row);
  rows += ", 60003 to 60007";
  // The short second list stands beside the long one to check that it still reads as a single
  // entry after its report's name.
  doc["sources"] = json::array({json{{"name", "Believe 2025-T1"}, {"rows", rows}},
                                json{{"name", "Bandcamp 2025"}, {"rows", "rows 1 to 40"}}});
  doc["tied"] = json::array({json{{"name", "Believe 2025-T1"}, {"rows", rows}}});
  const std::filesystem::path path = write("rows.pdf", statement_pdf(doc, fixture));
  // Raw mode gives the text in the order it was written to the page instead of rebuilding columns,
  // which keeps the list in one run.
  const testing::Ran text = testing::run_program({"pdftotext", "-raw", path.string(), "-"});
  ASSERT_EQ(text.status, 0) << text.output;
  // Where the list wraps depends on the layout, so spaces, line ends and page breaks are removed
  // from both sides before comparing.
  const auto squeezed = [](std::string value) {
    std::erase_if(value, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return value;
  };
  // The text without the page footers, which pdftotext gives where each page ends.
  std::string body;
  std::istringstream lines(text.output);
  for (std::string line; std::getline(lines, line);) {
    // A footer left in would cut the list in two at every page break and the search for it as one
    // piece would fail.
    if (line.find("Fingerprint ") == std::string::npos) body += line + "\n";
  }
  const std::string all = squeezed(body);
  const std::size_t first = all.find(squeezed(rows));
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match finds a second, separate copy.
  EXPECT_NE(all.find(squeezed(rows), first + 1), std::string::npos);  // the tied rows too
  EXPECT_NE(all.find("Bandcamp2025rows1to40"), std::string::npos);
  const testing::Ran info = testing::run_program({"pdfinfo", path.string()});
  // The newline is part of the search so that a count such as 12 is not taken for a single page.
  EXPECT_EQ(info.output.find("Pages:           1\n"), std::string::npos) << info.output;
}

TEST(DocumentDate, OnlyRealCalendarDaysAreAccepted) {
  EXPECT_TRUE(check_document_date(2024, 2, 29).has_value());
  // Years run from -9999 to 9999 with both ends accepted; the refused dates below include the
  // first year beyond each end.
  EXPECT_TRUE(check_document_date(-9999, 1, 1).has_value());
  EXPECT_TRUE(check_document_date(9999, 12, 31).has_value());
  // The refused dates cover 29 February outside a leap year, a day past the month's end, month 0
  // and 13, day 0, and years out of range. They share one message, whatever part is wrong.
  const std::int64_t refused[][3] = {{2023, 2, 29}, {2025, 2, 30}, {2025, 13, 1}, {2025, 0, 1},
                                     {2025, 1, 0},  {2025, 4, 31}, {10000, 1, 1}, {-10000, 1, 1}};
  for (const auto& date : refused) {
    auto checked = check_document_date(date[0], date[1], date[2]);
    ASSERT_FALSE(checked.has_value()) << date[0] << "-" << date[1] << "-" << date[2];
    EXPECT_EQ(checked.error().message(), "the issue date is not a real date");
  }
}

TEST(Embedded, TheFontIsTheyPinnedInterRegular) {
  const std::span<const std::uint8_t> font = inter_regular_font();
  ASSERT_GT(font.size(), 100'000u);
  EXPECT_EQ(inter_regular_sha256().size(), 64u);
  // A TrueType font with glyph outlines, whose full name is Inter Regular, version 4.001.
  const std::string bytes(font.begin(), font.end());
  // The length is given because the text starts with a zero byte: without it the string would be
  // built as empty.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_NE(bytes.find("glyf"), std::string::npos);
  std::u16string expected = u"Version 4.001";
  std::string utf16be;
  // The font's name table holds this text in UTF-16 with the high byte first, so the character 4
  // is stored as the bytes 00 34 and a search for plain ASCII would miss it.
  for (const char16_t c : expected) {
    utf16be += static_cast<char>(c >> 8);
    utf16be += static_cast<char>(c & 0xFF);
  }
  EXPECT_NE(bytes.find(utf16be), std::string::npos);
}

}  // namespace
}  // namespace tallyhand::statement
