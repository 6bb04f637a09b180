#include "documents/read_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "documents/tests/document_fixtures.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::documents {
namespace {

using testing::bytes_of;
using testing::make_pdf;
using testing::text_page;

// A language guess fixed by the test.
class FixedDetector final : public LanguageDetector {
 public:
  explicit FixedDetector(std::optional<LanguageGuess> guess) : guess_(std::move(guess)) {}
  std::optional<LanguageGuess> detect(std::string_view) const override { return guess_; }

 private:
  std::optional<LanguageGuess> guess_;
};

// A recogniser that answers from a script and records the pages asked.
class ScriptedRecognizer final : public platform::TextRecognizer {
 public:
  // The page is recorded before the failure check, so a failing page shows up in asked as well.
  std::expected<std::string, platform::RecognitionFailure> recognise_page(std::span<const std::uint8_t>,
                                                                          std::uint32_t page) const override {
    asked.push_back(page);
    if (page == failing_page) return std::unexpected(platform::RecognitionFailure::not_recognised);
    return "recognised text of page " + std::to_string(page);
  }
  // Pages are numbered from 1, so the default 0 matches no page and nothing fails.
  std::uint32_t failing_page = 0;
  // Mutable because recognise_page is const in the interface but has to record its calls.
  mutable std::vector<std::uint32_t> asked;
};

const FixedDetector kNoLanguage{std::nullopt};

std::expected<ReadDocument, ReadError> read(const std::vector<std::uint8_t>& bytes,
                                            const platform::TextRecognizer* recognizer = nullptr,
                                            const LanguageDetector& detector = kNoLanguage) {
  return read_document_text(bytes, recognizer, detector);
}

// Lets tests pass literals and strings. A plain literal ends at its first NUL, so inputs holding
// NUL bytes need a string_view with an explicit length.
std::expected<ReadDocument, ReadError> read(std::string_view bytes) { return read(bytes_of(bytes)); }

// Must stay below the read helpers: their return type names the ReadDocument result of the
// enclosing namespace, which this fixture hides from here on.
class ReadDocument : public store::testing::TempDirTest {
 protected:
  // Calls share one scratch path, so use the returned bytes and don't count on the file of an
  // earlier call.
  std::vector<std::uint8_t> docx(std::string_view paragraphs, zip_int32_t method = ZIP_CM_DEFLATE,
                                 bool encrypted = false) {
    return testing::make_docx(paragraphs, dir_ / "scratch.zip", method, encrypted);
  }
  // On failure it returns a marker instead of dereferencing an empty result, so the caller's
  // comparison fails too and the test carries on.
  std::string docx_text(std::string_view paragraphs) {
    auto read_docx = read(docx(paragraphs));
    EXPECT_TRUE(read_docx.has_value());
    if (!read_docx) return "<failed>";
    EXPECT_EQ(read_docx->format, DocumentFormat::docx);
    return read_docx->document.text;
  }
};

TEST_F(ReadDocument, FormatFromTheLeadingBytes) {
  // Empty input has no format, while a single letter is already enough for text.
  EXPECT_EQ(read("").error(), ReadError::unsupported);
  EXPECT_EQ(read("a")->document.text, "a");
  EXPECT_EQ(read("a")->format, DocumentFormat::text);
  EXPECT_EQ(read(std::string_view("PK\x03\x04", 4)).error(), ReadError::unsupported);
  // The PDF signature includes the hyphen; without it the bytes are ordinary valid text.
  EXPECT_EQ(read("%PDF without its hyphen")->format, DocumentFormat::text);
  EXPECT_EQ(read(std::string_view("\xFF\xFEh\0i\0", 6)).error(), ReadError::unsupported);  // UTF-16
  // With the length left out, the view would stop at the NUL and hold just "a", which reads as
  // text.
  EXPECT_EQ(read(std::string_view("a\0b", 3)).error(), ReadError::unsupported);
  EXPECT_EQ(read("caf\xE9").error(), ReadError::unsupported);  // not UTF-8
  // The byte order mark is dropped and CRLF becomes LF before offsets are taken: 5 + 1 + 5 bytes
  // give the span 0 to 11.
  const auto with_mark = read("\xEF\xBB\xBFhello\r\nworld");
  EXPECT_EQ(with_mark->document.text, "hello\nworld");
  EXPECT_EQ(with_mark->document.pages, (std::vector<PageSpan>{{0, 11, 1, false}}));
  EXPECT_TRUE(with_mark->needs_ocr.empty());
  // A workbook is a ZIP package without a DOCX body.
  const auto workbook = testing::make_zip({{"xl/workbook.xml", "<workbook/>"}}, dir_ / "book.xlsx");
  EXPECT_EQ(read(workbook).error(), ReadError::unsupported);
  EXPECT_EQ(format_name(DocumentFormat::pdf), "pdf");
  EXPECT_EQ(format_name(DocumentFormat::docx), "docx");
  EXPECT_EQ(format_name(DocumentFormat::text), "text");
}

TEST_F(ReadDocument, DocxRunsAndReferences) {
  EXPECT_EQ(docx_text("<w:p><w:r><w:t>a &amp; b</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>c</w:t></w:r></w:p>"),
            "a & b c");
  EXPECT_EQ(docx_text("<w:p><w:r><w:t>&#x41;&#66;&nbsp;</w:t></w:r></w:p>"), "AB");
  // Unlike the self-closed tab above, which gives a space, a tab written as an open and close pair
  // adds nothing.
  EXPECT_EQ(docx_text("<w:p><w:r><w:t>x</w:t><w:tab></w:tab><w:t>y</w:t></w:r></w:p>"), "xy");
  EXPECT_EQ(docx_text("<w:p><w:r><w:t>line</w:t><w:br/><w:t>next</w:t></w:r></w:p>"), "line\nnext");
  EXPECT_EQ(docx_text("<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE"
                      "</w:instrText><w:t>kept</w:t></w:r></w:p>"),
            "kept");
  // D800 is a lone surrogate and 1114112 is 0x110000, one past the last Unicode code point. Both
  // are dropped without failing the read.
  EXPECT_EQ(docx_text("<w:p><w:r><w:t>&lt;&gt;&quot;&apos;&#xD800;&#1114112;</w:t></w:r></w:p>"), "<>\"'");
  EXPECT_EQ(docx_text("<w:p><w:r><w:t><![CDATA[hidden]]>seen<!-- note --></w:t></w:r></w:p>"), "seen");
  EXPECT_EQ(docx_text("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>y</w:t>"
                      "</w:r></w:p></w:tc></w:tr></w:tbl>"),
            "x\ny");
  // The raw body text ends each paragraph with a newline and each cell with a space. The full read
  // of the same cells above yields the tidied "x\ny".
  EXPECT_EQ(docx_body_text("<w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>y</w:t>"
                           "</w:r></w:p></w:tc></w:tr>"),
            "x\n y\n ");
  // The main namespace under another prefix: no "w:t" element, so no text.
  const auto other_prefix = read(testing::make_zip(
      {{"word/document.xml", "<o:document xmlns:o=\"x\"><o:body><o:p><o:r><o:t>text</o:t></o:r></o:p></o:body>"
                             "</o:document>"}},
      dir_ / "o.docx"));
  EXPECT_EQ(other_prefix->document.text, "");
}

TEST_F(ReadDocument, DocxPackages) {
  const std::string body = "<w:p><w:r><w:t>stored body</w:t></w:r></w:p>";
  EXPECT_EQ(read(docx(body, ZIP_CM_STORE))->document.text, "stored body");
  EXPECT_EQ(read(docx(body, ZIP_CM_DEFLATE))->document.text, "stored body");
  // An encrypted entry in a DOCX counts as an unreadable package; the encrypted error is what a
  // locked PDF gets.
  EXPECT_EQ(read(docx(body, ZIP_CM_DEFLATE, true)).error(), ReadError::package_unreadable);
  // Makes sure libzip can write bzip2 here, so the refusal below concerns a real bzip2 entry.
  ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1));
  EXPECT_EQ(read(docx(body, ZIP_CM_BZIP2)).error(), ReadError::package_unreadable);
  // Entry names are case-sensitive: with a capital D there is no DOCX body, so the package is
  // unsupported rather than unreadable.
  EXPECT_EQ(read(testing::make_zip({{"word/Document.xml", testing::docx_body(body)}}, dir_ / "c.zip")).error(),
            ReadError::unsupported);
  EXPECT_EQ(read(docx("<w:p><w:r><w:t>unclosed</w:t></w:r>")).error(), ReadError::package_unreadable);
  EXPECT_EQ(read(docx("<w:p><w:r><w:t>bad \xC3 byte</w:t></w:r></w:p>")).error(), ReadError::package_unreadable);
  EXPECT_EQ(read(docx("<w:p><w:r><w:t>a &unterminated b</w:t></w:r></w:p>")).error(), ReadError::package_unreadable);
  // Damaged compressed data.
  auto damaged = docx(std::string(2000, 'a'));
  // XOR with a nonzero value changes each of these 40 bytes. Only failure is required, not a
  // particular error.
  for (std::size_t i = 100; i < 140; ++i) damaged[i] ^= 0x5A;
  EXPECT_FALSE(read(damaged).has_value());
}

