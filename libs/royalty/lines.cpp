#include "royalty/lines.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <unordered_map>

#include "royalty/album.hpp"

namespace tallyhand::royalty {

using base::Decimal;

namespace {

bool in_period(const base::Period& period, base::YearMonthParts month) {
  return period.from <= month && month <= period.to;
}

AttributedLine from_run_line(const RunLine& line) {
  AttributedLine out;
  out.sale_month = line.sale_month;
  out.usage = line.usage;
  out.channel = line.channel;
  out.territory = line.territory;
  out.currency = line.currency;
  out.quantity = line.quantity;
  out.net = line.net;
  out.line = &line;
  out.row_no = line.row_no;
  return out;
}

// A line of several distinct tracks: kept whole when every track has the first track's
// treatments, else split into even shares.
std::expected<void, base::DecimalError> attribute_album(const RunLine& line, std::vector<std::string> tracks,
                                                        DealIndex& deals, AttributedLines& out) {
  const std::vector<Treatment> first =
      treatments_for_track(deals, tracks.front(), line.sale_month, line.channel, line.territory);
  bool alike = true;
  for (std::size_t i = 1; i < tracks.size() && alike; ++i) {
    alike = treatments_for_track(deals, tracks[i], line.sale_month, line.channel, line.territory) == first;
  }
  const std::vector<std::string>* album = &out.albums.emplace_back(std::move(tracks));

  if (alike) {
    AttributedLine whole = from_run_line(line);
    whole.album = album;
    whole.album_role = AlbumRole::whole;
    whole.track = album->front();
    whole.person_mark = true;
    out.lines.push_back(std::move(whole));
    return {};
  }

  auto shares = split_album_line(line.net, line.quantity, line.row_no, *album);
  if (!shares) return std::unexpected(shares.error());
  for (std::size_t k = 0; k < shares->size(); ++k) {
    AttributedLine part = from_run_line(line);
    part.album = album;
    part.album_role = AlbumRole::part;
    part.track = (*album)[k];
    part.net = (*shares)[k].net;
    part.quantity = (*shares)[k].quantity;
    part.part = static_cast<std::uint32_t>(k);
    part.person_mark = true;
    out.lines.push_back(std::move(part));
  }
  ++out.split;
  return {};
}

// The place of each line's source id among the distinct ids in byte order, into
// `source_rank`; the distinct ids into `sources`. The lines of a period interleave their
// reports, so the ids are made distinct (each numbered as first seen) before the one sort:
// sorting an id per change of source would cost n log n.
void rank_sources(std::span<AttributedLine> lines, std::vector<std::string_view>& sources) {
  std::unordered_map<std::string_view, std::uint32_t> first_seen;
  std::string_view last_id;
  std::uint32_t last_seen = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    AttributedLine& line = lines[i];
    const std::string_view id = line.source_id();
    if (i == 0 || id != last_id) {
      const auto [at, added] = first_seen.try_emplace(id, static_cast<std::uint32_t>(sources.size()));
      if (added) sources.push_back(id);
      last_id = id;
      last_seen = at->second;
    }
    line.source_rank = last_seen;
  }
  std::vector<std::uint32_t> by_seen(sources.size());
  for (std::uint32_t i = 0; i < by_seen.size(); ++i) by_seen[i] = i;
  std::sort(by_seen.begin(), by_seen.end(), [&](std::uint32_t a, std::uint32_t b) { return sources[a] < sources[b]; });
  std::vector<std::uint32_t> rank_of_seen(sources.size());
  std::vector<std::string_view> sorted(sources.size());
  for (std::uint32_t rank = 0; rank < by_seen.size(); ++rank) {
    rank_of_seen[by_seen[rank]] = rank;
    sorted[rank] = sources[by_seen[rank]];
  }
  sources = std::move(sorted);
  for (AttributedLine& line : lines) line.source_rank = rank_of_seen[line.source_rank];
}

// The engine's order of attributed lines, as their places in `lines`: sale month; report lines
// before income entries; report id (entry id for income) by bytes; row; part; then input order
// (a stable sort). The lines are first put into buckets of one (month, kind, source) in input
// order, which is linear; a bucket whose rows and parts are then not in ascending order is
// sorted on its own. Every line lies in the period, so a month is its place in the period. The
// lines themselves stay where they are: moving them all into order would cost more than the
// earnings stage reading them through the order.
std::vector<std::uint32_t> sort_lines(std::span<const AttributedLine> lines, const base::Period& period,
                                      std::size_t source_count) {
  const std::int64_t first = std::int64_t{period.from.year} * 12 + period.from.month;
  const auto bucket_of = [&](const AttributedLine& line) {
    const std::int64_t month = std::int64_t{line.sale_month.year} * 12 + line.sale_month.month - first;
    return static_cast<std::size_t>((month * 2 + (line.from_report() ? 0 : 1))) * source_count + line.source_rank;
  };
  const std::int64_t months = std::int64_t{period.to.year} * 12 + period.to.month - first + 1;
  const std::size_t buckets = static_cast<std::size_t>(std::max<std::int64_t>(months, 1)) * 2 * source_count;

  std::vector<std::uint32_t> order(lines.size());
  if (buckets <= 4 * lines.size() + 1024) {
    std::vector<std::uint32_t> starts(buckets + 1, 0);
    for (const AttributedLine& line : lines) ++starts[bucket_of(line) + 1];
    for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint32_t i = 0; i < lines.size(); ++i) order[next[bucket_of(lines[i])]++] = i;
    const auto row_part_before = [&](std::uint32_t a, std::uint32_t b) {
      return std::tie(lines[a].row_no, lines[a].part, a) < std::tie(lines[b].row_no, lines[b].part, b);
    };
    for (std::size_t b = 0; b < buckets; ++b) {
      const auto begin = order.begin() + starts[b], end = order.begin() + starts[b + 1];
      if (!std::is_sorted(begin, end, row_part_before)) std::sort(begin, end, row_part_before);
    }
  } else {
    for (std::uint32_t i = 0; i < lines.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::size_t ba = bucket_of(lines[a]), bb = bucket_of(lines[b]);
      return std::tie(ba, lines[a].row_no, lines[a].part, a) < std::tie(bb, lines[b].row_no, lines[b].part, b);
    });
  }
  return order;
}

