#include "platform/text_recognition.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>
#include <algorithm>

#include "platform/contained.hpp"

// Tesseract's OpenMP runtime, when it has one. Its worker threads spin while they wait, which on
// a loaded machine made one page take fifty times as long; recognitions are serialised anyway,
// so every parallel region runs on the calling thread alone (no active level: Tesseract's own
// thread counts in its regions are then ignored, as OMP_THREAD_LIMIT=1 would have them).
extern "C" void omp_set_max_active_levels(int) __attribute__((weak));

namespace tallyhand::platform {
namespace {

// One process-wide lock over every recognition, and the switch it guards.
std::mutex& recognition_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool g_accurate_failed = false;

void debug_line(const std::string& message) {
  if (std::getenv("VELDMARK_OCR_DEBUG") == nullptr) return;
  std::fprintf(stderr, "ocr step failed: %s\n", message.c_str());
}

// What the child answers: a status byte, then for a bitmap its width, height and resolution in
// dots per inch (4 bytes each, little-endian) and its grey pixels row by row.
enum RenderStatus : char { kRendered = 0, kNotAPdf = 1, kNoPage = 2, kNoBitmap = 3 };

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

void silence_poppler() {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
}

std::string render_in_child(std::span<const std::uint8_t> pdf, std::uint32_t page_number, std::uint64_t max_pixels) {
  silence_poppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
  if (!document) return std::string(1, kNotAPdf);
  if (page_number - 1 >= static_cast<std::uint32_t>(std::max(document->pages(), 0))) return std::string(1, kNoPage);
  std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(page_number - 1)));
  if (!page) return std::string(1, kNoPage);
  const poppler::rectf box = page->page_rect(poppler::media_box);
  const double scale = render_scale(box.width(), box.height(), max_pixels);
  if (scale == 0) return std::string(1, kNoBitmap);
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image image = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
      static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) > max_pixels) {
    return std::string(1, kNoBitmap);
  }
  const auto width = static_cast<std::uint32_t>(image.width());
  const auto height = static_cast<std::uint32_t>(image.height());
  std::string out(1, kRendered);
  put_u32(out, width);
  put_u32(out, height);
  put_u32(out, static_cast<std::uint32_t>(std::lround(72.0 * scale)));
  out.reserve(out.size() + std::size_t{width} * height);
  const char* data = image.const_data();
  for (std::uint32_t row = 0; row < height; ++row) {
    out.append(data + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.bytes_per_row()), width);
  }
  return out;
}

struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view pixels;
  double dpi = 0;
};

// One engine per level, made on first use and kept for the process (loading the languages takes
// longer than recognising a page). Only used under the recognition lock.
tesseract::TessBaseAPI* engine(int level) {
  static std::unique_ptr<tesseract::TessBaseAPI> engines[2];
  static bool tried[2] = {false, false};
  if (!tried[level]) {
    tried[level] = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // The fast level leaves out the dictionaries' language correction.
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (level == 1) {
      names = {"load_system_dawg", "load_freq_dawg"};
      values = {"0", "0"};
    }
    if (api->Init(nullptr, "fra+eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) == 0) {
      api->SetVariable("debug_file", "/dev/null");
      engines[level] = std::move(api);
    }
  }
  return engines[level].get();
}

std::expected<std::string, std::string> recognise_at_level(const Bitmap& bitmap, int level,
                                                           std::chrono::milliseconds deadline) {
  tesseract::TessBaseAPI* api = engine(level);
  if (api == nullptr) return std::unexpected(std::string("the languages fra and eng could not be loaded"));
  if (omp_set_max_active_levels != nullptr) omp_set_max_active_levels(0);
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(reinterpret_cast<const unsigned char*>(bitmap.pixels.data()), static_cast<int>(bitmap.width),
                static_cast<int>(bitmap.height), 1, static_cast<int>(bitmap.width));
  api->SetSourceResolution(static_cast<int>(std::lround(bitmap.dpi)));
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(static_cast<std::int32_t>(std::min<std::int64_t>(deadline.count(), INT32_MAX)));
  const int rc = api->Recognize(&monitor);
  if (rc != 0 || monitor.deadline_exceeded()) {
    api->Clear();
    return std::unexpected(std::string(monitor.deadline_exceeded() ? "the recognition passed its deadline"
                                                                   : "the recognition failed"));
  }
  std::string text;
  std::unique_ptr<tesseract::ResultIterator> lines(api->GetIterator());
  if (lines) {
    do {
      std::unique_ptr<char[]> line(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!line) continue;
      std::string_view view(line.get());
      while (!view.empty() && view.back() == '\n') view.remove_suffix(1);
      if (view.empty()) continue;
      if (!text.empty()) text.push_back('\n');
      text.append(view);
    } while (lines->Next(tesseract::RIL_TEXTLINE));
  }
  api->Clear();
  return text;
}

}  // namespace

