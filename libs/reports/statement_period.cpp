/*
 * Works out the first and last month a free text names by trying readings of an exact shape before
 * the general one. The text is folded by normalise_phrase and cut into words; a single year word,
 * alone or beside a quarter, is settled first, then a half-year marker with one number. What is
 * left goes to a scan for year and month pairs, the only reading that uses the period length.
 */
#include "reports/statement_period.hpp"

#include <limits>
#include <string>
#include <vector>

#include "reports/statement_figures.hpp"

namespace tallyhand::reports {
namespace {

// Cutting at every space relies on the folded form, which has no double or outer spaces, so no
// word comes out empty. The words are views and must not outlive `text`.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t end = text.find(' ', start);
    words.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

bool all_ascii_digits(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A word of ASCII digits as a number, when it fits 32 bits unsigned.
std::optional<std::uint64_t> word_number(std::string_view word) {
  if (!all_ascii_digits(word)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the word is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return value;
}

// The length and digit tests run first, so word_number has a value to dereference; 1901 is the
// first year accepted.
bool is_year_word(std::string_view word) {
  return word.size() == 4 && all_ascii_digits(word) && *word_number(word) > 1900;
}

base::YearMonthParts month_of(std::uint64_t year, std::uint64_t month) {
  return {static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month)};
}

std::optional<base::Period> whole_months(std::uint64_t year, int first, int last) {
  return base::Period{month_of(year, static_cast<std::uint64_t>(first)), month_of(year, static_cast<std::uint64_t>(last))};
}

// The half-year marker at either end of the normal form: 2 for the second half (checked first),
// 1 for the first, 0 for none.
int half_year_marker(std::string_view text) {
  if (text.size() < 2) return 0;
  const std::string_view head = text.substr(0, 2);
  const std::string_view tail = text.substr(text.size() - 2);
  auto is = [&](std::string_view a, std::string_view b) { return head == a || head == b || tail == a || tail == b; };
  if (is("h2", "s2")) return 2;
  if (is("h1", "s1")) return 1;
  return 0;
}

// Slides over the numbers, taking a year and its month together and stepping by one otherwise,
// which passes over days: 2023, 1, 1, 2023, 3, 31 gives 2023-01 to 2023-03.
std::optional<base::Period> period_of_month_pairs(const std::vector<std::uint64_t>& numbers,
                                                  std::int64_t period_length) {
  std::vector<base::YearMonthParts> pairs;
  std::size_t i = 0;
  while (numbers.size() - i >= 2) {
    const std::uint64_t year = numbers[i];
    const std::uint64_t month = numbers[i + 1];
    if (year > 1900 && month <= 12) {
      // A month 0 after a year refuses the whole text instead of being skipped; the year bound
      // keeps the cast in month_of exact.
      if (year > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) || month == 0) {
        return std::nullopt;
      }
      pairs.push_back(month_of(year, month));
      i += 2;
    } else {
      i += 1;
    }
  }
  if (pairs.size() == 2) {
    if (pairs[1] < pairs[0]) return std::nullopt;
    return base::Period{pairs[0], pairs[1]};
  }
  if (pairs.size() == 1) {
    // The named month is itself part of the period, so a length of 3 goes back two months.
    const auto from = base::add_months(pairs[0], -(effective_period_length(period_length) - 1));
    if (!from) return std::nullopt;
    return base::Period{*from, pairs[0]};
  }
  return std::nullopt;
}

}  // namespace

std::int64_t effective_period_length(std::int64_t period_length) {
  switch (period_length) {
    case 1: case 3: case 6: case 12: return period_length;
    default: return 6;
  }
}

std::optional<base::Period> read_statement_period(std::string_view text, std::int64_t period_length) {
  const std::string normal = normalise_phrase(text);
  const std::vector<std::string_view> words = split_words(normal);

  std::optional<int> quarter;
  for (std::string_view word : words) {
    if (word.size() == 2 && (word[0] == 'q' || word[0] == 't') && word[1] >= '1' && word[1] <= '4') {
      quarter = word[1] - '0';
      break;
    }
  }
  std::vector<std::string_view> years;
  for (std::string_view word : words) {
    if (is_year_word(word)) years.push_back(word);
  }
  if (years.size() == 1) {
    const std::uint64_t year = *word_number(years[0]);
    // Exactly two words means nothing stands beside the quarter and the year; quarter 3 gives
    // months 3 * 3 - 2 = 7 to 9.
    if (quarter && words.size() == 2) return whole_months(year, 3 * *quarter - 2, 3 * *quarter);
    if (words.size() == 1) return whole_months(year, 1, 12);
  }

  std::vector<std::uint64_t> numbers;
  for (std::string_view word : words) {
    if (auto number = word_number(word)) numbers.push_back(*number);
  }
  if (const int half = half_year_marker(normal); half != 0 && numbers.size() == 1) {
    // Unlike a year word, this number may have more than four digits, so its range is checked
    // before month_of narrows it.
    if (numbers[0] <= 1900 || numbers[0] > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::nullopt;
    }
    return half == 2 ? whole_months(numbers[0], 7, 12) : whole_months(numbers[0], 1, 6);
  }
  return period_of_month_pairs(numbers, period_length);
}

}  // namespace tallyhand::reports
