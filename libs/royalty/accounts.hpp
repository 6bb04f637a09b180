// The working state of one account during an engine run, and the bookkeeping of the lines that
// reach it.
//
// The state views the run inputs and the attributed lines (ids, track lists, abatements) rather
// than copying them for every line; it lives for one engine run, and the statement record copies
// what it keeps. Maps and sets are ordered: texts by bytes, (report, row) pairs by report then
// row, (deal id, version) pairs by id then version.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "royalty/lines.hpp"
#include "royalty/outcome.hpp"
#include "royalty/word_map.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"

namespace tallyhand::royalty {

// The key of a breakdown row: track, channel, territory, rate, abatement, album role, album
// tracks. Ordered by track bytes; channel and territory in declaration order; rate numerically;
// no abatement first, then abatement label bytes, then multiplier numerically; role Single,
// Part, Whole; album tracks element by element, then by length. The album tracks are those of
// a `whole` line and empty for the other roles.
struct BreakdownKey {
  std::string_view track;
  terms::Channel channel = terms::Channel::other;
  terms::Territory territory = terms::Territory::home;
  base::Decimal rate;
  const terms::Abattement* abattement = nullptr;
  AlbumRole role = AlbumRole::single;
  const std::vector<std::string>* album = nullptr;  // null reads as empty

  friend bool operator<(const BreakdownKey& a, const BreakdownKey& b);
  // Equal in every part of the order above (rates and multipliers numerically).
  friend bool operator==(const BreakdownKey& a, const BreakdownKey& b);
};

// What the lines of one breakdown row add up to.
struct BreakdownSums {
  base::Decimal quantity;
  Money base;
  Money royalty;
};

// A breakdown row's key as small numbers: one number per distinct track, and per class of
// rates (numerically equal), of abatements (equal label and multiplier) and of album track
// lists (equal lists) that BreakdownKey's equality makes one. Two lines fall in one row exactly
// when their BreakdownKeys are equal.
struct BreakdownCode {
  std::uint32_t track = 0;
  std::uint32_t rate = 0;
  std::uint32_t abattement = 0;  // 0: none
  std::uint32_t album = 0;       // 0: none
  terms::Channel channel = terms::Channel::other;
  terms::Territory territory = terms::Territory::home;
  AlbumRole role = AlbumRole::single;

  bool operator==(const BreakdownCode&) const = default;
  std::uint64_t hash() const;
};

// One account's breakdown rows in the order first met, each with the key of its first line,
// found by their codes. The sums, which every line adds to, are kept apart from the keys, which
// only the statement reads, so that the lines touch as little memory as they can.
struct BreakdownRows {
  std::vector<BreakdownKey> keys;
  std::vector<BreakdownSums> sums;
  WordMap<std::uint32_t, BreakdownCode> by_code;  // row + 1

  // The sums of the row of `code`, made with `key` when it is new.
  BreakdownSums& row(const BreakdownCode& code, const BreakdownKey& key);
};

// The rows of one source (a report) that reached an account, in the order recorded.
struct SourceRows {
  std::string_view report;
  std::vector<std::uint32_t> rows;
};

// An album line as an account keeps it; the report is the key's.
struct AlbumEntry {
  const std::vector<std::string>* tracks = nullptr;
  bool split = false;
};

// What one account gathers during a run. The per-line lists (`provenance`, `by_person`,
// `breakdown`) are indexed for constant-time updates and put in their ascending key order when
// the statement is written (`take_statement_lists`); the others are kept ordered.
struct AccountState {
  std::vector<ProfitShare> profit_shares;
  std::vector<EscalationProgress> escalations;
  Money gross_earned;
  Money paid_to_others;
  std::set<std::pair<std::string_view, std::uint32_t>> deals;
  // The run's indices of the deals that took a line for the account, each once; their versions
  // go into `deals` (close_lines_for_account).
  std::vector<std::size_t> deals_taking;
  // Row numbers by the report's source rank, duplicates included.
  std::vector<SourceRows> provenance;
  std::set<std::string_view> income;
  BreakdownRows breakdown;
  std::vector<SourceRows> by_person;
  std::map<std::pair<std::string_view, std::uint32_t>, AlbumEntry> albums;
};

// Records that `line` earned for the account through `deal` (index `deal_index` in the run):
// the deal; for a report line its row under its report (and under the person rows when it
// carries the person mark) and its album line, the first one for a (report, row) staying; for an
// income entry its id.
void record_line_for_account(AccountState& state, const terms::Deal& deal, std::size_t deal_index,
                             const AttributedLine& line);

// Puts the version of every deal that took a line into the account's deal versions.
void close_lines_for_account(AccountState& state, std::span<const terms::Deal> deals);

// Moves the account's lists into the statement in their ascending key orders: deal versions,
// breakdown rows, profit shares and escalations as appended, provenance and person rows as
// ranges, income entry ids and album lines.
void take_statement_lists(StatementFigures& figures, AccountState&& state);

// The row numbers sorted, without duplicates, with every run of consecutive numbers merged
// into one range: 9, 3, 4, 9, 5, 7 gives [3, 5], [7, 7], [9, 9].
std::vector<RowRange> row_ranges(std::vector<std::uint32_t> rows);

}  // namespace tallyhand::royalty
