// Received documents (PDF, DOCX, plain text) read to their canonical text, as the pipeline's read
// step reads mail attachments. Whatever the bytes, the reading ends (a PDF library fault is
// contained in its child process) and a result is coherent: the format is the one the leading
// bytes name, the text is valid UTF-8, every page span lies inside it on character boundaries in
// page order and holds a canonical form, and the scanned pages listed are pages of the document.
// The archive bound the pipeline checks first (`archive_unpacks_past`) says the same twice, and
// an archive past a bound is past every lower one.
#include "documents/archive_bound.hpp"
#include "documents/read_document.hpp"
#include "base/utf8.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

namespace {

class NoLanguage final : public documents::LanguageDetector {
 public:
  std::optional<documents::LanguageGuess> detect(std::string_view text) const override {
    // The real detector too, for its own reading of the text; its answer is not kept.
    (void)documents::cld2_detector().detect(text);
    return std::nullopt;
  }
};

bool on_boundary(std::string_view text, std::uint64_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{1} << 20}) {
    const bool past = documents::archive_unpacks_past(bytes, limit);
    FUZZ_CHECK(documents::archive_unpacks_past(bytes, limit) == past);
    if (past && limit > 0) FUZZ_CHECK(documents::archive_unpacks_past(bytes, limit / 2));
  }
  static const NoLanguage detector;
  const auto read = documents::read_document_text(bytes, nullptr, detector);
  const std::string_view text = fuzz::as_text(bytes);
  if (!read) {
    FUZZ_CHECK(static_cast<int>(read.error()) <= 3);  // no recogniser, so never code 4
    if (size == 0) FUZZ_CHECK(read.error() == documents::ReadError::unsupported);
    return 0;
  }
  if (text.starts_with("%PDF-")) {
    FUZZ_CHECK(read->format == documents::DocumentFormat::pdf);
  } else if (text.starts_with(std::string_view("PK\x03\x04", 4))) {
    FUZZ_CHECK(read->format == documents::DocumentFormat::docx);
  } else {
    FUZZ_CHECK(read->format == documents::DocumentFormat::text);
    FUZZ_CHECK(read->document.text == documents::canonical_form(text));
  }
  const auto& document = read->document;
  FUZZ_CHECK(base::valid_utf8(document.text));
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < document.pages.size(); ++i) {
    const auto& span = document.pages[i];
    FUZZ_CHECK(span.page == i + 1);
    FUZZ_CHECK(span.start >= previous_end && span.start <= span.end && span.end <= document.text.size());
    FUZZ_CHECK(on_boundary(document.text, span.start) && on_boundary(document.text, span.end));
    const std::string_view page = std::string_view(document.text).substr(span.start, span.end - span.start);
    FUZZ_CHECK(documents::canonical_form(page) == page);
    FUZZ_CHECK(!span.recognised);
    previous_end = span.end;
  }
  if (read->format != documents::DocumentFormat::pdf) FUZZ_CHECK(document.pages.size() == 1 && read->needs_ocr.empty());
  std::uint32_t last = 0;
  for (const auto page : read->needs_ocr) {
    FUZZ_CHECK(page > last && page <= document.pages.size());
    last = page;
  }
  FUZZ_CHECK(!read->language.has_value());
  return 0;
}
