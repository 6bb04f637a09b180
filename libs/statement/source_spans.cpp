/*
 * Condenses row ranges into at most `most` spans, splitting at the widest gaps. Ranges 1-3, 5-6
 * and 20-21 with `most` 2 have gaps of 2 and 14, so the cut falls after 5-6 and gives 1-6 with 5
 * rows and 20-21 with 2.
 */
#include "statement/source_spans.hpp"

#include <algorithm>
#include <numeric>

namespace tallyhand::statement {

std::vector<SourceSpan> merge_source_spans(std::span<const royalty::RowRange> ranges, std::size_t most) {
  std::vector<royalty::RowRange> sorted(ranges.begin(), ranges.end());
  std::ranges::sort(sorted, {}, &royalty::RowRange::first);
  // Must come before `sorted.size() - 1`, which would wrap around for an empty list.
  if (sorted.empty()) return {};
  most = std::max<std::size_t>(most, 1);

  // Gap i lies between range i and range i + 1; the widest first, the earlier first among equals.
  const auto gap = [&](std::size_t i) { return std::int64_t{sorted[i + 1].first} - std::int64_t{sorted[i].last}; };
  std::vector<std::size_t> order(sorted.size() - 1);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return gap(a) > gap(b); });
  std::size_t cuts = std::min(most - 1, order.size());
  while (cuts > 0 && cuts < order.size() && gap(order[cuts - 1]) == gap(order[cuts])) --cuts;
  std::vector<std::size_t> cut_after(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(cuts));
  // Back to row order, because the pass below looks at one pending cut at a time.
  std::ranges::sort(cut_after);

  std::vector<SourceSpan> spans;
  SourceSpan span{sorted.front().first, sorted.front().last, 0};
  std::size_t next_cut = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // A range lying inside an earlier one must not pull the end back.
    span.last = std::max(span.last, sorted[i].last);
    span.rows += std::uint64_t{sorted[i].last} - sorted[i].first + 1;
    if (next_cut < cut_after.size() && cut_after[next_cut] == i) {
      spans.push_back(span);
      ++next_cut;
      // Rows start at 0 because the next turn of the loop adds this range's own.
      span = SourceSpan{sorted[i + 1].first, sorted[i + 1].last, 0};
    }
  }
  spans.push_back(span);
  return spans;
}

}  // namespace tallyhand::statement