TEST_F(ReadDocument, ScannedPageThreshold) {
  // The three spaces bring the length to 42, so this page would pass a limit of 40 if spaces were
  // counted. Only the 39 letters count, and one more letter tips it.
  const std::string thirty_nine = "abcdefghij abcdefghij abcdefghij abcdefghi";  // 39 letters
  const std::string forty = thirty_nine + "j";
  const auto first = text_page({"First page with more than enough text to count as a text page."});
  const auto third = text_page({"Third page, also with more than enough characters on it."});

  const auto scanned = read(make_pdf({first, text_page({thirty_nine}), third}));
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->format, DocumentFormat::pdf);
  EXPECT_EQ(scanned->needs_ocr, (std::vector<std::uint32_t>{2}));
  ASSERT_EQ(scanned->document.pages.size(), 3u);
  const auto& page2 = scanned->document.pages[1];
  // A page listed for OCR still keeps the little text it has, and its span still points at it.
  EXPECT_EQ(scanned->document.text.substr(page2.start, page2.end - page2.start), thirty_nine);

  const auto not_scanned = read(make_pdf({first, text_page({forty}), third}));
  EXPECT_TRUE(not_scanned->needs_ocr.empty());

  // An image-only page keeps its empty text and an empty span.
  const auto image = read(make_pdf({first, testing::blank_image_page(), third}));
  EXPECT_EQ(image->needs_ocr, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(image->document.pages[1].start, image->document.pages[1].end);
  // A PDF without pages is a successful read with no spans, not an error.
  EXPECT_EQ(read(make_pdf({}))->document.pages.size(), 0u);
}

