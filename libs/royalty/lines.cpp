#include "royalty/lines.hpp"

#include <algorithm>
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

// The engine's order of attributed lines: sale month; report lines before income entries;
// report id (entry id for income) by bytes; row; part; then input order (a stable sort). The
// ids are ranked once so that sorting compares small integers rather than texts and moves small
// keys rather than whole lines.
void sort_lines(std::vector<AttributedLine>& lines) {
  std::vector<std::string_view> ids;
  ids.reserve(lines.size());
  for (const AttributedLine& line : lines) {
    if (ids.empty() || ids.back() != line.source_id()) ids.push_back(line.source_id());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::string_view, std::uint32_t> rank;
  rank.reserve(ids.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) rank.emplace(ids[i], i);

  struct Key {
    std::int64_t month;  // year * 16 + month, with income entries after report lines of a month
    std::uint32_t id;
    std::uint32_t row;
    std::uint32_t part;
    std::uint32_t index;
    bool operator<(const Key& other) const {
      return std::tie(month, id, row, part, index) < std::tie(other.month, other.id, other.row, other.part, other.index);
    }
  };
  std::vector<Key> keys;
  keys.reserve(lines.size());
  std::string_view last_id;
  std::uint32_t last_rank = 0;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const AttributedLine& line = lines[i];
    if (i == 0 || line.source_id() != last_id) {
      last_id = line.source_id();
      last_rank = rank.find(last_id)->second;
    }
    const std::int64_t month = (std::int64_t{line.sale_month.year} * 16 + line.sale_month.month) * 2 + (line.from_report() ? 0 : 1);
    keys.push_back({month, last_rank, line.row_no, line.part, i});
  }
  std::sort(keys.begin(), keys.end());

  std::vector<AttributedLine> sorted;
  sorted.reserve(lines.size());
  for (const Key& key : keys) sorted.push_back(lines[key.index]);
  lines = std::move(sorted);
}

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

  for (const RunLine& line : inputs.lines) {
    const bool inside = in_period(period, line.sale_month);
    if (line.match.kind == RunMatch::Kind::left_out) {
      if (inside) out.left_out.push_back({line.report, line.row_no, line.net, line.currency});
      continue;
    }
    if (!inside) {
      ++out.outside_period;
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

  sort_lines(out.lines);
  std::stable_sort(out.left_out.begin(), out.left_out.end(), left_out_before);
  return out;
}

}  // namespace tallyhand::royalty
