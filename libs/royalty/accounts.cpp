#include "royalty/accounts.hpp"

#include <algorithm>
#include <compare>

namespace tallyhand::royalty {

namespace {

std::weak_ordering compare_abattements(const terms::Abattement* a, const terms::Abattement* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) <=> (b != nullptr);
  if (const auto c = a->label <=> b->label; c != 0) return c;
  return a->multiplier <=> b->multiplier;
}

std::weak_ordering compare_albums(const std::vector<std::string>* a, const std::vector<std::string>* b) {
  static const std::vector<std::string> kEmpty;
  return (a ? *a : kEmpty) <=> (b ? *b : kEmpty);
}

// Mixes `value` into `seed` (the boost::hash_combine recipe).
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Numerically equal decimals hash alike: the trailing zeros of the places are dropped first.
std::size_t hash_decimal(const base::Decimal& value) {
  base::Decimal::Mantissa mantissa = value.mantissa();
  int scale = value.scale();
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  std::size_t seed = static_cast<std::size_t>(mantissa) ^ static_cast<std::size_t>(mantissa >> 64);
  combine(seed, static_cast<std::size_t>(scale));
  combine(seed, value.is_negative() ? 1 : 0);
  return seed;
}

std::vector<Provenance> provenance_of(const std::unordered_map<std::string_view, std::vector<std::uint32_t>>& rows) {
  std::vector<Provenance> result;
  result.reserve(rows.size());
  for (const auto& [report, numbers] : rows) result.push_back({std::string(report), row_ranges(numbers)});
  std::sort(result.begin(), result.end(), [](const Provenance& a, const Provenance& b) { return a.report < b.report; });
  return result;
}

BreakdownPart part_of(AlbumRole role) {
  switch (role) {
    case AlbumRole::single:
      return BreakdownPart::track;
    case AlbumRole::part:
      return BreakdownPart::album_share;
    case AlbumRole::whole:
      return BreakdownPart::album;
  }
  return BreakdownPart::track;
}

}  // namespace

bool operator==(const BreakdownKey& a, const BreakdownKey& b) {
  const bool same_track = (a.track.data() == b.track.data() && a.track.size() == b.track.size()) || a.track == b.track;
  return same_track && a.channel == b.channel && a.territory == b.territory && a.rate == b.rate &&
         compare_abattements(a.abattement, b.abattement) == 0 && a.role == b.role &&
         compare_albums(a.album, b.album) == 0;
}

std::size_t BreakdownKeyHash::operator()(const BreakdownKey& key) const {
  std::size_t seed = std::hash<std::string_view>{}(key.track);
  combine(seed, static_cast<std::size_t>(key.channel));
  combine(seed, static_cast<std::size_t>(key.territory));
  combine(seed, hash_decimal(key.rate));
  if (key.abattement) {
    combine(seed, std::hash<std::string>{}(key.abattement->label));
    combine(seed, hash_decimal(key.abattement->multiplier));
  }
  combine(seed, static_cast<std::size_t>(key.role));
  if (key.album) {
    for (const std::string& track : *key.album) combine(seed, std::hash<std::string>{}(track));
  }
  return seed;
}

bool operator<(const BreakdownKey& a, const BreakdownKey& b) {
  if (const auto c = a.track <=> b.track; c != 0) return c < 0;
  if (a.channel != b.channel) return a.channel < b.channel;
  if (a.territory != b.territory) return a.territory < b.territory;
  if (const auto c = a.rate <=> b.rate; c != 0) return c < 0;
  if (const auto c = compare_abattements(a.abattement, b.abattement); c != 0) return c < 0;
  if (a.role != b.role) return a.role < b.role;
  return compare_albums(a.album, b.album) < 0;
}

void record_line_for_account(AccountState& state, const terms::Deal& deal, const AttributedLine& line) {
  state.deals.insert({deal.id, deal.version});
  if (line.line == nullptr) {
    state.income.insert(line.income->id);
    return;
  }
  const std::string_view report = line.line->report;
  state.provenance[report].push_back(line.row_no);
  if (line.person_mark) state.by_person[report].push_back(line.row_no);
  if (line.album) {
    state.albums.try_emplace({report, line.row_no}, AlbumEntry{line.album, line.album_role == AlbumRole::part});
  }
}

void take_statement_lists(StatementFigures& figures, AccountState&& state) {
  for (const auto& [id, version] : state.deals) figures.deals.push_back({std::string(id), version});

  std::vector<const std::pair<const BreakdownKey, BreakdownSums>*> rows;
  rows.reserve(state.breakdown.size());
  for (const auto& entry : state.breakdown) rows.push_back(&entry);
  std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  figures.breakdown.reserve(rows.size());
  for (const auto* entry : rows) {
    const BreakdownKey& key = entry->first;
    BreakdownRow row;
    row.track = std::string(key.track);
    row.part = part_of(key.role);
    if (key.album) row.album = *key.album;
    row.channel = key.channel;
    row.territory = key.territory;
    row.rate = key.rate;
    if (key.abattement) row.abattement = AppliedAbattement{key.abattement->label, key.abattement->multiplier};
    row.quantity = entry->second.quantity;
    row.base = entry->second.base;
    row.royalty = entry->second.royalty;
    figures.breakdown.push_back(std::move(row));
  }

  figures.profit_shares = std::move(state.profit_shares);
  figures.escalations = std::move(state.escalations);
  figures.provenance = provenance_of(state.provenance);
  for (std::string_view id : state.income) figures.income.emplace_back(id);
  for (const auto& [key, album] : state.albums) {
    figures.albums.push_back({std::string(key.first), *album.tracks, key.second, album.split});
  }
  figures.by_person = provenance_of(state.by_person);
}

std::vector<RowRange> row_ranges(std::vector<std::uint32_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<RowRange> ranges;
  for (std::uint32_t row : rows) {
    if (!ranges.empty() && ranges.back().last != UINT32_MAX && row == ranges.back().last + 1) {
      ranges.back().last = row;
    } else {
      ranges.push_back({row, row});
    }
  }
  return ranges;
}

}  // namespace tallyhand::royalty
