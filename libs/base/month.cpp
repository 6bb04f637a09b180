/*
 * Builds, checks, converts and prints months, periods of months and calendar dates. Input as
 * numbers, text or JSON is first taken apart by the small readers at the top, and the make
 * functions or equivalent checks then enforce the ranges, so a refused input comes back as a
 * ValueError with a kind and a message. Years are held in 32 bits but computed in 64, which leaves
 * room for the month and day arithmetic. Dates convert to and from a day count from 1970-01-01,
 * using division that rounds down so that earlier days work too.
 */
#include "base/month.hpp"

#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/day_text.hpp"

namespace tallyhand::base {
namespace {

using Kind = ValueError::Kind;
using json = nlohmann::json;

// The limits are 64-bit so that incoming 64-bit years are compared before they are narrowed.
constexpr std::int64_t kMinYear = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxYear = std::numeric_limits<std::int32_t>::max();

std::unexpected<ValueError> fail(Kind kind, std::string message) {
  return std::unexpected(ValueError(kind, std::move(message)));
}

// The text in double quotes for an error message, cut after 40 bytes (at a character boundary)
// so that a huge input does not make a huge message.
std::string quote_text(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return fmt::format("\"{}\"", text);
  // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back to the start of a
  // character. If a three-byte character occupies bytes 39 to 41, the cut goes from 40 to 39 and
  // the whole character is left out.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("\"{}...\"", text.substr(0, cut));
}

// What kind of JSON value this is, for messages ("got a string").
std::string_view describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_float: {
      // A whole number written past the 64-bit range: the JSON reader holds it as a double.
      const double number = value.get<double>();
      // 0x1p63 is 2 to the power 63, one more than the largest int64. So 1e20 is described as a
      // whole number past the range, while 1.0 and 2.5 are floating-point numbers.
      const bool whole_too_large = std::isfinite(number) && std::trunc(number) == number && std::fabs(number) >= 0x1p63;
      return whole_too_large ? "a whole number past the 64-bit range" : "a floating-point number";
    }
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    default: return "an integer";
  }
}

// A JSON integer as int64. Unsigned values above the int64 range are out of range for every
// field here.
std::expected<std::int64_t, ValueError> read_integer(const json& value, std::string_view what) {
  // This test has to come before is_number_integer, which is true for unsigned values as well;
  // reading a value above the int64 range as int64 would wrap it to a negative number. The parser
  // stores non-negative integers as unsigned, so ordinary years and months take this branch.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(Kind::out_of_range, fmt::format("{} {} is out of range", what, u));
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(Kind::wrong_type, fmt::format("{} must be an integer, got {}", what, describe(value)));
}

std::expected<std::int32_t, ValueError> check_year(std::int64_t year) {
  if (year < kMinYear || year > kMaxYear) {
    return fail(Kind::out_of_range, fmt::format("the year {} does not fit 32 bits", year));
  }
  return static_cast<std::int32_t>(year);
}

std::expected<std::uint8_t, ValueError> check_month(std::int64_t month) {
  if (month < 1 || month > 12) {
    return fail(Kind::out_of_range, fmt::format("a month is 1 to 12, got {}", month));
  }
  return static_cast<std::uint8_t>(month);
}

// "-005" / "2024" / "12345": an optional minus and digits, at least four characters in all,
// fitting 32 bits.
std::optional<std::int32_t> parse_year(std::string_view text) {
  // The minus counts towards the four characters, so "-005" is accepted, while "-05" and "999" are
  // not.
  if (text.size() < 4) return std::nullopt;
  const bool negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Stopping here keeps long digit strings from overflowing the 64-bit magnitude. The limit is
    // one above kMaxYear because -2147483648 is a valid year; a positive 2147483648 passes here
    // and is refused below.
    if (magnitude > kMaxYear + 1) return std::nullopt;
  }
  const std::int64_t year = negative ? -magnitude : magnitude;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return static_cast<std::int32_t>(year);
}