TEST_F(ReadDocument, RecognizerReplacesScannedPagesOrFailsTheRead) {
  const auto pdf = make_pdf({text_page({"A first page whose text is long enough to be kept as it is."}),
                             testing::blank_image_page(), text_page({"short"})});
  ScriptedRecognizer recognizer;
  const auto read_with = read(pdf, &recognizer);
  ASSERT_TRUE(read_with.has_value());
  EXPECT_TRUE(read_with->needs_ocr.empty());
  // The long first page is never sent to the recogniser; the blank page and the five-letter page
  // are.
  EXPECT_EQ(recognizer.asked, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_FALSE(read_with->document.pages[0].recognised);
  EXPECT_TRUE(read_with->document.pages[1].recognised);
  EXPECT_NE(read_with->document.text.find("recognised text of page 3"), std::string::npos);

  ScriptedRecognizer failing;
  failing.failing_page = 2;
  EXPECT_EQ(read(pdf, &failing).error(), ReadError::recognition_failed);
  // The first failure ends the read: page 3 also needs recognition but isn't asked for, and no
  // partial document comes back.
  EXPECT_EQ(failing.asked, (std::vector<std::uint32_t>{2}));
}

TEST_F(ReadDocument, EncryptedPdf) {
  TALLYHAND_REQUIRE_TOOL(testing::have_tool("qpdf"), "qpdf is missing (scripts/setup installs it)");
  const auto plain = dir_ / "plain.pdf";
  const auto locked = dir_ / "locked.pdf";
  testing::write_file_bytes(plain, make_pdf({text_page({"A confidential contract between the label and Lune."})}));
  const auto command = fmt::format("qpdf --encrypt user owner 256 -- '{}' '{}'", plain.string(), locked.string());
  // If qpdf failed there would be no locked file, and the check below would test something else.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read(testing::read_file_bytes(locked)).error(), ReadError::encrypted);
}

TEST_F(ReadDocument, CrashGuard) {
  // Cut short and damaged PDFs answer "unreadable" and the program goes on.
  const auto whole = make_pdf({text_page({"Some text on a page that is long enough to be read."})});
  // The first 40 bytes keep the signature, so the input is taken for a PDF and fails as
  // unreadable, not as unsupported.
  EXPECT_EQ(read(std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40)).error(), ReadError::unreadable);
  EXPECT_EQ(read("%PDF-1.7\n garbage that is no PDF at all").error(), ReadError::unreadable);
  std::vector<std::uint8_t> damaged = whole;
  // Starting at 20 leaves the signature intact. The mapping changes every byte it touches, since
  // 30 * b + 1 is odd and so never 0 modulo 256; 65, for example, becomes 224.
  for (std::size_t i = 20; i < damaged.size(); i += 7) damaged[i] = static_cast<std::uint8_t>(damaged[i] * 31 + 1);
  const auto answer = read(damaged);
  // A PDF library may repair such damage, so success is allowed too, as long as the format is
  // still PDF.
  EXPECT_TRUE(!answer.has_value() || answer->format == DocumentFormat::pdf);
  // Read last, to show that the failed inputs before it left the reader working.
  EXPECT_EQ(read(whole)->document.text, "Some text on a page that is long enough to be read.");
}

