// Spreadsheet cell values as the workbook readers deliver them, and their texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tallyhand::reports {

enum class DateSystem { y1900, y1904 };

// A numeric cell whose number format is a date or time format.
struct DateTime {
  double serial = 0;  // whole part: days; fraction: time of day
  bool is_duration = false;  // an elapsed-time format such as [h]:mm
  DateSystem system = DateSystem::y1900;

  bool operator==(const DateTime&) const = default;
};

// A cell stored as an ISO 8601 date or date-time text.
struct IsoDateTime {
  std::string text;
  bool operator==(const IsoDateTime&) const = default;
};

// A cell stored as an ISO 8601 duration text.
struct IsoDuration {
  std::string text;
  bool operator==(const IsoDuration&) const = default;
};

// A spreadsheet error value such as #N/A or #DIV/0!.
struct CellError {
  std::string code;
  bool operator==(const CellError&) const = default;
};

// Exactly one of nine kinds: empty, integer, number, text, boolean, date-time, ISO date-time,
// ISO duration, error. Text holds the joined runs of a rich text, phonetic runs left out.
using CellValue = std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTime,
                               IsoDateTime, IsoDuration, CellError>;

inline bool is_empty(const CellValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// The cell's text. Integers in plain digits; numbers as the shortest digits that read back to
// the same double, in positional form (never an exponent); texts trimmed of White_Space;
// booleans "true"/"false"; date-times as the date of their whole days (see serial_date_text);
// ISO texts unchanged; errors and empty cells "". Pure; never fails.
std::string cell_text(const CellValue& value);

// 3.0 gives "3", 0.1 + 0.2 gives "0.30000000000000004", 1e21 gives "1" and 21 zeros, 1e-7 gives
// "0.0000001", -0.0 gives "-0", NaN gives "NaN", the infinities "inf" and "-inf".
std::string number_text(double value);

// The calendar date of a serial's whole days as YYYY-MM-DD (the year zero-padded to at least
// four digits), proleptic Gregorian. The serial is rounded down; a negative serial or NaN counts
// as 0 days. 1904 system: 1904-01-01 plus the days. 1900 system: 0 is 1899-12-31, 1 to 59 are
// 1900-01-01 to 1900-02-28, 60 is the day 1900-02-29 that exists only there, 61 and more are
// 1899-12-30 plus the days.
std::string serial_date_text(double serial, DateSystem system);

}  // namespace tallyhand::reports
