/*
 * Sorts spreadsheet number formats into durations, dates or times, and everything else, from a
 * format code or a built-in id. The code scanner steps over quoted, escaped and bracketed parts so
 * that only bare letters count, and looks inside brackets just for an elapsed unit.
 */
#include "reports/number_format.hpp"

namespace tallyhand::reports {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Accepts one unit letter repeated in either case: ‹hh› and ‹MM› pass, ‹Red› and ‹hm› do not.
bool is_elapsed_section(std::string_view inside) {
  if (inside.empty()) return false;
  const char first = lower(inside.front());
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (const char c : inside) {
    if (lower(c) != first) return false;
  }
  return true;
}

}  // namespace

NumberFormatKind classify_format_code(std::string_view code) {
  bool date_or_time = false;
  bool elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {  // quoted text
        const std::size_t close = code.find('"', i + 1);
        // Without a closing quote, the rest of the code counts as quoted and the loop ends.
        i = close == std::string_view::npos ? code.size() : close;
        continue;
      }
      case '\\':  // the next character is shown as it is
      case '_':   // the next character's width is left blank
      case '*':   // the next character fills the cell
        ++i;
        continue;
      case '[': {  // colour, condition, locale, or an elapsed-time unit
        const std::size_t close = code.find(']', i + 1);
        const std::size_t end = close == std::string_view::npos ? code.size() : close;
        if (is_elapsed_section(code.substr(i + 1, end - i - 1))) elapsed = true;
        i = end;
        continue;
      }
      default:
        break;
    }
    switch (lower(c)) {
      case 'd':
      case 'm':
      case 'y':
      case 'h':
      case 's':
        date_or_time = true;
        break;
      default:
        break;
    }
  }
  // ‹[h]:mm› sets both flags, so `elapsed` has to be tested first.
  if (elapsed) return NumberFormatKind::duration;
  return date_or_time ? NumberFormatKind::date_time : NumberFormatKind::other;
}

NumberFormatKind classify_builtin_format(std::uint32_t id) {
  // 46 also lies in the 45 to 47 range below, so this test must come before it.
  if (id == 46) return NumberFormatKind::duration;
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
      (id >= 50 && id <= 58)) {
    return NumberFormatKind::date_time;
  }
  return NumberFormatKind::other;
}

}  // namespace tallyhand::reports
