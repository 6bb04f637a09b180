// The run inputs of one royalty computation: everything the engine reads about one accounting
// period, gathered by the statement run's loader.
//
// The records here are plain values. Texts are UTF-8 and every comparison of ids and currency
// codes is by bytes. Money, quantities, rates and shares are exact decimals; months compare as
// (year, month) pairs. The engine only reads a `RunInputs`; it never changes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/sale.hpp"
#include "periods/terms.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::royalty {

using Decimal = base::Decimal;
using Money = base::Decimal;

// What a ledger entry or a stored adjustment is booked against: an artist account or a pot.
struct LedgerTarget {
  enum class Kind : std::uint8_t { account, pot };
  Kind kind = Kind::account;
  std::string id;

  static LedgerTarget account(std::string id) { return {Kind::account, std::move(id)}; }
  static LedgerTarget pot(std::string id) { return {Kind::pot, std::move(id)}; }
  bool is_account(std::string_view account_id) const { return kind == Kind::account && id == account_id; }
  bool is_pot(std::string_view pot_id) const { return kind == Kind::pot && id == pot_id; }
  friend bool operator==(const LedgerTarget&, const LedgerTarget&) = default;
};

// One amount booked against an account or a pot. `recoupable` (0 to 1) is the part of `amount`
// that recoups against the earnings; the amount counts from its `booked` month on. `kind` only
// labels the entry.
struct LedgerEntry {
  enum class Kind : std::uint8_t { opening_unrecouped, advance, cost };
  LedgerTarget target;
  Kind kind = Kind::cost;
  Money amount;
  base::YearMonthParts booked;
  base::Decimal recoupable;
};

// Income received outside distributor reports, for one track. The engine uses the month in
// which it was received.
struct IncomeEntry {
  std::string id;
  std::string payer;
  base::YearMonthParts received;
  std::string track;
  periods::Channel channel = periods::Channel::other;
  periods::Territory territory = periods::Territory::home;
  Money amount;
  std::string currency;
};

// One deal's escalation counter: an amount for "net_revenue" counters, a quantity for "units".
struct DealCounter {
  std::string deal;
  base::Decimal value;
  friend bool operator==(const DealCounter&, const DealCounter&) = default;
};

// What an issued period leaves for one account.
struct Closing {
  std::string account;
  base::YearMonthParts through;  // the last month of that period
  Money unrecouped;              // the balance still to recoup
  Money carried;                 // the amount carried below the minimum payout
  std::vector<DealCounter> counters;
  friend bool operator==(const Closing&, const Closing&) = default;
};

// What an issued period leaves for one pot.
struct PotClosing {
  std::string pot;
  base::YearMonthParts through;
  Money deficit;  // the deficit carried forward
  friend bool operator==(const PotClosing&, const PotClosing&) = default;
};

// A correction of an earlier statement carried into a later one: `earned` changes an
// account's earnings, `deficit` a pot's deficit; `counters` are added to the deals' counters.
struct StoredAdjustment {
  LedgerTarget target;
  std::string id;
  base::Period of_period;
  std::optional<std::string> of_number;
  std::optional<std::string> of_statement;
  Money earned;
  Money deficit;
  std::vector<DealCounter> counters;
};

// How a report line is matched to the catalogue.
struct RunMatch {
  enum class Kind : std::uint8_t {
    Single,        // the one track in the line's `track`, or nothing when it is absent
    SingleMarked,  // the one track in `track`, named by a decision of the label
    Tracks,        // the tracks in `tracks` (possibly none, possibly with repeats)
    LeftOut,       // the label left the line out of statements
  };
  Kind kind = Kind::Single;
  std::vector<std::string> tracks;  // for `Tracks` only

  static RunMatch single() { return {Kind::Single, {}}; }
  static RunMatch single_marked() { return {Kind::SingleMarked, {}}; }
  static RunMatch several(std::vector<std::string> tracks) { return {Kind::Tracks, std::move(tracks)}; }
  static RunMatch left_out() { return {Kind::LeftOut, {}}; }
};

// One report line as the engine sees it (fee lines are never among them).
struct RunLine {
  std::string report;                // the id of the line's report
  std::string currency;              // the currency of `net`
  std::optional<std::string> track;  // for `Single` and `SingleMarked`
  RunMatch match;
  base::YearMonthParts sale_month;
  base::Decimal quantity;  // units or streams; may be fractional
  Money net;               // in the line's currency
  std::uint32_t row_no = 0;
  periods::Territory territory = periods::Territory::home;
  periods::Channel channel = periods::Channel::other;
  periods::Usage usage = periods::Usage::other;
};

// The records of one period's computation.
struct RunInputs {
  // Every report line the run takes into account, in report order, then line order.
  std::vector<RunLine> lines;
  // The deal versions in force, in run order ("first" and "last" deal refer to this order).
  std::vector<periods::Deal> deals;
  std::vector<LedgerEntry> ledger_entries;
  std::vector<IncomeEntry> income_entries;
  // What earlier periods left: the checks accept one closing per account and per pot.
  std::vector<Closing> closings;
  std::vector<PotClosing> pot_closings;
  // Foreign currency -> rate into the label's currency for this period (amount × rate).
  std::map<std::string, base::Decimal, std::less<>> fx_rates;
  // Adjustments carried into this period by corrections of issued statements.
  std::vector<StoredAdjustment> adjustments;
  // In a run that recomputes issued statements: the amount each corrected statement stated,
  // per account. Empty in every other run.
  std::map<std::string, Money, std::less<>> amounts_stated;
  // The problems the loader found; merged in by the caller, never read by the engine.
  std::vector<RoyaltyProblem> problems;
};

}  // namespace tallyhand::royalty
