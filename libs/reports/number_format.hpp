// Which spreadsheet number formats show a date or a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallyhand::reports {

enum class NumberFormatKind {
  other,      // numbers, currency, percent, text: the value is read as a number
  date_time,  // a date, a time of day or both
  duration,   // elapsed time such as [h]:mm:ss
};

// The kind of a format code such as "dd/mm/yyyy" or "#,##0.00 \"EUR\"": a date or time when a
// date or time code (d, m, y, h, s, AM/PM) stands outside quoted text, escaped characters and
// bracketed sections; a duration when an elapsed-time section [h], [m] or [s] does.
NumberFormatKind classify_format_code(std::string_view code);

// The kind of a built-in format that a workbook names by number without writing its code:
// 14 to 22 and 45 to 47 are dates and times (46 elapsed hours), and 27 to 36 and 50 to 58 the
// East Asian dates.
NumberFormatKind classify_builtin_format(std::uint32_t id);

}  // namespace tallyhand::reports
