/*
 * Reads the month of a sale from a report cell written in a given date format, leaving out the day
 * and the time. parse_sale_month cuts off the time of day, then sends the text down one of three
 * paths: formats with a month name and formats with a short year are split into tokens, the others
 * into numeric digit groups. Each path picks its year and month by position and ends in
 * month_from_parts, where their ranges are checked, so the readers may hand over implausible
 * numbers. Text that does not fit gives nothing rather than an error.
 */
#include "reports/months.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// One run of ASCII digits: its length and its value, or no value when it exceeds 32 bits.
struct Group {
  std::size_t digits = 0;
  std::optional<std::int32_t> value;
};

// The digit groups of a text of at most three groups; `count` counts every group, so a text
// of more groups is seen as such without keeping them.
struct Groups {
  std::array<Group, 3> groups;
  std::size_t count = 0;
  // Counts characters, not bytes, and separators as well as digits; the compact format uses it to
  // see that nothing stands beside its six digits.
  std::size_t characters = 0;
  bool alphabetic = false;
};

Groups read_groups(std::string_view text) {
  Groups found;
  std::int64_t value = 0;
  bool in_group = false;
  bool too_large = false;
  std::size_t digits = 0;
  const auto close_group = [&] {
    // Makes a second separator in a row harmless: in "03, 2024" the comma closes the group and the
    // space finds none open.
    if (!in_group) return;
    if (found.count < found.groups.size()) {
      Group& group = found.groups[found.count];
      group.digits = digits;
      if (!too_large) group.value = static_cast<std::int32_t>(value);
    }
    // Groups after the third are counted but not stored, so a text of four groups matches none of
    // the formats, which ask for one, two or three.
    ++found.count;
    in_group = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    ++found.characters;
    if (c >= '0' && c <= '9') {
      if (!in_group) {
        in_group = true;
        value = 0;
        digits = 0;
        too_large = false;
      }
      ++digits;
      // Once past the 32-bit limit the value stops growing, which keeps the 64-bit accumulator
      // from overflowing on a long identifier. 2147483647 is kept, 2147483648 leaves the group
      // without a value, and its digits are still counted.
      if (!too_large) {
        value = value * 10 + static_cast<std::int64_t>(c - '0');
        too_large = value > std::numeric_limits<std::int32_t>::max();
      }
      continue;
    }
    close_group();
    if (is_alphabetic(c)) found.alphabetic = true;
  }
  // A text that ends in a digit has no separator after it, so its last group is closed here.
  close_group();
  return found;
}

std::optional<base::YearMonthParts> month_of(const Group& year, const Group& month) {
  if (!year.value || !month.value) return std::nullopt;
  return month_from_parts(*year.value, *month.value);
}

// One part of a date text: a run of ASCII digits, or a run of letters folded by normalise_word.
struct Token {
  bool digits = false;
  std::string text;
};

// More parts than this and the text is no date of the later formats.
constexpr std::size_t kMostTokens = 6;

// The parts of `text`, every other character separating; nothing when there are too many.
std::optional<std::vector<Token>> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  std::size_t start = 0;
  int kind = 0;  // 0 none, 1 digits, 2 letters
  const auto close = [&](std::size_t end) {
    if (kind == 0) return;
    const std::string_view part = text.substr(start, end - start);
    tokens.push_back(Token{kind == 1, kind == 1 ? std::string(part) : normalise_word(part)});
    kind = 0;
  };
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    const int now = (c >= '0' && c <= '9') ? 1 : is_alphabetic(c) ? 2 : 0;
    // A change of kind ends a part even without a separator, so "Mar24" gives the letters and the
    // digits as two tokens. The part is closed at `at`, since `pos` has already moved past the
    // current character.
    if (now == kind) continue;
    close(at);
    if (now != 0) {
      kind = now;
      start = at;
    }
  }
  close(text.size());
  // Tested before drop_hour runs, so the hour and its am or pm count towards the limit: "March 5
  // 2024 11am" makes five tokens, then three.
  if (tokens.size() > kMostTokens) return std::nullopt;
  return tokens;
}

// A time written without a colon at the end of a date (‹11am›, ‹5 pm›) is cut off.
void drop_hour(std::vector<Token>& tokens) {
  // Also keeps the size() - 2 below from wrapping round on an empty or single-token list.
  if (tokens.size() < 2) return;
  const Token& last = tokens.back();
  const Token& hour = tokens[tokens.size() - 2];
  // The two-digit limit on the hour protects a year: "March 2024 pm" keeps its 2024.
  if (!last.digits && (last.text == "am" || last.text == "pm") && hour.digits && hour.text.size() <= 2) {
    tokens.resize(tokens.size() - 2);
  }
}

