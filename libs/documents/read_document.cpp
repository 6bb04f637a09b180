/*
 * Turns raw document bytes into one canonical text with a language guess, choosing a PDF, DOCX or
 * plain-text branch by the leading bytes. The PDF branch extracts in a child process: the page
 * texts are flattened to one string there, unpacked here, and then judged page by page for
 * scanning. The DOCX branch copies one archive entry into memory and lets an XML event handler
 * collect its text. The branches meet at the end of read_document_text, where the length limit and
 * the language detection apply to the canonical text.
 */
#include "documents/read_document.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <algorithm>
#include <memory>

#include "base/utf8.hpp"
#include "documents/pdf_streams.hpp"
#include "documents/xml_events.hpp"
#include "platform/contained.hpp"

namespace tallyhand::documents {
namespace {

constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::string_view kZipMagic = "PK\x03\x04";

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  // The length test comes first so that input shorter than the magic is never read past its end.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A view of the caller's bytes, not a copy, so it must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using base::append_utf8;

// Bytes that are not UTF-8 as U+FFFD, so that every page text is valid UTF-8.
std::string valid_text(std::string_view s) {
  if (base::valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t length = base::utf8_sequence_length(s, i);
    // A bad byte is replaced alone and the scan resumes at the next one, so 61 FF 62 becomes "a",
    // U+FFFD, "b". Since U+FFFD takes three bytes, the result can be up to three times as long as
    // the input.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  return out;
}

// The events of a DOCX body to its text.
class BodyText final : public XmlEvents {
 public:
  // Any start tag sets the flag anew, so text counts only directly inside "w:t", and the
  // indentation between elements is dropped.
  void start_tag(std::string_view name) override { in_run_ = name == "w:t"; }
  void end_tag(std::string_view name) override {
    // Breaks are added when the element closes, after its content: a table cell holding the one
    // paragraph "A" gives "A", a line feed, then a space.
    if (name == "w:p") text_.push_back('\n');
    if (name == "w:tc") text_.push_back(' ');
    in_run_ = false;
  }
  // The flag is left alone here, so an empty "w:t" element does not open a run.
  void empty_tag(std::string_view name) override {
    if (name == "w:br" || name == "w:cr") text_.push_back('\n');
    if (name == "w:tab") text_.push_back(' ');
  }
  void text(std::string_view data) override {
    if (in_run_) text_.append(data);
  }
  void character_reference(std::optional<char32_t> c) override {
    if (in_run_ && c) append_utf8(text_, *c);
  }
  void entity_reference(std::string_view name) override {
    if (!in_run_) return;
    // These are the five entities XML predefines; any other name adds nothing to the text.
    if (name == "lt") text_.push_back('<');
    else if (name == "gt") text_.push_back('>');
    else if (name == "amp") text_.push_back('&');
    else if (name == "quot") text_.push_back('"');
    else if (name == "apos") text_.push_back('\'');
  }

  std::string take() { return std::move(text_); }

 private:
  bool in_run_ = false;
  std::string text_;
};

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which fits a source that is the
  // caller's read-only bytes.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The DOCX body's content: none for "not a DOCX package" (Unsupported), the error for a body
// that cannot be read.
std::expected<std::optional<std::string>, ReadError> read_docx_body(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the bytes stay the caller's and must live as long
  // as the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return std::optional<std::string>();
  zip_error_init(&error);
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // A failed open leaves the source with the caller, so it is freed here; after a successful
    // open the archive owns it, and freeing it again would be a double free.
    zip_source_free(source);
    return std::optional<std::string>();
  }
  const zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", ZIP_FL_ENC_RAW);
  // Up to this point a failure means "not a DOCX package" and gives an empty optional; from here
  // on the body entry exists, so failures are package_unreadable.
  if (index < 0) return std::optional<std::string>();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0) {
    return std::unexpected(ReadError::package_unreadable);
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(ReadError::package_unreadable);
  }
  // A compression method that libzip does not report is refused too, whereas an unreported
  // encryption method passes the test above.
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(ReadError::package_unreadable);
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::unexpected(ReadError::package_unreadable);
  std::string content;
  std::vector<char> buffer(1 << 16);
  while (content.size() < kDocxBodyLimit) {
    // Each read asks for no more than the room left, so the content never passes the limit
    // whatever size the entry declares: with 10 bytes of room, 10 are requested rather than 65536.
    const std::size_t want = std::min(buffer.size(), kDocxBodyLimit - content.size());
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
    if (n < 0) return std::unexpected(ReadError::package_unreadable);
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

// The child's answer: "0" and the pages as (4-byte little-endian length, bytes), or "1" and the
// library's message.
std::string encode_pages(const std::expected<std::vector<std::string>, std::string>& pages) {
  std::string out;
  if (!pages) return "1" + pages.error();
  out.push_back('0');
  for (const auto& page : *pages) {
    const auto size = static_cast<std::uint32_t>(page.size());
    // The length goes out low byte first: the page "Hi" becomes 02 00 00 00 48 69. An empty page
    // is still written, as four zero bytes, so later pages keep their numbers.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    out += page;
  }
  return out;
}

// Inverse of encode_pages, for an answer that may be cut short. An empty answer is a failure,
// while "0" alone is a document without pages.
std::expected<std::vector<std::string>, std::string> decode_pages(std::string_view answer) {
  if (answer.empty()) return std::unexpected(std::string("the PDF reader failed"));
  if (answer[0] == '1') return std::unexpected(std::string(answer.substr(1)));
  std::vector<std::string> pages;
  for (std::size_t at = 1; at < answer.size();) {
    // Comparing against the bytes that remain, rather than adding to the position, cannot
    // overflow; the position never exceeds the answer's size, so the subtraction does not wrap.
    if (answer.size() - at < 4) return std::unexpected(std::string("the PDF reader failed"));
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(answer[at + i])) << (8 * i);
    at += 4;
    if (answer.size() - at < size) return std::unexpected(std::string("the PDF reader failed"));
    pages.emplace_back(answer.substr(at, size));
    at += size;
  }
  return pages;
}

// The PDF library's messages of the reading in progress on this thread (extract_pdf_pages).
thread_local std::string g_poppler_messages;

ReadError pdf_error(std::string message) {
  // Only ASCII letters are lowered, independent of the locale, so "Encrypted" and "encrypted" both
  // match below.
  std::transform(message.begin(), message.end(), message.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (message.find("encrypt") != std::string::npos || message.find("password") != std::string::npos) {
    return ReadError::encrypted;
  }
  return ReadError::unreadable;
}

std::expected<ReadDocument, ReadError> read_pdf(std::span<const std::uint8_t> bytes,
                                                const platform::TextRecognizer* recognizer) {
  const std::uint64_t bound = pdf_inflation_bound(bytes.size());
  if (inflated_stream_bytes(bytes, bound) > bound) return std::unexpected(ReadError::unreadable);
  auto pages = read_pdf_pages(bytes);
  if (!pages) return std::unexpected(pdf_error(pages.error()));
  ReadDocument read;
  read.format = DocumentFormat::pdf;
  std::vector<PageText> texts;
  texts.reserve(pages->size());
  for (std::size_t i = 0; i < pages->size(); ++i) {
    // Page numbers are one-based: index 0 is page 1, both for the recogniser and in needs_ocr.
    const auto number = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, UINT32_MAX));
    PageText page{std::move((*pages)[i]), false};
    // The count is taken on the canonical form, so layout white space does not make a page look
    // full: 39 visible characters count as scanned, 40 do not.
    if (visible_characters(canonical_form(page.text)) < kScannedPageCharacters) {
      if (recognizer != nullptr) {
        auto recognised = recognizer->recognise_page(bytes, number);
        // The recogniser's error number is carried over unchanged, so its error values must keep
        // the same numbers as the matching ReadError values.
        if (!recognised) return std::unexpected(static_cast<ReadError>(recognised.error()));
        page = PageText{valid_text(*recognised), true};
      } else {
        read.needs_ocr.push_back(number);
      }
    }
    texts.push_back(std::move(page));
  }
  read.document = canonical_text(texts);
  return read;
}

}  // namespace

