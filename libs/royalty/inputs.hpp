// The run inputs of one royalty computation: everything the engine reads about one accounting
// period, gathered by the statement run's loader.
//
// The records here are plain values; the period records (ledger and income entries, closings,
// stored adjustments) are those of `terms`, as the workspace stores them. Texts are UTF-8 and
// every comparison of ids and currency codes is by bytes. Money, quantities, rates and shares
// are exact decimals; months compare as (year, month) pairs. The engine only reads a `RunInputs`; it never changes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "royalty/problem.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"
#include "terms/sale.hpp"
#include "terms/stored_adjustment.hpp"
#include "terms/terms.hpp"

namespace tallyhand::royalty {

using Decimal = base::Decimal;
using Money = base::Decimal;

// How a report line is matched to the catalogue.
struct RunMatch {
  enum class Kind : std::uint8_t {
    single,         // the one track in the line's `track`, or nothing when it is absent
    single_marked,  // the one track in `track`, named by a decision of the label
    tracks,         // the tracks in `tracks` (possibly none, possibly with repeats)
    left_out,       // the label left the line out of statements
  };
  Kind kind = Kind::single;
  std::vector<std::string> tracks;  // for `tracks` only

  static RunMatch single() { return {Kind::single, {}}; }
  static RunMatch single_marked() { return {Kind::single_marked, {}}; }
  static RunMatch several(std::vector<std::string> tracks) { return {Kind::tracks, std::move(tracks)}; }
  static RunMatch left_out() { return {Kind::left_out, {}}; }
};

// One report line as the engine sees it (fee lines are never among them).
struct RunLine {
  std::string report;                // the id of the line's report
  std::string currency;              // the currency of `net`
  std::optional<std::string> track;  // for `single` and `single_marked`
  RunMatch match;
  base::YearMonthParts sale_month;
  base::Decimal quantity;  // units or streams; may be fractional
  Money net;               // in the line's currency
  std::uint32_t row_no = 0;
  terms::Territory territory = terms::Territory::home;
  terms::Channel channel = terms::Channel::other;
  terms::Usage usage = terms::Usage::other;
  // A line that stands for several lines of its report alike in all but their rows and amounts
  // (same track, match, sale month, territory, channel, usage and currency): every one of their
  // rows, ascending, the first being `row_no`; `quantity` and `net` are their sums. Empty for
  // a line of one row. Only lines whose sums the engine computes on exactly as it would on each
  // line are brought together (statement_run/run_line_fold.hpp).
  std::vector<std::uint32_t> rows;

  // How many report lines this line stands for.
  std::uint64_t line_count() const { return rows.empty() ? 1 : rows.size(); }
};

// What the label wrote about a ledger entry: its row id and its text.
struct LedgerNote {
  std::string id;
  std::string what;
};

// The records of one period's computation.
struct RunInputs {
  // Every report line the run takes into account, in report order, then line order.
  std::vector<RunLine> lines;
  // The deal versions in force, in run order ("first" and "last" deal refer to this order).
  std::vector<terms::Deal> deals;
  std::vector<terms::LedgerEntry> ledger_entries;
  // The row id and text of each ledger entry, in the same order; may be shorter (an entry
  // without a note shows neither).
  std::vector<LedgerNote> ledger_notes;
  std::vector<terms::IncomeEntry> income_entries;
  // What earlier periods left: the checks accept one closing per account and per pot.
  std::vector<terms::Closing> closings;
  std::vector<terms::PotClosing> pot_closings;
  // Foreign currency -> rate into the label's currency for this period (amount × rate).
  std::map<std::string, base::Decimal, std::less<>> fx_rates;
  // Adjustments carried into this period by corrections of issued statements.
  std::vector<terms::StoredAdjustment> adjustments;
  // In a run that recomputes issued statements: the amount each corrected statement stated,
  // per account. Empty in every other run.
  std::map<std::string, Money, std::less<>> amounts_stated;
  // The problems the loader found; merged in by the caller, never read by the engine.
  std::vector<RoyaltyProblem> problems;
};

}  // namespace tallyhand::royalty