// Exactly two decimal digits.
std::optional<int> parse_two_digits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// Splits "YEAR-MM" at the hyphen that ends the year (the first one after a leading minus).
std::optional<std::pair<std::string_view, std::string_view>> split_year(std::string_view text) {
  // For "-0044-03" the search starts at index 1 and finds the hyphen at 5, giving "-0044" and
  // "03". For a date the second part still holds both month and day, such as "02-29".
  const std::size_t hyphen = text.find('-', text.starts_with('-') ? 1 : 0);
  if (hyphen == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, hyphen), text.substr(hyphen + 1)};
}

// Rounds towards minus infinity, where plain division rounds towards zero: -1 divided by 12 gives
// -1 instead of 0, and -12 gives exactly -1 without the correction. The remainder a - q * b is
// then never negative for the positive divisors used here, which the month and day arithmetic
// relies on.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The first and last day whose year fits 32 bits; from_days_since_epoch refuses days outside them,
// so its narrowing of the year loses nothing.
constexpr std::int64_t kFirstDay = days_from_civil(kMinYear, 1, 1);
constexpr std::int64_t kLastDay = days_from_civil(kMaxYear, 12, 31);

}  // namespace

// ---- YearMonthParts ----

std::expected<YearMonthParts, ValueError> YearMonthParts::make(std::int64_t year, std::int64_t month) {
  // The year is checked first, so when both values are bad the error is about the year.
  const auto y = check_year(year);
  if (!y) return std::unexpected(y.error());
  const auto m = check_month(month);
  if (!m) return std::unexpected(m.error());
  return YearMonthParts{*y, *m};
}

std::expected<YearMonthParts, ValueError> YearMonthParts::from_text(std::string_view text) {
  const auto refuse = [&](Kind kind) {
    return fail(kind, fmt::format("{} is not a month (YYYY-MM)", quote_text(text)));
  };
  const auto parts = split_year(text);
  if (!parts) return refuse(Kind::bad_text);
  const auto year = parse_year(parts->first);
  const auto month = parse_two_digits(parts->second);
  // Wrong shape and wrong value give different kinds: "2024-1" is bad_text, while "2024-13" is
  // well formed and gives out_of_range.
  if (!year || !month) return refuse(Kind::bad_text);
  if (*month < 1 || *month > 12) return refuse(Kind::out_of_range);
  return YearMonthParts{*year, static_cast<std::uint8_t>(*month)};
}

std::expected<YearMonthParts, ValueError> YearMonthParts::from_json(const json& value) {
  if (!value.is_object()) {
    return fail(Kind::wrong_type,
                fmt::format("a month is a JSON object {{\"year\", \"month\"}}, got {}", describe(value)));
  }
  // Unknown members are refused before missing ones are looked for, so a misspelt name is reported
  // itself and not as a missing "year" or "month".
  for (const auto& [key, member] : value.items()) {
    if (key != "year" && key != "month") {
      return fail(Kind::unknown_key, fmt::format("a month has no member {}", quote_text(key)));
    }
  }
  const auto year_member = value.find("year");
  if (year_member == value.end()) return fail(Kind::missing_key, "a month needs \"year\"");
  const auto month_member = value.find("month");
  if (month_member == value.end()) return fail(Kind::missing_key, "a month needs \"month\"");
  const auto year = read_integer(*year_member, "the month's \"year\"");
  if (!year) return std::unexpected(year.error());
  const auto month = read_integer(*month_member, "the month's \"month\"");
  if (!month) return std::unexpected(month.error());
  return make(*year, *month);
}

// Pads the digits to four and puts the minus in front: 5 gives "0005", -5 gives "-0005" and 12345
// stays as it is. parse_year accepts each of these again. The negation is done unsigned, because
// the smallest int64 has no positive counterpart.
std::string year_text(std::int64_t year) {
  // The width of "{:04}" counts the sign, which would leave a negative year three digits.
  if (year < 0) return fmt::format("-{:04}", std::uint64_t{0} - static_cast<std::uint64_t>(year));
  return fmt::format("{:04}", year);
}

