// A report's line totals, as a blob that another computer wrote (lines/line_totals.hpp), read by
// `read_line_totals`. Properties: totals that read have one count (from 1) per line; written
// again they read back equal, and that text written again gives the same bytes; folding the
// totals' lines gives totals that stand for as many lines as there are lines, none lost.
#include <numeric>

#include "fuzz_support.hpp"
#include "lines/line_totals.hpp"

using namespace tallyhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = lines::read_line_totals(std::span(data, size));
  if (!read) return 0;
  FUZZ_CHECK(read->rows.size() == read->lines.size());
  for (const std::uint64_t rows : read->rows) FUZZ_CHECK(rows >= 1);
  const auto text = lines::write_line_totals(*read);
  FUZZ_CHECK(text.has_value());
  const auto again = lines::read_line_totals(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  FUZZ_CHECK(again.has_value() && *again == *read);
  const auto rewritten = lines::write_line_totals(*again);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *text);
  if (const auto folded = lines::fold_line_totals(read->lines)) {
    FUZZ_CHECK(std::accumulate(folded->rows.begin(), folded->rows.end(), std::uint64_t{0}) == read->lines.size());
  }
  return 0;
}