double render_scale(double width, double height, std::uint64_t max_pixels) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return 0;
  double scale = 3.0;
  const double area = width * height;
  if (area * scale * scale > static_cast<double>(max_pixels)) scale = std::sqrt(static_cast<double>(max_pixels) / area);
  // Rounding of the bitmap's sides must not pass the cap either.
  while (scale >= 1.0 && std::ceil(width * scale) * std::ceil(height * scale) > static_cast<double>(max_pixels)) {
    scale *= 0.99;
  }
  return scale >= 1.0 ? scale : 0;
}

bool accurate_level_failed() {
  std::lock_guard lock(recognition_mutex());
  return g_accurate_failed;
}

bool recognition_languages_installed() {
  std::lock_guard lock(recognition_mutex());
  return engine(0) != nullptr;
}

std::expected<std::string, RecognitionFailure> PageRecognizer::recognise_page(std::span<const std::uint8_t> pdf,
                                                                              std::uint32_t page) const {
  std::lock_guard lock(recognition_mutex());
  if (page == 0) return std::unexpected(RecognitionFailure::not_recognised);
  const std::uint64_t max_pixels = limits_.max_pixels;
  ContainedLimits contained;
  contained.deadline = limits_.render_deadline;
  contained.answer_bytes = static_cast<std::size_t>(max_pixels) + 64;
  // The child may need the bitmap twice over while it copies it out.
  contained.memory_bytes = std::max<std::size_t>(contained.memory_bytes, 4 * static_cast<std::size_t>(max_pixels));
  auto rendered = run_contained([&] { return render_in_child(pdf, page, max_pixels); }, contained);
  if (!rendered || rendered->empty()) return std::unexpected(RecognitionFailure::not_recognised);
  switch (static_cast<RenderStatus>((*rendered)[0])) {
    case kRendered:
      break;
    case kNotAPdf:
      return std::unexpected(RecognitionFailure::unreadable);
    case kNoPage:
      return std::unexpected(RecognitionFailure::not_recognised);
    default:
      debug_line("no bitmap");
      return std::unexpected(RecognitionFailure::not_recognised);
  }
  if (rendered->size() < 13) return std::unexpected(RecognitionFailure::not_recognised);
  Bitmap bitmap;
  bitmap.width = get_u32(*rendered, 1);
  bitmap.height = get_u32(*rendered, 5);
  bitmap.dpi = get_u32(*rendered, 9);
  bitmap.pixels = std::string_view(*rendered).substr(13);
  if (bitmap.pixels.size() != std::uint64_t{bitmap.width} * bitmap.height) {
    debug_line("no bitmap");
    return std::unexpected(RecognitionFailure::not_recognised);
  }

  if (!g_accurate_failed) {
    auto accurate = recognise_at_level(bitmap, 0, limits_.recognition_deadline);
    if (accurate) return std::move(*accurate);
    debug_line("recognition at level 0: " + accurate.error());
    g_accurate_failed = true;
  }
  auto fast = recognise_at_level(bitmap, 1, limits_.recognition_deadline);
  if (fast) return std::move(*fast);
  debug_line("recognition at level 1: " + fast.error());
  return std::unexpected(RecognitionFailure::not_recognised);
}

}  // namespace tallyhand::platform