std::string YearMonthParts::to_text() const {
  return fmt::format("{}-{:02}", year_text(year), static_cast<int>(month));
}

json YearMonthParts::to_json() const {
  return json{{"year", year}, {"month", static_cast<int>(month)}};
}

std::optional<YearMonthParts> add_months(YearMonthParts month, std::int64_t count) {
  // Months counted from January of year 0; 32-bit years times 12 fit easily in 64 bits.
  const std::int64_t index = std::int64_t{month.year} * 12 + (month.month - 1);
  std::int64_t moved = 0;
  // A count near the 64-bit limits can overflow the sum; that gives no month, just like a year
  // outside 32 bits.
  if (__builtin_add_overflow(index, count, &moved)) return std::nullopt;
  // From January 2024, index 24288, one month back is 24287: the year is 2023 and 24287 - 24276 +
  // 1 gives month 12. From January of year 0 the index becomes -1, and rounding down gives year
  // -1, month 12.
  const std::int64_t year = floor_div(moved, 12);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return YearMonthParts{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(moved - year * 12 + 1)};
}

// The result is signed and undoes add_months: from 2023-11 to 2024-02 it is 12 + (2 - 11) = 3, and
// the other way round -3.
std::int64_t months_between(YearMonthParts from, YearMonthParts to) {
  return (std::int64_t{to.year} - from.year) * 12 + (int{to.month} - int{from.month});
}

// ---- Period ----

std::expected<Period, ValueError> Period::make(YearMonthParts from, YearMonthParts to) {
  // Equal bounds are accepted and make a period of one month.
  if (to < from) {
    return fail(Kind::bad_order,
                fmt::format("the period {} to {} ends before it starts", from.to_text(), to.to_text()));
  }
  return Period{from, to};
}

std::expected<Period, ValueError> Period::from_json(const json& value) {
  if (!value.is_object()) {
    return fail(Kind::wrong_type,
                fmt::format("a period is a JSON object {{\"from\", \"to\"}}, got {}", describe(value)));
  }
  for (const auto& [key, member] : value.items()) {
    if (key != "from" && key != "to") {
      return fail(Kind::unknown_key, fmt::format("a period has no member {}", quote_text(key)));
    }
  }
  YearMonthParts bounds[2];
  const char* const names[2] = {"from", "to"};
  for (int i = 0; i < 2; ++i) {
    const auto member = value.find(names[i]);
    if (member == value.end()) {
      return fail(Kind::missing_key, fmt::format("a period needs \"{}\"", names[i]));
    }
    const auto month = YearMonthParts::from_json(*member);
    if (!month) {
      // The inner error keeps its kind, and the message gains the name of the bound it came from.
      return fail(month.error().kind(), fmt::format("the period's \"{}\": {}", names[i], month.error().message()));
    }
    bounds[i] = *month;
  }
  // The order of the bounds is checked last, once both are known to be valid months.
  return make(bounds[0], bounds[1]);
}

json Period::to_json() const { return json{{"from", from.to_json()}, {"to", to.to_json()}}; }

// ---- Date ----

