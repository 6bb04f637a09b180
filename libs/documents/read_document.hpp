// Reading the bytes of one received document to the canonical text that the rest of the program
// searches, stores, masks and sends to the AI tasks.
//
// The format comes from the leading bytes alone: "%PDF-" is a PDF, a ZIP local-file header a
// DOCX package, anything else plain text (valid UTF-8 without a NUL byte). A PDF is read page by
// page; a page whose canonical form has fewer than 40 characters that are not white space looks
// scanned and goes to the text recogniser when one is given (its failure ends the whole read),
// else its number is listed in `needs_ocr` and its own text kept. A DOCX body is the text of its
// "w:t" runs, with line feeds for paragraphs and breaks and spaces for tabs and table cells.
// Then the language is guessed over the whole text.
//
// The PDF library runs in a contained child process (platform/contained.hpp): a malformed PDF
// that crashes, hangs or exhausts it gives `unreadable` and never ends the program. A PDF whose
// compressed streams unpack to more than 100 times its size (at most 256 MiB,
// documents/pdf_streams.hpp) is `unreadable` before the library sees it, and so is a text longer
// than kDocumentTextLimit: a PDF bomb is refused in seconds.
//
// One pure operation: no state kept between calls, nothing written, no file read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/canonical_text.hpp"
#include "documents/language.hpp"
#include "platform/text_recognition.hpp"

namespace tallyhand::documents {

enum class DocumentFormat : std::uint8_t { pdf, docx, text };

// "pdf", "docx", "text": the document kind callers store.
std::string_view format_name(DocumentFormat format);

enum class ReadError : std::uint8_t {
  unsupported = 0,         // empty, not one of the three formats, a ZIP without a DOCX body
  unreadable = 1,          // the PDF's text could not be extracted (a fault inside the reader too)
  encrypted = 2,           // the PDF reader's failure speaks of encryption or a password
  package_unreadable = 3,  // a DOCX whose body cannot be opened, read or parsed
  recognition_failed = 4,  // the recogniser could not render or recognise a scanned page
};

struct ReadDocument {
  CanonicalText document;
  std::vector<std::uint32_t> needs_ocr;  // scanned pages not recognised, in page order
  std::optional<std::string> language;
  DocumentFormat format = DocumentFormat::text;
};

// The most of a DOCX body that is read: 64 MiB; the rest is ignored.
inline constexpr std::size_t kDocxBodyLimit = 67'108'864;
// The largest text the pipeline keeps for one document (64 MiB): its stored reading, twice that
// at most once written as JSON, stays well within a blob. A document whose text is longer is
// `unreadable`; a PDF's reading stops as soon as its pages' texts pass it.
inline constexpr std::size_t kDocumentTextLimit = 67'108'864;
// A PDF page with fewer visible characters than this looks scanned.
inline constexpr std::size_t kScannedPageCharacters = 40;

std::expected<ReadDocument, ReadError> read_document_text(std::span<const std::uint8_t> bytes,
                                                          const platform::TextRecognizer* recognizer,
                                                          const LanguageDetector& detector = cld2_detector());

// The PDF's page texts as its library extracts them, in page order; on failure the library's
// message (synthesised for a locked document: it then speaks of a password). Runs in-process:
// `read_pdf_pages` is the contained form.
std::expected<std::vector<std::string>, std::string> extract_pdf_pages(std::span<const std::uint8_t> bytes);

// The same, in a contained child process; a crash, hang or memory exhaustion of the library
// gives the message "the PDF reader failed".
std::expected<std::vector<std::string>, std::string> read_pdf_pages(std::span<const std::uint8_t> bytes);

// A DOCX body ("word/document.xml" content) to its text before canonical form; none when the XML
// does not read.
std::optional<std::string> docx_body_text(std::string_view xml);

}  // namespace tallyhand::documents