// Callers pass at most 9 for most_digits, which keeps the sum within 32 bits (999999999); ten
// digits could overflow it.
std::optional<std::int32_t> number_of(const Token& token, std::size_t most_digits) {
  if (!token.digits || token.text.empty() || token.text.size() > most_digits) return std::nullopt;
  std::int32_t value = 0;
  for (char c : token.text) value = value * 10 + (c - '0');
  return value;
}

// A year of four digits, or of two widened.
std::optional<std::int32_t> year_of(const Token& token, bool two_digits_allowed) {
  if (!token.digits) return std::nullopt;
  if (token.text.size() == 4) return number_of(token, 4);
  // The dereference is sound because the token is known to be two digits, which number_of accepts.
  // "24" becomes 2024; one- and three-digit years are refused.
  if (token.text.size() == 2 && two_digits_allowed) return widen_two_digit_year(*number_of(token, 2));
  return std::nullopt;
}

// Looks at the length only, because the day serves to recognise the layout and is not part of the
// result.
bool is_day(const Token& token) { return token.digits && !token.text.empty() && token.text.size() <= 2; }

std::optional<base::YearMonthParts> read_short_year(std::string_view stripped, DateFormat format) {
  auto tokens = tokens_of(stripped);
  if (!tokens) return std::nullopt;
  drop_hour(*tokens);
  if (tokens->size() != 3 || !std::ranges::all_of(*tokens, [](const Token& t) { return t.digits; })) {
    return std::nullopt;
  }
  const auto& t = *tokens;
  // A four-digit first part is read year first under either short-year format, so "2024-03-05"
  // gives March 2024.
  if (t[0].text.size() == 4) {  // the ISO fallback
    const auto year = number_of(t[0], 4);
    const auto month = number_of(t[1], 9);
    if (!year || !month) return std::nullopt;
    return month_from_parts(*year, *month);
  }
  const std::optional<std::int32_t> year = year_of(t[2], true);
  const std::optional<std::int32_t> month =
      number_of(format == DateFormat::day_month_short_year ? t[1] : t[0], 2);
  if (!year || !month) return std::nullopt;
  return month_from_parts(*year, *month);
}

std::optional<base::YearMonthParts> read_month_name(std::string_view stripped, DateFormat format) {
  auto tokens = tokens_of(stripped);
  if (!tokens) return std::nullopt;
  drop_hour(*tokens);
  const auto& t = *tokens;
  std::size_t words = 0;
  std::size_t name_at = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].digits) continue;
    ++words;
    name_at = i;
  }
  // Exactly one word may appear, so a weekday beside the month name is refused. It also keeps
  // t[name_at] in range when drop_hour has emptied the list.
  if (words != 1) return std::nullopt;
  const std::optional<std::uint8_t> month = month_of_name(t[name_at].text);
  if (!month) return std::nullopt;
  std::optional<std::int32_t> year;
  // The place of the name and the number of parts must both fit: "Mar 24", "March 5, 2024" and "5
  // Mar 2024" pass, while "2024 Mar" belongs to the other format.
  if (format == DateFormat::month_name_year) {
    // name year, name day year, day name year
    if (t.size() == 2 && name_at == 0) year = year_of(t[1], true);
    if (t.size() == 3 && name_at == 0 && is_day(t[1])) year = year_of(t[2], true);
    if (t.size() == 3 && name_at == 1 && is_day(t[0])) year = year_of(t[2], true);
  } else {
    // year name, year name day
    if ((t.size() == 2 || (t.size() == 3 && is_day(t[2]))) && name_at == 1) year = year_of(t[0], false);
  }
  if (!year) return std::nullopt;
  return month_from_parts(*year, *month);
}

