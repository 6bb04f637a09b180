// Text recognition of scanned PDF pages: the page rendered by poppler, its text recognised by
// Tesseract in French and English with automatic page segmentation.
//
// `TextRecognizer` is what the document reading asks for the text of a page that carries too
// little text of its own. The desktop's implementation, `PageRecognizer`, holds no state: one
// process-wide lock serialises every recognition, and under it a switch that, once a recognition
// at the accurate level has failed, makes every later page use the fast level.
//
// Outside PDFs are bounded: the page is rendered in a contained child process (a crash or a hang
// of the PDF library ends only the child), at three times its size unless that passes the pixel
// cap (the scale then comes down, and a page too large even at 72 dpi is not recognised), and
// recognition has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tallyhand::platform {

// Why a page was not recognised (the codes of a document-reading failure).
enum class RecognitionFailure : std::uint8_t {
  unreadable = 1,      // the bytes do not open as a PDF document
  not_recognised = 4,  // no such page, no bitmap, over the cap, past the deadline, or a failed recognition
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The recognised text of page `page` (from 1) of the PDF `pdf`: its lines in reading order,
  // joined by single line feeds, nothing after the last; empty when no line was found.
  virtual std::expected<std::string, RecognitionFailure> recognise_page(std::span<const std::uint8_t> pdf,
                                                                        std::uint32_t page) const = 0;
};

struct RecognitionLimits {
  std::uint64_t max_pixels = 40'000'000;
  std::chrono::milliseconds render_deadline{60'000};
  std::chrono::milliseconds recognition_deadline{120'000};
};

class PageRecognizer final : public TextRecognizer {
 public:
  explicit PageRecognizer(RecognitionLimits limits = {}) : limits_(limits) {}

  std::expected<std::string, RecognitionFailure> recognise_page(std::span<const std::uint8_t> pdf,
                                                                std::uint32_t page) const override;

 private:
  RecognitionLimits limits_;
};

// The scale a page of `width` x `height` points is rendered at: 3.0, or less so that the bitmap
// holds at most `max_pixels`; 0 when even 1.0 (72 dpi) would pass the cap or the size is not
// positive.
double render_scale(double width, double height, std::uint64_t max_pixels);

// Whether a recognition at the accurate level has failed in this process (for tests).
bool accurate_level_failed();

// Whether the Tesseract languages this recogniser needs ("fra", "eng") are installed.
bool recognition_languages_installed();

}  // namespace tallyhand::platform
