// The line and income stages: the period's report lines and income entries turned into the
// attributed lines the engine computes on.
//
// A line of the period matched to one track becomes one attributed line. A line matched to
// several distinct tracks is kept whole when every track is treated alike by the deals (same
// accounts, deal versions and abatements), and otherwise split into one even share per track.
// Left-out lines are set aside; lines and entries outside the period are only counted.
#pragma once

#include <cstdint>
#include <expected>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "base/huge_pages.hpp"
#include "base/month.hpp"
#include "royalty/deals.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"
#include "terms/sale.hpp"

namespace tallyhand::royalty {

// How an attributed line stands to the tracks of its source line.
enum class AlbumRole : std::uint8_t {
  single,  // a line of one track, or an income entry
  part,    // an even share of a split line of several tracks
  whole,   // a line of several tracks kept whole
};

// One line part the engine computes on. A small copyable value that views the run inputs it was
// made from and the album track lists of its `AttributedLines`, so it must outlive neither.
struct AttributedLine {
  // For a line of several tracks: its distinct tracks, ascending; the album's report is the
  // source line's report. Null for any other line.
  const std::vector<std::string>* album = nullptr;
  AlbumRole album_role = AlbumRole::single;
  // The track the line earns on; absent only for a report line matched to nothing. A `whole`
  // line carries the first of the album's tracks.
  std::optional<std::string_view> track;
  base::YearMonthParts sale_month;
  terms::Usage usage = terms::Usage::other;
  terms::Channel channel = terms::Channel::other;
  terms::Territory territory = terms::Territory::home;
  std::string_view currency;
  base::Decimal quantity;  // the line's (or its share's) quantity; 0 for an income entry
  Money net;               // in `currency`
  // The source: a report line (with its row number and the share's index for a `part`) or an
  // income entry. Exactly one of `line` and `income` is set.
  const RunLine* line = nullptr;
  const terms::IncomeEntry* income = nullptr;
  std::uint32_t row_no = 0;
  std::uint32_t part = 0;
  bool person_mark = false;
  // The deals of `track` in the run's DealIndex, found once for the line; null without a track.
  const TrackDeals* deals = nullptr;
  // The place of `source_id()` among the distinct source ids of the period in byte order
  // (report and income ids together), so that the stages compare and index sources by number.
  std::uint32_t source_rank = 0;
  // The place of `currency` among the distinct currencies of the period, as first met: the
  // stages find a currency's rate by number, without reading the source's text again.
  std::uint32_t currency_rank = 0;

  bool from_report() const { return line != nullptr; }
  // The source's report id, or the income entry's id.
  std::string_view source_id() const { return line ? std::string_view(line->report) : std::string_view(income->id); }
};

// What the line and income stages hand on. Movable, not copyable: the lines point into
// `albums`.
struct AttributedLines {
  AttributedLines() = default;
  AttributedLines(AttributedLines&&) = default;
  AttributedLines& operator=(AttributedLines&&) = default;

  // In input order: report lines, then income entries. A period's lines take one large block,
  // filled once (hence huge pages).
  std::vector<AttributedLine, base::HugePageAllocator<AttributedLine>> lines;
  std::vector<std::uint32_t> order;     // the engine's order (see `attribute_period`): places in `lines`
  std::deque<std::vector<std::string>> albums;  // the distinct tracks of each line of several
  std::vector<LeftOutLine> left_out;    // by report, row, net, currency
  std::vector<std::string_view> sources;  // the distinct source ids, ascending: source_rank's
  std::vector<std::string_view> currencies;  // the distinct currencies, as first met: currency_rank's
  std::uint64_t outside_period = 0;     // report lines (not left out) and income entries
  std::uint64_t split = 0;              // lines of several tracks split into shares
};

// Runs the line stage over `inputs.lines` and the income stage over `inputs.income_entries`,
// then orders the attributed lines (in `order`) by sale month; report lines before income entries; report
// id (entry id for income) by bytes; row; part; and the left-out lines by report id, row, net,
// currency. Both sorts are stable. Each line's `deals` and `source_rank` are set. The lines are
// put in order in linear time when, as reports are read, each source's rows of a month come in
// ascending order; otherwise by a sort. Fails with `overflow` when a split share cannot be
// represented. Each line's `currency_rank` is set too.
std::expected<AttributedLines, base::DecimalError> attribute_period(const base::Period& period,
                                                                    const RunInputs& inputs, DealIndex& deals);

}  // namespace tallyhand::royalty
