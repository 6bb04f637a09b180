// The rows of one source report as the printed statement lists them once they are many: a few
// spans, each from a first to a last row, with the count of the account's rows inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "royalty/outcome.hpp"

namespace tallyhand::statement {

// A source list of at most this many ranges is printed range by range; a longer one as spans.
inline constexpr std::size_t kExactRanges = 8;
// The most spans one report's rows are merged into.
inline constexpr std::size_t kMostSpans = 4;

struct SourceSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint64_t rows = 0;  // the rows of the ranges inside, each counted once

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// The ranges merged into at most `most` spans (at least one), cut at the widest gaps between
// neighbouring ranges; a gap is cut only when it is wider than every gap left uncut, so that rows
// spread evenly through a report (one account's rows among many) make one span rather than spans
// cut at arbitrary places. The ranges are taken in ascending order of their first row. No range
// gives no span. Cost: a sort of the gaps.
std::vector<SourceSpan> merge_source_spans(std::span<const royalty::RowRange> ranges, std::size_t most);

}  // namespace tallyhand::statement
