// Closings and counters: the state in which an artist account or a pot leaves an issued
// period, stored with the statements so that the next period starts from it.
//
//   closing       {"account": "a1", "through": {"year": 2024, "month": 6},
//                  "unrecouped": "120.00", "carried": "0.00",
//                  "counters": [{"deal": "d1", "value": "1500"}]}
//   pot closing   {"pot": "p1", "through": {"year": 2024, "month": 6}, "deficit": "40.00"}
//   pins          {"royalty": 2, "units": 0}          text -> unsigned 32-bit number
//   text set      ["r1", "r2"]                        sorted, without repeats
//
// The three records read from their object form (members in ascending key order, unknown ones
// skipped, the first missing required member reported in declaration order) or their
// positional array ("struct Closing with 5 elements", "struct DealCounter with 2 elements",
// "struct PotClosing with 3 elements"; "fewer elements in array" for too many). Decimals are
// JSON strings, never JSON numbers; texts must be JSON strings.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "terms/dates.hpp"
#include "terms/record_error.hpp"

namespace tallyhand::terms {

// The value of one deal's counter at the end of a period, carried into the next one.
struct DealCounter {
  std::string deal;
  base::Decimal value;

  friend bool operator==(const DealCounter&, const DealCounter&) = default;
};

// An artist account's closing.
struct Closing {
  std::string account;
  YearMonth through;        // last month covered
  base::Decimal unrecouped;  // still to be recouped from the account's earnings
  base::Decimal carried;     // carried forward to the next statement
  std::vector<DealCounter> counters;

  friend bool operator==(const Closing&, const Closing&) = default;
};

// A pot's closing.
struct PotClosing {
  std::string pot;
  YearMonth through;
  base::Decimal deficit;  // carried into the next period

  friend bool operator==(const PotClosing&, const PotClosing&) = default;
};

// Pinned figures of a correction or statement, by name in ascending byte order.
using Pins = std::map<std::string, std::uint32_t>;

// A set of ids, in ascending byte order.
using TextSet = std::set<std::string>;

// Reads a closing; "through" with `read_year_month` (so month 13 is refused with the month
// message), "counters" with `read_deal_counter`.
std::expected<Closing, RecordError> read_closing(const nlohmann::json& value);

// Reads a JSON array of deal counters in array order; the first element that does not read is
// the error. Anything but an array is refused with "a sequence".
std::expected<std::vector<DealCounter>, RecordError> read_deal_counter(const nlohmann::json& value);

// Reads a JSON array of pot closings, element forms mixed freely, the same way.
std::expected<std::vector<PotClosing>, RecordError> read_pot_closing(const nlohmann::json& value);

// The texts of a JSON array, sorted and without repeats; elements of other types are skipped
// and anything but an array is the empty set. Never fails.
TextSet read_string_set(const nlohmann::json& value);

// The pins of a JSON object: members whose value is a non-negative JSON integer of at most
// 4294967295, the others dropped; anything but an object gives no pins. Never fails.
Pins read_pins(const nlohmann::json& value);

// The stored forms: objects with "through" written by `put_month_field` and decimals as texts
// keeping their scale; lists in their order. Reading them back gives the same values.
nlohmann::json closing_to_json(const Closing& closing);
nlohmann::json deal_counters_to_json(const std::vector<DealCounter>& counters);
nlohmann::json pot_closings_to_json(const std::vector<PotClosing>& closings);
// {} for no pins; each number a non-negative JSON integer.
nlohmann::json pins_to_json(const Pins& pins);
nlohmann::json string_set_to_json(const TextSet& texts);

}  // namespace tallyhand::terms
