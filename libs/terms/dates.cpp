/*
 * Converts months, periods and days between their stored JSON forms and C++ values. Months and
 * periods go through `read_struct`, which hands each member to a lambda by its position in the
 * form. A period reads both bounds with the month reader, so the month check holds there too. Days
 * are plain arrays taken apart by hand, and a bad one gives nothing rather than an error.
 */
#include "terms/dates.hpp"

#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "terms/record_reader.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using namespace reading;

// The position in this list is the index the lambda in `read_year_month` receives, so swapping the
// two would read years as months.
constexpr StructForm<2> kMonthForm{"struct YearMonthParts", {{{"year"}, {"month"}}}};
constexpr StructForm<2> kPeriodForm{"struct Period", {{{"from"}, {"to"}}}};

}  // namespace

std::expected<YearMonth, RecordError> read_year_month(const json& value) {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  const Status read = read_struct(value, kMonthForm, [&](std::size_t i, const json& member) -> Status {
    return i == 0 ? keep(read_i32(member), year) : keep(read_u8(member), month);
  });
  if (!read) return fail(read.error());
  // `read_u8` lets 0 to 255 through, so 0 and 13 get as far as this check, while 300 has already
  // failed above.
  if (month < 1 || month > 12) return fail(RecordError::bad_value(ValueCheckError::bad_month(month)));
  return YearMonth{year, month};
}

std::expected<base::Period, RecordError> read_stored_period(const json& value) {
  base::Period period;
  const Status read = read_struct(value, kPeriodForm, [&](std::size_t i, const json& member) -> Status {
    return keep(read_year_month(member), i == 0 ? period.from : period.to);
  });
  if (!read) return fail(read.error());
  return period;
}

void put_month_field(json& object, std::string_view key, YearMonth month) {
  object[std::string(key)] = json{{"year", month.year}, {"month", static_cast<unsigned>(month.month)}};
}

std::optional<StoredDate> read_date(const json& value) {
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  const auto year = integer_of(value[0]);
  const auto month = integer_of(value[1]);
  const auto day = integer_of(value[2]);
  if (!year || !month || !day) return std::nullopt;
  if (year->unsigned_above || year->value < std::numeric_limits<std::int32_t>::min() ||
      year->value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  // Keeps the narrowing casts below lossless: a month of 300 would otherwise wrap to 44.
  for (const auto& part : {*month, *day}) {
    if (part.unsigned_above || part.value < 0 || part.value > 255) return std::nullopt;
  }
  return StoredDate{static_cast<std::int32_t>(year->value), static_cast<std::uint8_t>(month->value),
                    static_cast<std::uint8_t>(day->value)};
}

// Unlike `read_date`, this does not narrow the parts: [2024, 300, 1] becomes "2024-300-01" here
// and nothing there, since the width 02 is only a minimum.
std::optional<std::string> date_text(const json& value) {
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  const auto year = integer_of(value[0]);
  const auto month = integer_of(value[1]);
  const auto day = integer_of(value[2]);
  if (!year || !month || !day) return std::nullopt;
  if (year->unsigned_above || month->unsigned_above || day->unsigned_above) return std::nullopt;
  return fmt::format("{}-{:02}-{:02}", base::year_text(year->value), month->value, day->value);
}

json date_to_json(const StoredDate& date) {
  return json::array({date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)});
}

}  // namespace tallyhand::terms
