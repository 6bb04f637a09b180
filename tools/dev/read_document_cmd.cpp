// tallyhand-dev read-document [--recognise] FILE|-: reads a received document (or standard input)
// as the document intake does and prints one line of JSON with sorted keys:
//   {"format": "pdf"|"docx"|"text", "language": code or null, "needs_ocr": [page, ...],
//    "pages": [[page, start, end, recognised], ...], "text": the canonical text}
// With --recognise the pages that look scanned go to the text recogniser (poppler and
// Tesseract) instead of being listed in "needs_ocr". A reading failure prints
// `read error N: NAME` on stderr with exit status 1.
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "command.hpp"
#include "documents/read_document.hpp"
#include "file_input.hpp"

namespace tallyhand::dev {
namespace {

constexpr std::string_view kErrorNames[] = {"unsupported", "unreadable", "encrypted", "package_unreadable",
                                            "recognition_failed"};

int run_read_document(std::span<const std::string> args) {
  bool recognise = false;
  if (!args.empty() && args[0] == "--recognise") {
    recognise = true;
    args = args.subspan(1);
  }
  if (args.size() != 1) return usage("read-document [--recognise] FILE|-");
  auto bytes = read_file_or_stdin(args[0]);
  if (!bytes) return failed(bytes.error());
  const platform::PageRecognizer recognizer;
  auto read = documents::read_document_text(*bytes, recognise ? &recognizer : nullptr);
  if (!read) {
    const auto code = static_cast<unsigned>(read.error());
    return failed(fmt::format("read error {}: {}", code, kErrorNames[code]));
  }
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& span : read->document.pages) {
    pages.push_back(nlohmann::json::array({span.page, span.start, span.end, span.recognised}));
  }
  const nlohmann::json answer = {{"format", documents::format_name(read->format)},
                                 {"language", read->language ? nlohmann::json(*read->language) : nlohmann::json()},
                                 {"needs_ocr", read->needs_ocr},
                                 {"pages", pages},
                                 {"text", read->document.text}};
  fmt::print("{}\n", answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return 0;
}

const Registration registration{{"read-document",
                                 "reads a received document (PDF, DOCX, text) to its canonical text, pages and scanned "
                                 "pages",
                                 run_read_document}};

}  // namespace
}  // namespace tallyhand::dev
