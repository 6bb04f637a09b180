// The mailbox worker's HTML-to-text converter on any HTML, as any sender may send it: the input
// after its first byte (its first 16 KiB), repeated as many times as that byte says (1 to 8), so
// that short inputs also reach past the part that is parsed.
//
// Properties: the text is valid UTF-8 and within its limit, and within a few bytes per byte
// parsed; no more than the parsed limit is parsed; the parser's memory at its peak is within a
// fixed multiple of what it parsed (parse errors kept with their copies of the open elements
// once took 5 GB for 64 KB); the processor time is within a bound of the bytes parsed.
#include <time.h>

#include <algorithm>
#include <string>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "mail/html_text.hpp"

using namespace tallyhand;

namespace {

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t times = data[0] % 8 + 1;
  const std::string_view piece = fuzz::as_text({data + 1, std::min<std::size_t>(size - 1, 16 * 1024)});
  std::string html;
  html.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) html += piece;

  mail::HtmlTextCost cost;
  // The thread's processor time, which a loaded machine does not stretch as it does the clock's.
  const double started = thread_cpu_ms();
  const std::string text = mail::html_to_text(html, &cost);
  const double elapsed_ms = thread_cpu_ms() - started;

  FUZZ_CHECK(base::valid_utf8(text));
  FUZZ_CHECK(cost.parsed_bytes <= mail::kHtmlParsedLimit);
  // Invalid bytes are read as U+FFFD, three bytes for one.
  FUZZ_CHECK(cost.parsed_bytes <= 3 * html.size());
  FUZZ_CHECK(text.size() <= mail::kHtmlTextLimit);
  // The densest text is one "<br>" a line, each under the longest quote prefix.
  FUZZ_CHECK(text.size() <= 8 * cost.parsed_bytes + 64);
  FUZZ_CHECK(cost.peak_parser_bytes <= 200 * cost.parsed_bytes + (1 << 16));
  // Elements left open make the parser's scope checks longer as the document goes on: the time
  // grows with the square of what is parsed, which the parsed limit bounds (the worst known
  // input takes 1 s under the sanitizers; the bound is 9 s at the limit).
  const double kib = static_cast<double>(cost.parsed_bytes) / 1024.0;
  const double bound_ms = 1000.0 + 0.5 * kib * kib;
  FUZZ_CHECK(elapsed_ms <= bound_ms);
  return 0;
}
