// Ledger and income entries: the money movements recorded outside the distributors' reports.
//
// A ledger entry ("ledger_entry" rows, group "entry") is an amount booked against an artist
// account or a pot: an unrecouped balance brought in when the accounting starts, an advance or
// a cost, with the share of it that is recoupable. An income entry ("income_entry" rows, group
// "entry") is money the label received directly for one track, channel and territory.
//
//   {"target": {"account": "a1"}, "kind": "advance", "amount": "500.00",
//    "booked": {"year": 2024, "month": 1}, "recoupable": "1"}
//   {"id": "i1", "payer": "Radio", "received": {"year": 2024, "month": 2}, "track": "t1",
//    "channel": "sync", "territory": "home", "amount": "120.00", "currency": "EUR"}
//
// Both read from the object form or the positional array of their values in the order of the
// fields below; members they do not know are ignored. Decimals are JSON strings, never JSON
// numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "terms/dates.hpp"
#include "terms/record_error.hpp"
#include "terms/sale.hpp"
#include "terms/values.hpp"

namespace tallyhand::terms {

// What an amount is booked against: {"account": <account row id>} or {"pot": <pot row id>}.
struct LedgerTarget {
  enum class Kind : std::uint8_t { account, pot };
  Kind kind = Kind::account;
  std::string id;

  static LedgerTarget account(std::string id) { return {Kind::account, std::move(id)}; }
  static LedgerTarget pot(std::string id) { return {Kind::pot, std::move(id)}; }

  friend bool operator==(const LedgerTarget&, const LedgerTarget&) = default;
};

// What a ledger amount is. Written "opening_unrecouped", "advance", "cost".
enum class LedgerKind : std::uint8_t { opening_unrecouped, advance, cost };

std::string_view name_of(LedgerKind kind);

struct LedgerEntry {
  LedgerTarget target;
  LedgerKind kind = LedgerKind::cost;
  base::Decimal amount;
  YearMonth booked;
  Rate recoupable;  // the recoupable share of the amount, 0 to 1

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

struct IncomeEntry {
  std::string id;
  std::string payer;
  YearMonth received;
  std::string track;  // the "track" row the money is for
  Channel channel = Channel::other;
  Territory territory = Territory::home;
  base::Decimal amount;
  CurrencyCode currency;

  friend bool operator==(const IncomeEntry&, const IncomeEntry&) = default;
};

// Reads the "entry" group of a ledger entry: "target" with `read_ledger_target`, "kind" with
// `read_ledger_kind`, "amount" as a decimal text, "booked" with `read_year_month`, "recoupable"
// as a decimal text from 0 to 1 (else the rate message "a rate is a fraction between 0 and 1,
// got 1.01"). The first member that does not read is the error; then the first missing member
// in the order target, kind, amount, booked, recoupable. Array form: "struct LedgerEntry with 5
// elements".
std::expected<LedgerEntry, RecordError> read_ledger_entry(const nlohmann::json& value);

// A single-member object whose key is "account" or "pot" and whose value is a text. Refused: an
// object of no member or several ("map with a single key"), another key (unknown variant), a
// bare text (a variant needs its id), any other type ("string or map").
std::expected<LedgerTarget, RecordError> read_ledger_target(const nlohmann::json& value);

// One of the three names, bare or as {name: null}. Letter case matters.
std::expected<LedgerKind, RecordError> read_ledger_kind(const nlohmann::json& value);

// Reads the "entry" group of an income entry: "id", "payer" and "track" texts (not checked for
// emptiness), "received" with `read_year_month`, "channel" and "territory" with the sale readers
// (terms/sale.hpp; their refusal is reported as the expectation "a channel" or "a territory"),
// "amount" as a decimal text, "currency" with `read_currency_code` (so "eur" is refused with
// "a currency code is three capital letters, got \"eur\""). Array form: "struct IncomeEntry
// with 8 elements". The loaders of income rows report any failure as the row's unreadable-row
// error instead (periods/ledger.hpp).
std::expected<IncomeEntry, RecordError> read_income_entry(const nlohmann::json& value);

// A JSON string of exactly three ASCII capitals: otherwise "a string" is expected, or the
// currency check refuses the text as given ("a currency code is three capital letters, got
// \"eur\"").
std::expected<CurrencyCode, RecordError> read_currency_code(const nlohmann::json& value);

// The stored object forms; reading them back gives the same record (decimals keep their scale).
nlohmann::json ledger_target_to_json(const LedgerTarget& target);
nlohmann::json ledger_entry_to_json(const LedgerEntry& entry);
nlohmann::json income_entry_to_json(const IncomeEntry& entry);

}  // namespace tallyhand::terms
