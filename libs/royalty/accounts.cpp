/*
 * Gathers what each account earns line by line and turns it into the sorted lists of a statement.
 * `record_line_for_account` notes a line's deal, rows and album entry, and `BreakdownRows::row`
 * hands out the sums to add its figures to. `close_lines_for_account` must follow the last line,
 * or the statement would lack deals; `take_statement_lists` comes last because it moves lists out
 * of the state. Until then the deals and lines that the state views must stay alive.
 */
#include "royalty/accounts.hpp"

#include <algorithm>
#include <compare>

#include "base/text_hash.hpp"

namespace tallyhand::royalty {

namespace {

std::weak_ordering compare_abattements(const terms::Abattement* a, const terms::Abattement* b) {
  // With an abatement missing on either side only presence counts: false sorts before true, so
  // none comes first and two missing ones are equal. Past this test both pointers can be read.
  if (a == nullptr || b == nullptr) return (a != nullptr) <=> (b != nullptr);
  if (const auto c = a->label <=> b->label; c != 0) return c;
  return a->multiplier <=> b->multiplier;
}

std::weak_ordering compare_albums(const std::vector<std::string>* a, const std::vector<std::string>* b) {
  static const std::vector<std::string> kEmpty;
  return (a ? *a : kEmpty) <=> (b ? *b : kEmpty);
}

// The rows by report, in ascending report order (the source ranks are in that order).
std::vector<Provenance> provenance_of(std::vector<SourceRows>&& by_rank) {
  std::vector<Provenance> result;
  for (SourceRows& source : by_rank) {
    if (source.rows.empty()) continue;
    result.push_back({std::string(source.report), row_ranges(std::move(source.rows))});
  }
  return result;
}

void add_row(std::vector<SourceRows>& by_rank, const AttributedLine& line) {
  // The list is indexed by source rank and grows on demand: rank 3 on an empty list makes four
  // entries. Those that never get a row are dropped by `provenance_of`.
  if (by_rank.size() <= line.source_rank) by_rank.resize(std::size_t{line.source_rank} + 1);
  SourceRows& source = by_rank[line.source_rank];
  // The report's text is read once per source, not per row: the line's source is cold memory.
  if (source.rows.empty()) source.report = line.line->report;
  const std::vector<std::uint32_t>& folded = line.line->rows;
  // A line that carries its own list of rows is recorded under all of them, and its `row_no` is
  // then not used.
  if (folded.empty()) {
    source.rows.push_back(line.row_no);
  } else {
    source.rows.insert(source.rows.end(), folded.begin(), folded.end());
  }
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

// All seven fields enter the hash, so equal codes hash alike. Territory and role have eight bits
// each in the last word: channel 2, territory 1 and role 1 give 0x20101.
std::uint64_t BreakdownCode::hash() const {
  std::uint64_t seed = base::hash_combine(std::uint64_t{track} << 32 | rate, std::uint64_t{abattement} << 32 | album);
  return base::hash_combine(seed, static_cast<std::uint64_t>(channel) << 16 | static_cast<std::uint64_t>(territory) << 8 |
                                      static_cast<std::uint64_t>(role));
}

BreakdownSums& BreakdownRows::row(const BreakdownCode& code, const BreakdownKey& key) {
  // The map holds the row's position plus one: the first row stores 1 and is read back as
  // `sums[0]`. Keys and sums grow together, so one position serves both. A later new row can move
  // the sums, so the returned reference must not be kept across calls.
  auto [index, added] = by_code.find_or_add(code);
  if (added) {
    keys.push_back(key);
    sums.emplace_back();
    *index = static_cast<std::uint32_t>(sums.size());
  }
  return sums[*index - 1];
}

bool operator<(const BreakdownKey& a, const BreakdownKey& b) {
  // The rows of one track mostly view one copy of its id.
  const bool same_copy = a.track.data() == b.track.data() && a.track.size() == b.track.size();
  if (!same_copy) {
    if (const auto c = a.track <=> b.track; c != 0) return c < 0;
  }
  if (a.channel != b.channel) return a.channel < b.channel;
  if (a.territory != b.territory) return a.territory < b.territory;
  if (const auto c = a.rate <=> b.rate; c != 0) return c < 0;
  if (const auto c = compare_abattements(a.abattement, b.abattement); c != 0) return c < 0;
  if (a.role != b.role) return a.role < b.role;
  return compare_albums(a.album, b.album) < 0;
}

void record_line_for_account(AccountState& state, const terms::Deal& /*deal*/, std::size_t deal_index,
                             const AttributedLine& line) {
  if (std::find(state.deals_taking.begin(), state.deals_taking.end(), deal_index) == state.deals_taking.end()) {
    state.deals_taking.push_back(deal_index);
  }
  // No report line means an income entry, so `line.income` must be set. It has no rows to record
  // and ends here.
  if (line.line == nullptr) {
    state.income.insert(line.income->id);
    return;
  }
  add_row(state.provenance, line);
  if (line.person_mark) add_row(state.by_person, line);
  if (line.album) {
    // The first entry for a report and row stays, so several shares of one album row leave a
    // single album line.
    state.albums.try_emplace({line.line->report, line.row_no}, AlbumEntry{line.album, line.album_role == AlbumRole::part});
  }
}

void close_lines_for_account(AccountState& state, std::span<const terms::Deal> deals) {
  for (const std::size_t index : state.deals_taking) state.deals.insert({deals[index].id, deals[index].version});
  state.deals_taking.clear();
}

void take_statement_lists(StatementFigures& figures, AccountState&& state) {
  for (const auto& [id, version] : state.deals) figures.deals.push_back({std::string(id), version});

  const BreakdownRows& breakdown = state.breakdown;
  // Sorts row numbers instead of the rows themselves, so keys and sums stay in step: keys B, A, C
  // give the order 1, 0, 2.
  std::vector<std::uint32_t> rows(breakdown.keys.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
  std::sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) { return breakdown.keys[a] < breakdown.keys[b]; });
  figures.breakdown.reserve(rows.size());
  for (const std::uint32_t index : rows) {
    const BreakdownKey& key = breakdown.keys[index];
    const BreakdownSums& sums = breakdown.sums[index];
    BreakdownRow row;
    row.track = std::string(key.track);
    row.part = part_of(key.role);
    if (key.album) row.album = *key.album;
    row.channel = key.channel;
    row.territory = key.territory;
    row.rate = key.rate;
    if (key.abattement) row.abattement = AppliedAbattement{key.abattement->label, key.abattement->multiplier};
    row.quantity = sums.quantity;
    row.base = sums.base;
    row.royalty = sums.royalty;
    figures.breakdown.push_back(std::move(row));
  }

  figures.profit_shares = std::move(state.profit_shares);
  figures.escalations = std::move(state.escalations);
  figures.provenance = provenance_of(std::move(state.provenance));
  for (std::string_view id : state.income) figures.income.emplace_back(id);
  for (const auto& [key, album] : state.albums) {
    // `tracks` is not null here: an entry is made only for a line that has an album.
    figures.albums.push_back({std::string(key.first), *album.tracks, key.second, album.split});
  }
  figures.by_person = provenance_of(std::move(state.by_person));
}

std::vector<RowRange> row_ranges(std::vector<std::uint32_t> rows) {
  std::sort(rows.begin(), rows.end());
  // Duplicates must go before the merge: in 4, 4, 5 the second 4 is not 4 + 1 and would open a
  // range of its own.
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
