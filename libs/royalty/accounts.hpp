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

// A hash consistent with `BreakdownKey` equality (numerically equal rates hash alike), so that
// each line finds its row in constant time; the rows are put in key order once, at the end.
struct BreakdownKeyHash {
  std::size_t operator()(const BreakdownKey& key) const;
};

// What the lines of one breakdown row add up to.
struct BreakdownSums {
  base::Decimal quantity;
  Money base;
  Money royalty;
};

// An album line as an account keeps it; the report is the key's.
struct AlbumEntry {
  const std::vector<std::string>* tracks = nullptr;
  bool split = false;
};

// What one account gathers during a run. The per-line maps (`provenance`, `by_person`,
// `breakdown`) are hashed for constant-time updates and put in their ascending key order when
// the statement is written (`take_statement_lists`); the others are kept ordered.
struct AccountState {
  std::vector<ProfitShare> profit_shares;
  std::vector<EscalationProgress> escalations;
  Money gross_earned;
  Money paid_to_others;
  std::set<std::pair<std::string_view, std::uint32_t>> deals;
  // Row numbers by report id, in the order recorded, duplicates included.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> provenance;
  std::set<std::string_view> income;
  std::unordered_map<BreakdownKey, BreakdownSums, BreakdownKeyHash> breakdown;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_person;
  std::map<std::pair<std::string_view, std::uint32_t>, AlbumEntry> albums;
};

// Records that `line` earned for the account through `deal`: the deal version; for a report
// line its row under its report (and under the person rows when it carries the person mark) and
// its album line, the first one for a (report, row) staying; for an income entry its id.
void record_line_for_account(AccountState& state, const terms::Deal& deal, const AttributedLine& line);

// Moves the account's lists into the statement in their ascending key orders: deal versions,
// breakdown rows, profit shares and escalations as appended, provenance and person rows as
// ranges, income entry ids and album lines.
void take_statement_lists(StatementFigures& figures, AccountState&& state);

// The row numbers sorted, without duplicates, with every run of consecutive numbers merged
// into one range: 9, 3, 4, 9, 5, 7 gives [3, 5], [7, 7], [9, 9].
std::vector<RowRange> row_ranges(std::vector<std::uint32_t> rows);

}  // namespace tallyhand::royalty