// A PDF whose streams inflate to gigabytes is refused before the PDF library decodes them (which
// took the reader's whole two minutes); an ordinary compressed PDF still reads.
TEST_F(ReadDocument, PdfBombsAreRefusedInSeconds) {
  for (const auto& [name, bomb] : {std::pair{"2 GiB of text", testing::text_bomb_pdf()},
                                   std::pair{"4 GiB of zeros", testing::zeros_bomb_pdf()}}) {
    // The file itself stays under 8 MiB, so its size gives no hint of what it inflates to.
    EXPECT_LT(bomb.size(), 8u << 20) << name;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read(bomb).error(), ReadError::unreadable) << name;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(10)) << name;
    std::cout << "[ figures  ] " << name << " in " << bomb.size() << " bytes refused in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
  }
  const std::string content = "BT /F1 12 Tf 72 770 Td (A compressed letter about the March sales.) Tj ET";
  const auto compressed = testing::pdf_with_content_stream(testing::repeated_zlib_stream(content, "", 0, ""));
  EXPECT_EQ(read(compressed)->document.text, "A compressed letter about the March sales.");
}

// A document's text is kept up to 64 MiB: a longer one is unreadable, whatever its format.
TEST_F(ReadDocument, TextPastTheLimitIsUnreadable) {
  std::string text(kDocumentTextLimit + 1, 'a');
  // Newlines overwrite letters instead of being inserted, giving lines of 80 letters while the
  // total stays exactly one byte over the limit.
  for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  EXPECT_EQ(read(text).error(), ReadError::unreadable);
}

TEST_F(ReadDocument, LanguageGuess) {
  const auto text = bytes_of("Dit is een Nederlandse tekst.");
  const FixedDetector dutch(LanguageGuess{"nl", 0.95});
  // A confidence of exactly 0.9 is not enough, while 0.95 above is.
  const FixedDetector unsure(LanguageGuess{"nl", 0.9});
  // Refused for its language: its confidence is higher than that of the accepted Dutch guess.
  const FixedDetector russian(LanguageGuess{"ru", 0.99});
  EXPECT_EQ(read(text, nullptr, dutch)->language, "nl");
  EXPECT_EQ(read(text, nullptr, unsure)->language, std::nullopt);
  EXPECT_EQ(read(text, nullptr, russian)->language, std::nullopt);

  // CLD2 itself.
  const std::string french =
      "Le présent contrat est conclu entre le label et l'artiste pour une durée de trois ans. L'artiste "
      "accorde au label le droit exclusif de reproduire et de distribuer ses enregistrements dans le monde "
      "entier, en échange d'une redevance calculée sur les recettes nettes perçues par le label.";
  EXPECT_EQ(read_document_text(bytes_of(french), nullptr)->language, "fr");
  const std::string russian_text =
      "Настоящий договор заключён между звукозаписывающей компанией и исполнителем сроком на три года. "
      "Исполнитель передаёт компании исключительное право воспроизводить и распространять свои записи во всём "
      "мире. Взамен компания выплачивает вознаграждение, рассчитанное от чистой выручки, полученной от продажи и "
      "прослушивания записей.";
  EXPECT_EQ(read_document_text(bytes_of(russian_text), nullptr)->language, std::nullopt);
  // Asks the detector directly, to show that it does recognise the text as Russian with confidence
  // above 0.9. The missing language above therefore comes from the reader's choice of languages,
  // not from a weak guess.
  const auto guess = cld2_detector().detect(russian_text);
  ASSERT_TRUE(guess.has_value());
  EXPECT_EQ(guess->code, "ru");
  EXPECT_GT(guess->confidence, 0.9);
  EXPECT_FALSE(cld2_detector().detect("").has_value());
}

}  // namespace
}  // namespace tallyhand::documents