std::string_view format_name(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::pdf:
      return "pdf";
    case DocumentFormat::docx:
      return "docx";
    case DocumentFormat::text:
      break;
  }
  return "text";
}

std::expected<std::vector<std::string>, std::string> extract_pdf_pages(std::span<const std::uint8_t> bytes) {
  // Messages left by an earlier reading on this thread would otherwise be reported as this
  // document's, and could turn its error into "encrypted".
  g_poppler_messages.clear();
  poppler::set_debug_error_function(
      [](const std::string& message, void*) {
        // The cap is tested before appending, so the last message is kept whole and the total may
        // end somewhat above 4096 bytes.
        if (g_poppler_messages.size() < 4096) g_poppler_messages += message + "\n";
      },
      nullptr);
  // Poppler reads from these bytes without copying them, so they must outlive the document. Its
  // length parameter is an int, hence the clamp, which keeps a larger size from turning negative.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX))));
  if (!document) {
    return std::unexpected(g_poppler_messages.empty() ? std::string("the document does not open")
                                                      : g_poppler_messages);
  }
  // poppler opens a document whose text is locked behind a user password without an error.
  if (document->is_locked()) return std::unexpected("the document is encrypted: a password is needed\n" + g_poppler_messages);
  std::vector<std::string> pages;
  const int count = std::max(document->pages(), 0);
  // The page count comes from the file, so the memory reserved up front is capped at 65536
  // entries; a longer document still grows the vector as pages arrive.
  pages.reserve(static_cast<std::size_t>(std::min(count, 1 << 16)));
  std::size_t text_bytes = 0;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) {
      // A page that cannot be created keeps its place as an empty text, so that index and page
      // number stay in step; read_pdf then treats it as scanned.
      pages.emplace_back();
      continue;
    }
    const poppler::byte_array utf8 = page->text().to_utf8();
    text_bytes += utf8.size();
    // Checked on the running sum before the page is stored. The message mentions neither
    // encryption nor a password, so pdf_error maps it to unreadable.
    if (text_bytes > kDocumentTextLimit) return std::unexpected(std::string("the document's text is too long"));
    pages.push_back(valid_text(std::string_view(utf8.data(), utf8.size())));
  }
  return pages;
}