std::optional<base::YearMonthParts> read_format(const Groups& found, DateFormat format) {
  const auto& g = found.groups;
  // Each case first checks the group count, because unused groups hold no value and extra ones
  // would be ignored.
  switch (format) {
    case DateFormat::year_month:
      if (found.count != 2) return std::nullopt;
      return month_of(g[0], g[1]);
    case DateFormat::year_month_compact:
      if (found.count != 1 || found.characters != 6 || !g[0].value) return std::nullopt;
      // 202403 splits into 202403 / 100 = 2024 and 202403 % 100 = 3. An eight-digit date such as
      // 20240305 is stopped by the character count above.
      return month_from_parts(*g[0].value / 100, *g[0].value % 100);
    case DateFormat::month_year:
      if (found.count != 2) return std::nullopt;
      return month_of(g[1], g[0]);
    case DateFormat::year_month_day:
      if (found.count != 3) return std::nullopt;
      return month_of(g[0], g[1]);
    case DateFormat::day_month_year:
      if (found.count != 3) return std::nullopt;
      return month_of(g[2], g[1]);
    case DateFormat::month_day_year:
      if (found.count != 3) return std::nullopt;
      return month_of(g[2], g[0]);
    case DateFormat::day_month_short_year:
    case DateFormat::month_day_short_year:
    case DateFormat::month_name_year:
    case DateFormat::year_month_name:
      break;  // read by their own readers
  }
  return std::nullopt;
}

struct MonthName {
  std::string_view word;  // folded
  std::uint8_t month;
};

// English and French, long and short; the words are folded as normalise_word folds them.
constexpr std::array<MonthName, 41> kMonthNames = {{
    {"january", 1},   {"jan", 1},      {"janvier", 1}, {"janv", 1},      {"february", 2}, {"feb", 2},
    {"fevrier", 2},   {"fevr", 2},     {"fev", 2},     {"march", 3},     {"mar", 3},      {"mars", 3},
    {"april", 4},     {"apr", 4},      {"avril", 4},   {"avr", 4},       {"may", 5},      {"mai", 5},
    {"june", 6},      {"jun", 6},      {"juin", 6},    {"july", 7},      {"jul", 7},      {"juillet", 7},
    {"juil", 7},      {"august", 8},   {"aug", 8},     {"aout", 8},      {"september", 9}, {"sep", 9},
    {"sept", 9},      {"septembre", 9}, {"october", 10}, {"oct", 10},    {"octobre", 10}, {"november", 11},
    {"nov", 11},      {"novembre", 11}, {"december", 12}, {"dec", 12},     {"decembre", 12},
}};

}  // namespace

std::string_view strip_time_of_day(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return trimmed;
  // "T" and the space are ASCII, so a byte-wise walk back cannot stop inside a character.
  for (std::size_t i = colon; i > 0; --i) {
    const char c = trimmed[i - 1];
    if (c == 'T' || c == ' ') return trim_white_space(trimmed.substr(0, i - 1));
  }
  return trimmed;
}

std::optional<std::uint8_t> month_of_name(std::string_view word) {
  const std::string folded = normalise_word(word);
  for (const MonthName& name : kMonthNames) {
    // Only a whole-word match counts, so an abbreviation has to be in the table to be read.
    if (name.word == folded) return name.month;
  }
  return std::nullopt;
}

// Expects 0 to 99: 68 becomes 2068 and 69 becomes 1969.
std::int32_t widen_two_digit_year(std::int32_t yy) { return yy <= 68 ? 2000 + yy : 1900 + yy; }

bool writes_month_name(DateFormat format) {
  return format == DateFormat::month_name_year || format == DateFormat::year_month_name;
}

std::optional<base::YearMonthParts> parse_sale_month(std::string_view cell, DateFormat format) {
  if (writes_month_name(format)) return read_month_name(strip_time_of_day(cell), format);
  if (format == DateFormat::day_month_short_year || format == DateFormat::month_day_short_year) {
    return read_short_year(strip_time_of_day(cell), format);
  }
  const Groups found = read_groups(strip_time_of_day(cell));
  // Letters are refused in the numeric formats; otherwise "Q1 2024" would have the groups 1 and
  // 2024 and read as January under month_year.
  if (found.alphabetic) return std::nullopt;
  if (auto month = read_format(found, format)) return month;
  // A date that starts with a four-digit year is read year, month, day when the asked format
  // fails: "2024-03-05" under day_month_year would take 5 as its year, is refused, and gives March
  // 2024 here.
  if (found.count == 3 && found.groups[0].digits == 4) return month_of(found.groups[0], found.groups[1]);
  return std::nullopt;
}

std::optional<base::YearMonthParts> month_from_parts(std::int32_t year, std::int32_t month) {
  // Checked before the cast below, so the month is known to fit its eight bits. The bounds are
  // inclusive: 1900 and 2200 are both accepted.
  if (year < 1900 || year > 2200 || month < 1 || month > 12) return std::nullopt;
  return base::YearMonthParts{year, static_cast<std::uint8_t>(month)};
}

}  // namespace tallyhand::reports
