// Months, periods and days as the stored period records hold them.
//
// Stored forms, in the column groups of ledger entries, closings, statement runs, statements and
// corrections:
//
//   month   {"year": 2024, "month": 3}      or the positional [2024, 3]
//   period  {"from": <month>, "to": <month>}   or [<month>, <month>]
//   day     [2024, 3, 5]
//
// These readers are more lenient than the strict readers of base/month.hpp, because what is
// stored must keep reading as it was written: members other than the named ones are ignored, a
// period whose "from" lies after its "to" reads as it stands (the operation that makes a period
// checks its order), and a stored day carries no calendar check (any month and day 0 to 255).
// Writers always produce the object forms (a day as its array), and committed values are
// written as canonical JSON, so the member order of the stored text is the canonical one.
//
// A period is written with `period_to_json` of terms/terms.hpp, which produces exactly the
// stored object form {"from": {"month", "year"}, "to": {...}}.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "terms/record_error.hpp"

namespace tallyhand::terms {

// A checked calendar month: a signed 32-bit year and a month always 1 to 12, ordered by year
// then month. Its text form is `to_text()`: "2024-03".
using YearMonth = base::YearMonthParts;

// A stored day: year, month and day as stored, with no calendar check. Ordered field by field.
struct StoredDate {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;

  friend auto operator<=>(const StoredDate&, const StoredDate&) = default;
};

// Reads a month from its object or array form. The year must be a JSON integer fitting 32
// bits, the month a JSON integer 0 to 255 (a float such as 3.0 is a wrong type; 300 does not
// fit); then the month must be 1 to 12, else the error is the month check "a month is 1 to 12,
// got 13". In the object form a missing "year" is reported before a missing "month"; an array
// of one element is refused with "struct YearMonthParts with 2 elements", one of three with
// "fewer elements in array", any other JSON type with "struct YearMonthParts".
std::expected<YearMonth, RecordError> read_year_month(const nlohmann::json& value);

// Reads a period {"from", "to"} or [from, to], each bound read with `read_year_month` (its error
// is returned as it is); expectations "struct Period with 2 elements", "fewer elements in
// array" and "struct Period". The bounds are not compared. (The deal terms' `read_period`,
// terms/terms.hpp, reads a window with it, wording its errors as the terms reader does.)
std::expected<base::Period, RecordError> read_stored_period(const nlohmann::json& value);

// Sets `object[key]` to {"year": <year>, "month": <month>}, both JSON integers (a negative year
// keeps its sign). `object` must be a JSON object, or null, which becomes one.
void put_month_field(nlohmann::json& object, std::string_view key, YearMonth month);

// A stored day from [year, month, day]: the year an integer fitting 32 bits, month and day
// integers 0 to 255; elements after the third are ignored. Nothing for any other value (not an
// array, fewer than three elements, a float, a text or a number out of range among the three).
std::optional<StoredDate> read_date(const nlohmann::json& value);

// The day [year, month, day] as text "YYYY-MM-DD": the year zero-padded to at least four
// characters (a minus sign counting toward the width: -5 is "-005"), month and day to two. The
// first three elements must be JSON integers within the signed 64-bit range; no other check is
// made ([2024, 13, 40] gives "2024-13-40"). Nothing for any other value.
std::optional<std::string> date_text(const nlohmann::json& value);

// [year, month, day] as JSON integers.
nlohmann::json date_to_json(const StoredDate& date);

}  // namespace tallyhand::terms
