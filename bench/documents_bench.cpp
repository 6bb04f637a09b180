// Reading received documents and recognising a scanned page, as the document intake does.
//
//   BM_ReadTextPdf/100       a 100-page text PDF read to canonical text (the PDF library in its
//                            contained child process): time, and the peak resident size of the
//                            program and of the child
//   BM_ReadDocx/20           a 20 MB DOCX (about 32 MB of text runs, deflated) read to canonical
//                            text: time and peak resident size
//   BM_RecogniseScannedA4    one scanned A4 page (rendered at 150 dpi from a known text) recognised
//                            by poppler and Tesseract in French and English: time
#include <sys/resource.h>
#include <zip.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "documents/read_document.hpp"
#include "platform/tests/pdf_fixtures.hpp"
#include "platform/text_recognition.hpp"

#include "bench_support.hpp"

namespace {

using namespace tallyhand;

// A detector that guesses nothing, so that the figures are the reading's own.
class NoLanguage final : public documents::LanguageDetector {
 public:
  std::optional<documents::LanguageGuess> detect(std::string_view) const override { return std::nullopt; }
};

std::string words(std::mt19937& random, std::size_t count) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = 2 + random() % 9;
    for (std::size_t j = 0; j < length; ++j) out.push_back(kLetters[random() % kLetters.size()]);
    out.push_back(' ');
  }
  return out;
}

long child_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

void BM_ReadTextPdf(benchmark::State& state) {
  std::mt19937 random(7);
  std::vector<platform::testing::PdfPage> pages;
  for (std::int64_t p = 0; p < state.range(0); ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 45; ++l) lines.push_back(words(random, 10));
    pages.push_back(platform::testing::text_page(std::move(lines), 10));
  }
  const auto pdf = platform::testing::make_pdf(pages);
  const NoLanguage detector;
  bench::reset_peak_resident_size();
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    auto read = documents::read_document_text(pdf, nullptr, detector);
    if (!read) {
      state.SkipWithError("the PDF did not read");
      return;
    }
    text_bytes = read->document.text.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["pdf_mib"] = static_cast<double>(pdf.size()) / (1 << 20);
  state.counters["text_mib"] = static_cast<double>(text_bytes) / (1 << 20);
  state.counters["peak_mib"] = static_cast<double>(bench::status_kib("VmHWM:")) / 1024;
  state.counters["child_peak_mib"] = static_cast<double>(child_peak_kib()) / 1024;
}
BENCHMARK(BM_ReadTextPdf)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint8_t> docx_of(std::string body) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  auto* content = new std::string(std::move(body));
  zip_source_t* source = zip_source_buffer(archive, content->data(), content->size(), 0);
  const zip_int64_t index = zip_file_add(archive, "word/document.xml", source, 0);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  zip_close(archive);
  delete content;
  std::vector<std::uint8_t> bytes;
  zip_stat_t stat;
  zip_source_stat(target, &stat);
  bytes.resize(stat.size);
  zip_source_open(target);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

void BM_ReadDocx(benchmark::State& state) {
  std::mt19937 random(11);
  std::string body = "<?xml version=\"1.0\"?><w:document><w:body>";
  const std::size_t target = static_cast<std::size_t>(state.range(0)) * 1'870'000;  // text bytes per MB of file
  while (body.size() < target) body += "<w:p><w:r><w:t>" + words(random, 40) + "</w:t></w:r><w:r><w:tab/></w:r></w:p>";
  body += "</w:body></w:document>";
  const auto docx = docx_of(body);
  const NoLanguage detector;
  bench::reset_peak_resident_size();
  for (auto _ : state) {
    auto read = documents::read_document_text(docx, nullptr, detector);
    if (!read) {
      state.SkipWithError("the DOCX did not read");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.counters["docx_mib"] = static_cast<double>(docx.size()) / (1 << 20);
  state.counters["body_mib"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["peak_mib"] = static_cast<double>(bench::status_kib("VmHWM:")) / 1024;
}
BENCHMARK(BM_ReadDocx)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecogniseScannedA4(benchmark::State& state) {
  std::vector<std::string> lines;
  std::mt19937 random(3);
  lines.push_back("Contrat de licence exclusive entre le label et l'artiste");
  for (int l = 0; l < 30; ++l) lines.push_back(words(random, 8));
  const auto printed = platform::testing::make_pdf({platform::testing::text_page(lines, 12)});
  const auto scanned = platform::testing::make_pdf({platform::testing::scanned_page(printed, 0, 150)});
  const platform::PageRecognizer recognizer;
  if (!recognizer.recognise_page(scanned, 1)) {  // loads the languages outside the timing
    state.SkipWithError("the page was not recognised");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(recognizer.recognise_page(scanned, 1));
}
BENCHMARK(BM_RecogniseScannedA4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