bool is_leap_year(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(std::int32_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 has 0 days, which keeps the index below inside the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::expected<Date, ValueError> Date::make(std::int64_t year, std::int64_t month, std::int64_t day) {
  const auto ym = YearMonthParts::make(year, month);
  if (!ym) return std::unexpected(ym.error());
  // The month has passed its check by now, so the day limit is a real one: day 29 is accepted for
  // 2024-02 and refused for 2023-02.
  if (day < 1 || day > days_in_month(ym->year, ym->month)) {
    return fail(Kind::out_of_range, fmt::format("{} has no day {}", ym->to_text(), day));
  }
  return Date{ym->year, ym->month, static_cast<std::uint8_t>(day)};
}

std::expected<Date, ValueError> Date::from_text(std::string_view text) {
  const auto refuse = [&](Kind kind) {
    return fail(kind, fmt::format("{} is not a date (YYYY-MM-DD)", quote_text(text)));
  };
  const auto parts = split_year(text);
  // The rest after the year has to be exactly five characters with a hyphen in the middle, which
  // makes both substr calls below valid.
  if (!parts || parts->second.size() != 5 || parts->second[2] != '-') return refuse(Kind::bad_text);
  const auto year = parse_year(parts->first);
  const auto month = parse_two_digits(parts->second.substr(0, 2));
  const auto day = parse_two_digits(parts->second.substr(3));
  if (!year || !month || !day) return refuse(Kind::bad_text);
  // The pieces are numbers by now, so a failure here means a value out of range. The message from
  // make is replaced by one that quotes the whole text.
  const auto date = make(*year, *month, *day);
  if (!date) return refuse(Kind::out_of_range);
  return *date;
}

std::expected<Date, ValueError> Date::from_json(const json& value) {
  if (!value.is_array()) {
    return fail(Kind::wrong_type,
                fmt::format("a date is a JSON array [year, month, day], got {}", describe(value)));
  }
  // The length is checked before the loop indexes the elements, and a wrong length counts as
  // wrong_type.
  if (value.size() != 3) {
    return fail(Kind::wrong_type,
                fmt::format("a date is an array of three integers, got {} elements", value.size()));
  }
  static constexpr std::string_view kNames[3] = {"the date's year", "the date's month", "the date's day"};
  std::int64_t fields[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto field = read_integer(value[i], kNames[i]);
    if (!field) return std::unexpected(field.error());
    fields[i] = *field;
  }
  return make(fields[0], fields[1], fields[2]);
}

std::expected<Date, ValueError> Date::from_days_since_epoch(std::int64_t days) {
  if (days < kFirstDay || days > kLastDay) {
    return fail(Kind::out_of_range, fmt::format("day {} from 1970-01-01 is outside the 32-bit years", days));
  }
  // H. Hinnant's civil_from_days.
  const std::int64_t z = days + 719468;
  // The shift above makes day 0 fall on 0000-03-01, and 146097 is the number of days in 400
  // Gregorian years. Starting years in March puts the leap day at the very end of a year. Day
  // 19782 gives z = 739250, era 5 and doe 8765.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                  // [0, 146096]
  // The corrections take out the leap days so that dividing by 365 is exact: 8765 - 6 = 8759 gives
  // year 23 of the era, and doy becomes 8765 - 8400 = 365.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  // Five months from March take 153 days, so this linear formula finds the month, with 0 for
  // March. A doy of 365 gives 1827 / 153 = 11, and the day is 365 - 337 + 1 = 29.
  const std::int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra 1. The example
  // ends as 23 + 2000 + 1, so day 19782 is 2024-02-29.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Date{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

Date Date::from_unix_millis(std::int64_t millis) {
  // Rounding down puts times before 1970 on the right day: -1 millisecond is day -1, 1969-12-31,
  // where plain division would give 1970-01-01.
  constexpr std::int64_t kMillisPerDay = 86'400'000;
  // |millis / kMillisPerDay| stays far inside the 32-bit years, so this always succeeds.
  return *from_days_since_epoch(floor_div(millis, kMillisPerDay));
}

std::int64_t Date::days_since_epoch() const { return days_from_civil(year, month, day); }

std::string Date::to_text() const {
  return fmt::format("{}-{:02}-{:02}", year_text(year), static_cast<int>(month), static_cast<int>(day));
}

// The order year, month, day is the one from_json reads by position.
json Date::to_json() const { return json::array({year, static_cast<int>(month), static_cast<int>(day)}); }

}  // namespace tallyhand::base
