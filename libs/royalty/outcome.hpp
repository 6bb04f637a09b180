// The royalty engine's result for one period: one statement record per account, one record per
// pot, the report lines the label left out, and the period.
//
// Every figure is held exactly. The places noted beside a figure are those with which the
// outcome JSON writes it (snapshot.hpp): 8 for exact figures, 2 for the rounded ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "terms/ledger.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"

namespace tallyhand::royalty {

using Decimal = base::Decimal;
using Money = base::Decimal;

// A deal version through which a line, an income entry or a pot share reached an account.
struct DealVersion {
  std::string id;
  std::uint32_t version = 0;
  friend auto operator<=>(const DealVersion&, const DealVersion&) = default;
};

// A stored adjustment as applied to a statement.
struct AppliedAdjustment {
  std::string id;
  base::Period of_period;
  Money earned;  // 8
};

// The settlement against an amount already stated, in a run that reissues corrected statements.
struct Settlement {
  Money stated;            // 2
  Money due_now;           // 2
  Money over_stated;       // 2
  Money carried;           // 2
  Money unrecouped_close;  // 8
};

// What one payee receives.
struct Payout {
  std::string payee;
  base::Decimal share;  // 8: the payee's share in the paying deal (its last listing)
  Money due;            // 2: whole cents
};

// The abatement applied to a breakdown row.
struct AppliedAbattement {
  std::string label;
  base::Decimal multiplier;  // 8
};

// Which kind of line a breakdown row gathers.
enum class BreakdownPart : std::uint8_t {
  track,        // a line of one track
  album_share,  // this track's even share of a line of several tracks
  album,        // a line of several tracks kept whole
};

// One row of an account's earnings: the lines of one track, channel, territory, rate,
// abatement and album kind.
struct BreakdownRow {
  std::string track;
  BreakdownPart part = BreakdownPart::track;
  std::vector<std::string> album;  // for part `album`: the line's distinct tracks; else empty
  terms::Channel channel = terms::Channel::other;
  terms::Territory territory = terms::Territory::home;
  Decimal rate;  // 8
  std::optional<AppliedAbattement> abattement;
  Decimal quantity;  // 8
  Money base;        // 8: the amount on which the rate applies
  Money royalty;     // 8
};

// An account's share of a pot's positive result.
struct ProfitShare {
  std::string pot;
  base::Decimal share;  // 8
  Money amount;         // 8
};

// One escalation of an account's deals with its counter at the end of the period.
struct EscalationProgress {
  std::string deal;
  terms::StepCounter counter = terms::StepCounter::units;
  base::Decimal threshold;  // 8
  base::Decimal value;      // 8
  bool reached = false;     // value >= threshold
};

// Row numbers first to last, both included.
struct RowRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows of one report, as ranges.
struct Provenance {
  std::string report;
  std::vector<RowRange> rows;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

// A line of several tracks attributed to an account.
struct AlbumLine {
  std::string report;
  std::vector<std::string> tracks;  // distinct, ascending
  std::uint32_t row = 0;
  bool split = false;  // shared out in even parts rather than kept whole
};

// One account's statement.
// One advance or cost counted in the amount a statement (or a pot) booked for the period: the
// ledger entry's row id and the label's text for it ("" when not known), what it is, the month
// it counts from, its amount, its recoupable share and the recoupable part of the amount.
struct Booking {
  std::string id;
  std::string what;
  terms::LedgerKind kind = terms::LedgerKind::cost;
  base::YearMonthParts month;
  Money amount;             // 8
  base::Decimal recoupable;  // a fraction from 0 to 1
  Money booked;             // 8: amount × recoupable

  friend bool operator==(const Booking&, const Booking&) = default;
};

// What one track brought a pot in one currency: the amount in that currency, the rate it was
// converted at (1 in the statement's currency) and the amount converted.
struct PotReceipt {
  std::string track;
  std::string currency;
  Money amount;    // 8, in `currency`
  base::Decimal rate;
  Money converted;  // 8

  friend bool operator==(const PotReceipt&, const PotReceipt&) = default;
};

struct StatementFigures {
  std::string account;
  std::vector<DealVersion> deals;  // distinct, by id bytes then version
  Money gross_earned;              // 8: royalties and shares of pots
  Money paid_to_others;            // 8: royalties of deals paid from this account's deals
  Money adjusted;                  // 8: sum of the adjustments' earned
  std::vector<AppliedAdjustment> adjustments;
  Money earned;            // 8: gross_earned - paid_to_others + adjusted
  Money brought_forward;   // 8: unrecouped balance of the last closing
  Money booked;            // 8: recoupable ledger amounts since the last closing
  std::vector<Booking> bookings;  // the entries `booked` sums, by month, then id
  Money unrecouped_open;   // 8
  Money recouped;          // 8
  Money unrecouped_close;  // 8
  Money payable;           // 2 (rounded to 2 places, ties to even)
  Money carried_open;      // 2
  Money due;               // 2
  Money carried;           // 2
  std::optional<Settlement> settlement;
  std::vector<Payout> payouts;  // in the paying deal's beneficiary order
  std::vector<BreakdownRow> breakdown;
  std::vector<ProfitShare> profit_shares;  // pot order, then deal order
  std::vector<EscalationProgress> escalations;
  std::vector<Provenance> provenance;  // ascending report id
  std::vector<std::string> income;     // income entry ids, distinct, ascending
  std::vector<AlbumLine> albums;       // by report bytes, then row
  std::vector<Provenance> by_person;   // rows matched by a person, ascending report id
};

// One pot's figures for the period.
struct PotFigures {
  std::string pot;
  Money receipts;       // 8
  Money costs;          // 8
  Money adjusted;       // 8
  Money deficit_open;   // 8: last closing's deficit + adjusted
  Money net;            // 8: receipts - costs - deficit_open
  Money deficit_close;  // 8: -net when net < 0, else 0
  std::vector<PotReceipt> receipt_lines;  // by track id bytes, then currency
  std::vector<Booking> cost_entries;      // the entries `costs` sums, by month, then id
};

// A report line of the period that the label left out of statements.
struct LeftOutLine {
  std::string report;
  std::uint32_t row = 0;
  Money net;  // 8, in the line's own currency
  std::string currency;
};

// The kinds of line count.
enum class CountKind : std::uint8_t {
  outside_period = 0,  // report lines and income entries outside the period
  not_taken = 1,       // attributed lines that no deal took
  split = 2,           // lines of several tracks split into even shares
};

struct LineCount {
  CountKind kind = CountKind::outside_period;
  std::uint64_t count = 0;
  friend bool operator==(const LineCount&, const LineCount&) = default;
};

struct RoyaltyOutcome {
  std::vector<StatementFigures> statements;  // ascending account id
  std::vector<PotFigures> pots;              // ascending pot id
  std::vector<LineCount> counts;             // kind order; zero counts left out
  std::vector<LeftOutLine> left_out;         // by report, row, net, currency
  base::Period period;
};

}  // namespace tallyhand::royalty