// The currencies of the lines numbered as first met. Consecutive lines mostly share one, so
// each line is compared with the last one's first.
class CurrencyRanks {
 public:
  explicit CurrencyRanks(std::vector<std::string_view>& currencies) : currencies_(currencies) {}

  std::uint32_t of(std::string_view currency) {
    if (last_ < currencies_.size() && currencies_[last_] == currency) return last_;
    for (std::uint32_t i = 0; i < currencies_.size(); ++i) {
      if (currencies_[i] == currency) return last_ = i;
    }
    currencies_.push_back(currency);
    return last_ = static_cast<std::uint32_t>(currencies_.size() - 1);
  }

 private:
  std::vector<std::string_view>& currencies_;
  std::uint32_t last_ = 0;
};

bool left_out_before(const LeftOutLine& a, const LeftOutLine& b) {
  if (const int c = a.report.compare(b.report); c != 0) return c < 0;
  if (a.row != b.row) return a.row < b.row;
  if (a.net != b.net) return a.net < b.net;
  return a.currency < b.currency;
}

}  // namespace

std::expected<AttributedLines, base::DecimalError> attribute_period(const base::Period& period,
                                                                    const RunInputs& inputs, DealIndex& deals) {
  AttributedLines out;
  std::size_t parts = inputs.income_entries.size();
  for (const RunLine& line : inputs.lines) parts += std::max<std::size_t>(1, line.match.tracks.size());
  out.lines.reserve(parts);
  CurrencyRanks currencies(out.currencies);

  for (const RunLine& line : inputs.lines) {
    const bool inside = in_period(period, line.sale_month);
    if (line.match.kind == RunMatch::Kind::left_out) {
      if (inside) out.left_out.push_back({line.report, line.row_no, line.net, line.currency});
      continue;
    }
    if (!inside) {
      out.outside_period += line.line_count();
      continue;
    }
    if (line.match.kind == RunMatch::Kind::tracks && !line.match.tracks.empty()) {
      std::vector<std::string> tracks = distinct_tracks(line.match.tracks);
      if (tracks.size() > 1) {
        if (auto done = attribute_album(line, std::move(tracks), deals, out); !done) {
          return std::unexpected(done.error());
        }
        continue;
      }
      AttributedLine single = from_run_line(line);
      // View the line's own copy of the id rather than the temporary list.
      const auto own = std::find(line.match.tracks.begin(), line.match.tracks.end(), tracks.front());
      single.track = *own;
      single.person_mark = true;
      out.lines.push_back(std::move(single));
      continue;
    }
    AttributedLine single = from_run_line(line);
    if (line.match.kind != RunMatch::Kind::tracks && line.track) single.track = *line.track;
    single.person_mark = line.match.kind == RunMatch::Kind::single_marked;
    out.lines.push_back(std::move(single));
  }

  for (const terms::IncomeEntry& entry : inputs.income_entries) {
    if (!in_period(period, entry.received)) {
      ++out.outside_period;
      continue;
    }
    AttributedLine income;
    income.track = entry.track;
    income.sale_month = entry.received;
    income.usage = terms::Usage::other;
    income.channel = entry.channel;
    income.territory = entry.territory;
    income.currency = entry.currency.text();
    income.net = entry.amount;
    income.income = &entry;
    out.lines.push_back(std::move(income));
  }

  // One more pass while the lines are in input order (their sources' texts are read in order).
  for (AttributedLine& line : out.lines) {
    if (line.track) line.deals = &deals.track_deals(*line.track);
    line.currency_rank = currencies.of(line.currency);
  }
  rank_sources(out.lines, out.sources);
  out.order = sort_lines(out.lines, period, out.sources.size());
  std::stable_sort(out.left_out.begin(), out.left_out.end(), left_out_before);
  return out;
}

}  // namespace tallyhand::royalty