std::expected<std::vector<std::string>, std::string> read_pdf_pages(std::span<const std::uint8_t> bytes) {
  platform::ContainedLimits limits;
  limits.deadline = std::chrono::milliseconds(120'000);
  // The child hands back a single string, which is why the pages or the error are encoded inside
  // the lambda and decoded after it.
  auto answer = platform::run_contained([&] { return encode_pages(extract_pdf_pages(bytes)); }, limits);
  if (!answer) return std::unexpected(std::string("the PDF reader failed"));
  return decode_pages(*answer);
}

std::optional<std::string> docx_body_text(std::string_view xml) {
  BodyText body;
  // Text collected before a parse failure is discarded, so a partly read body is never returned as
  // if it were complete.
  if (!read_xml_events(xml, body)) return std::nullopt;
  return body.take();
}

std::expected<ReadDocument, ReadError> read_document_text(std::span<const std::uint8_t> bytes,
                                                          const platform::TextRecognizer* recognizer,
                                                          const LanguageDetector& detector) {
  if (bytes.empty()) return std::unexpected(ReadError::unsupported);
  ReadDocument read;
  if (starts_with(bytes, kPdfMagic)) {
    auto pdf = read_pdf(bytes, recognizer);
    if (!pdf) return std::unexpected(pdf.error());
    read = std::move(*pdf);
  } else if (starts_with(bytes, kZipMagic)) {
    auto content = read_docx_body(bytes);
    if (!content) return std::unexpected(content.error());
    // Two layers are tested: the outer error is a body that could not be read, the inner empty
    // optional a ZIP without one.
    if (!*content) return std::unexpected(ReadError::unsupported);
    auto text = docx_body_text(**content);
    if (!text) return std::unexpected(ReadError::package_unreadable);
    const PageText page{std::move(*text), false};
    read.document = canonical_text(std::span(&page, 1));
    read.format = DocumentFormat::docx;
  } else {
    const std::string_view text = as_text(bytes);
    // NUL is valid UTF-8, so it needs its own test to keep binary data out of the text branch.
    if (!base::valid_utf8(text) || text.find('\0') != std::string_view::npos) {
      return std::unexpected(ReadError::unsupported);
    }
    const PageText page{std::string(text), false};
    read.document = canonical_text(std::span(&page, 1));
    read.format = DocumentFormat::text;
  }
  // Measured after canonical form and for every format, before the detector runs over the text.
  if (read.document.text.size() > kDocumentTextLimit) return std::unexpected(ReadError::unreadable);
  read.language = kept_language(detector.detect(read.document.text));
  return read;
}

}  // namespace tallyhand::documents
