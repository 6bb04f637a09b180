// Calendar months, accounting periods and calendar days.
//
// `YearMonthParts` is a calendar month, `Period` a run of months with both ends included, and
// `Date` a real calendar day of the Gregorian calendar. Each has one JSON form and one text form:
//
//   month   {"year": 2024, "month": 3}            "2024-03"
//   period  {"from": <month>, "to": <month>}
//   date    [2024, 3, 5]                          "2024-03-05"
//
// The readers (`from_json`, `from_text`) are strict: they accept exactly these forms and give a
// `ValueError` for anything else, never an exception. The writers produce exactly these forms.
// In texts the year is written with at least four characters (zero-padded, a minus sign
// counting toward the width: -5 is "-005"); the month and the day with two digits.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::base {

// Why a month, period or date could not be read or made.
class ValueError {
 public:
  enum class Kind {
    bad_text,      // a text not written in the expected form
    wrong_type,    // a JSON value of another type (a string or a float where an integer is wanted)
    missing_key,   // a JSON object without a required member
    unknown_key,   // a JSON object with a member the form does not have
    out_of_range,  // a number outside its field's range, or a day the calendar does not have
    bad_order,     // a period whose first month lies after its last
  };

  ValueError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const noexcept { return kind_; }
  // Plain English, naming the value that was refused.
  const std::string& message() const noexcept { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// A calendar month: a signed 32-bit year and a month 1 to 12. Months compare as (year, month).
// The readers and `make` only ever give months 1 to 12; code that sets the fields directly must
// keep to that.
// A year as months and days show it: at least four digits, zero-padded, a minus sign before
// the digits of a negative year ("0042", "2024", "12345", "-0005").
std::string year_text(std::int64_t year);

struct YearMonthParts {
  std::int32_t year = 1970;
  std::uint8_t month = 1;

  // Checks that the year fits 32 bits and the month is 1 to 12.
  static std::expected<YearMonthParts, ValueError> make(std::int64_t year, std::int64_t month);

  // Reads "YYYY-MM": an optional "-", the year's digits (at least four characters with the
  // sign, fitting 32 bits), "-" and exactly two month digits 01 to 12. No blanks, no "+".
  static std::expected<YearMonthParts, ValueError> from_text(std::string_view text);

  // Reads {"year": <integer>, "month": <integer 1..12>}: both members required, no others;
  // floats, strings and booleans are refused as wrong types.
  static std::expected<YearMonthParts, ValueError> from_json(const nlohmann::json& value);

  std::string to_text() const;     // "2024-03"; a negative year "-0005-01"
  nlohmann::json to_json() const;  // {"month": 3, "year": 2024}

  friend auto operator<=>(const YearMonthParts&, const YearMonthParts&) = default;
};

// The month `count` months after `month` (before it when negative); nothing when the result
// falls outside the 32-bit year range.
std::optional<YearMonthParts> add_months(YearMonthParts month, std::int64_t count);
inline std::optional<YearMonthParts> next_month(YearMonthParts month) { return add_months(month, 1); }
inline std::optional<YearMonthParts> previous_month(YearMonthParts month) { return add_months(month, -1); }

// How many months `to` lies after `from`: 0 for the same month, negative when `to` is earlier.
std::int64_t months_between(YearMonthParts from, YearMonthParts to);

// An accounting period: the months from `from` to `to`, both included. `make` and the reader
// refuse a period that ends before it starts. One built field by field may be backwards (code
// that checks periods given to it needs to hold one); it then contains no month and its
// month_count() is 0 or less.
struct Period {
  YearMonthParts from;
  YearMonthParts to;

  static std::expected<Period, ValueError> make(YearMonthParts from, YearMonthParts to);

  // Reads {"from": <month>, "to": <month>}: both required, no other members, from <= to.
  static std::expected<Period, ValueError> from_json(const nlohmann::json& value);

  nlohmann::json to_json() const;  // {"from": {...}, "to": {...}}

  bool contains(YearMonthParts month) const { return from <= month && month <= to; }
  // The number of months in the period: at least 1 unless the period is backwards.
  std::int64_t month_count() const { return months_between(from, to) + 1; }

  friend bool operator==(const Period&, const Period&) = default;
};

bool is_leap_year(std::int32_t year);
// Days in a month 1 to 12 of the given year (28 to 31); 0 for a month outside 1 to 12.
int days_in_month(std::int32_t year, int month);

// A day of the Gregorian calendar (proleptic, with a year 0). The readers and `make` only give
// days the calendar has (2024-02-29 yes, 2023-02-29 no); dates compare in calendar order.
struct Date {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  // Checks the year's width, the month 1 to 12 and the day against the month's length.
  static std::expected<Date, ValueError> make(std::int64_t year, std::int64_t month, std::int64_t day);

  // Reads "YYYY-MM-DD" (the year as in `YearMonthParts::from_text`, two-digit month and day).
  static std::expected<Date, ValueError> from_text(std::string_view text);

  // Reads the array [year, month, day] of exactly three integers.
  static std::expected<Date, ValueError> from_json(const nlohmann::json& value);

  // The day `days` days after 1970-01-01 (before it when negative); an error when its year
  // does not fit 32 bits.
  static std::expected<Date, ValueError> from_days_since_epoch(std::int64_t days);

  // The UTC day of a clock reading in milliseconds since 1970-01-01T00:00:00Z. Every 64-bit
  // reading has one, so this cannot fail.
  static Date from_unix_millis(std::int64_t millis);

  // Days from 1970-01-01 to this day: 0 for 1970-01-01, negative before it.
  std::int64_t days_since_epoch() const;

  YearMonthParts month_of() const { return {year, month}; }

  std::string to_text() const;     // "2024-03-05"
  nlohmann::json to_json() const;  // [2024, 3, 5]

  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace tallyhand::base
