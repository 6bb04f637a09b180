/*
 * Turns spreadsheet cell values into plain text. A visitor picks the rendering by the kind of
 * value: doubles go through shortest-digits formatting that is then rewritten without an exponent,
 * and date serials go through day arithmetic on the Gregorian calendar. The functions share no
 * state, and the odd inputs (NaN, infinities, negative or huge serials) each have a defined text.
 */
#include "reports/cell.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day falls last, so month
  // lengths need no leap-year case.
  z += 719468;
  // 146097 days make 400 years. The shift for negative values makes the division round down: z =
  // -1 gives era -1, not 0, and keeps `doe` within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // `mp` counts months from March = 0; 153 is the number of days in five months from March on. For
  // 1970-01-01 `doy` is 306, so mp = 1532 / 153 = 10, the day is 1 and the month 10 - 9 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {m <= 2 ? y + 1 : y, m, d};
}

// Days from 1970-01-01 of the two epochs used below.
constexpr std::int64_t k18991230 = -25569;
constexpr std::int64_t k19040101 = -24107;

std::string date_text(const CivilDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// Far past any real date; keeps the day arithmetic inside 64 bits.
constexpr double kMaxSerialDays = 1e12;

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The longest shortest-form double in scientific notation takes 24 characters, so the conversion
  // cannot run out of room.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // d[.ddd]e±XX: the shortest digits that read back to `value`, and their exponent.
  std::string_view mantissa = scientific.substr(0, scientific.find('e'));
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(scientific.find('e') + 1);
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for it
  // to read.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const auto count = static_cast<int>(digits.size());
  if (exponent >= 0) {
    // All digits stand before the point: 1500 is 1.5e+03, so digits "15" get 3 + 1 - 2 = 2 zeros.
    if (count <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    } else {
      // The point falls inside the digits: 123.45 is 1.2345e+02, so three digits go before it.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else {
    out += "0.";
    // 0.05 is 5e-02, so one zero goes between the point and the digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string serial_date_text(double serial, DateSystem system) {
  double whole = std::isnan(serial) || serial < 0 ? 0 : std::floor(serial);
  // Must come before the cast, since converting a double that does not fit in the integer is
  // undefined; an infinite serial ends up at this cap as well.
  if (whole > kMaxSerialDays) whole = kMaxSerialDays;
  const auto days = static_cast<std::int64_t>(whole);
  if (system == DateSystem::y1904) return date_text(civil_from_days(k19040101 + days));
  if (days == 0) return "1899-12-31";
  if (days == 60) return "1900-02-29";
  // The extra day makes up for the 1900-02-29 that the real calendar lacks: serial 59 gives
  // 1900-02-28 here, and serial 61 gives 1900-03-01 below without it.
  if (days < 60) return date_text(civil_from_days(k18991230 + 1 + days));
  return date_text(civil_from_days(k18991230 + days));
}

std::string cell_text(const CellValue& value) {
  // std::visit needs a match for every alternative, so a kind added to CellValue needs an overload
  // here.
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return number_text(v); }
    std::string operator()(const std::string& v) const {
      return std::string(trim_white_space(v));
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    // `is_duration` plays no part: a serial of 1.5 gives "1900-01-01" in the 1900 system whether
    // or not it is an elapsed time.
    std::string operator()(const DateTime& v) const {
      return serial_date_text(v.serial, v.system);
    }
    std::string operator()(const IsoDateTime& v) const { return v.text; }
    std::string operator()(const IsoDuration& v) const { return v.text; }
    std::string operator()(const CellError&) const { return {}; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tallyhand::reports
