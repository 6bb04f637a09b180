// The count of what a PDF's compressed streams inflate to, taken before a PDF is read: on any
// bytes, under a limit the input picks.
//
// Properties: the bound is 100 times the size, at most 256 MiB; a count within the limit is the
// exact count (a higher limit gives the same); a count past it passes the limit by at most
// 64 KiB (one piece of inflated output) and says so again under any lower limit; the same bytes give the same count twice.
#include <algorithm>

#include "documents/pdf_streams.hpp"
#include "fuzz_support.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  // The limit: the first two bytes, in KiB (0 to 64 MiB).
  const std::uint64_t limit = (std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8) * 1024;
  const fuzz::Bytes pdf{data + 2, size - 2};
  FUZZ_CHECK(documents::pdf_inflation_bound(pdf.size()) ==
             std::min<std::uint64_t>(100 * std::uint64_t{pdf.size()}, std::uint64_t{256} << 20));

  const std::uint64_t counted = documents::inflated_stream_bytes(pdf, limit);
  FUZZ_CHECK(documents::inflated_stream_bytes(pdf, limit) == counted);
  if (counted <= limit) {
    FUZZ_CHECK(documents::inflated_stream_bytes(pdf, limit + 65536) == counted);
  } else {
    FUZZ_CHECK(counted - limit <= 65536);
    if (limit > 0) FUZZ_CHECK(documents::inflated_stream_bytes(pdf, limit / 2) > limit / 2);
  }
  return 0;
}
