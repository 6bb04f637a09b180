#include "ai/masking.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace tallyhand::ai {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_separator(char c) { return c == ' ' || c == '-' || c == '.'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

struct Word {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

enum class Match { none, iban, id, card };

bool luhn(std::string_view digits) {
  unsigned sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned d = static_cast<unsigned>(*it - '0');
    if (doubled) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

bool iban(std::string_view c) {
  if (c.size() < 15 || c.size() > 34) return false;
  if (!is_capital(c[0]) || !is_capital(c[1]) || !is_digit(c[2]) || !is_digit(c[3])) return false;
  unsigned accumulator = 0;
  const auto take = [&](char ch) {
    if (is_digit(ch)) {
      accumulator = (accumulator * 10 + static_cast<unsigned>(ch - '0')) % 97;
    } else {
      accumulator = (accumulator * 100 + static_cast<unsigned>(ch - 'A') + 10) % 97;
    }
  };
  for (char ch : c.substr(4)) take(ch);
  for (char ch : c.substr(0, 4)) take(ch);
  return accumulator == 1;
}

std::uint64_t number_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (char ch : digits) value = value * 10 + static_cast<std::uint64_t>(ch - '0');
  return value;
}

bool french_number(std::string_view c) {
  if (c.size() != 15 || !all_digits(c) || (c[0] != '1' && c[0] != '2')) return false;
  return number_of(c.substr(13, 2)) == 97 - number_of(c.substr(0, 13)) % 97;
}

bool canadian_number(std::string_view c, std::span<const Word> words) {
  const bool grouped = words.size() == 3 && words[0].size() == 3 && words[1].size() == 3 && words[2].size() == 3;
  const bool ungrouped = words.size() == 1 && c.size() == 9;
  if (!(grouped || ungrouped) || !all_digits(c)) return false;
  return c[0] != '0' && c[0] != '8' && luhn(c);
}

bool us_number(std::string_view c, std::span<const Word> words) {
  if (words.size() != 3 || words[0].size() != 3 || words[1].size() != 2 || words[2].size() != 4 || !all_digits(c)) {
    return false;
  }
  const std::uint64_t area = number_of(c.substr(0, 3));
  return area != 0 && area != 666 && area <= 899 && c.substr(3, 2) != "00" && c.substr(5, 4) != "0000";
}

bool uk_number(std::string_view c) {
  if (c.size() != 9 || !is_capital(c[0]) || !is_capital(c[1])) return false;
  if (std::string_view("DFIQUV").find(c[0]) != std::string_view::npos) return false;
  if (std::string_view("DFIOQUV").find(c[1]) != std::string_view::npos) return false;
  const std::string_view prefix = c.substr(0, 2);
  for (std::string_view refused : {"BG", "GB", "NK", "KN", "TN", "NT", "ZZ"}) {
    if (prefix == refused) return false;
  }
  return all_digits(c.substr(2, 6)) && std::string_view("ABCD").find(c[8]) != std::string_view::npos;
}

bool card(std::string_view c) {
  if (!all_digits(c) || c.size() < 15 || c.size() > 19) return false;
  const std::uint64_t p = number_of(c.substr(0, 2));
  const auto in = [p](std::uint64_t low, std::uint64_t high) { return p >= low && p <= high; };
  bool shape = false;
  switch (c.size()) {
    case 15: shape = p == 34 || p == 37; break;
    case 16: shape = in(40, 49) || in(51, 55) || in(22, 27) || in(60, 69); break;
    case 17:
    case 18: shape = in(60, 69); break;
    default: shape = in(40, 49) || in(60, 69); break;
  }
  return shape && luhn(c);
}

Match match_window(std::string_view c, std::span<const Word> words) {
  if (iban(c)) return Match::iban;
  if (french_number(c) || canadian_number(c, words) || us_number(c, words) || uk_number(c)) return Match::id;
  if (card(c)) return Match::card;
  return Match::none;
}

constexpr std::size_t kMaxWords = 12;
constexpr std::size_t kMaxCompact = 34;

void mask_run(const std::string& upper, std::size_t begin, std::size_t end, MaskedText& out) {
  std::vector<Word> words;
  for (std::size_t at = begin; at < end;) {
    if (is_separator(upper[at])) {
      ++at;
      continue;
    }
    Word word{at, at};
    while (word.end < end && !is_separator(upper[word.end])) ++word.end;
    words.push_back(word);
    at = word.end;
  }
  std::string compact;
  std::size_t f = 0;
  while (f < words.size()) {
    const std::size_t m = std::min(f + kMaxWords, words.size());
    bool matched = false;
    for (std::size_t k = m; k-- > f;) {
      std::size_t length = 0;
      for (std::size_t i = f; i <= k; ++i) length += words[i].size();
      if (length > kMaxCompact) continue;
      compact.clear();
      for (std::size_t i = f; i <= k; ++i) compact.append(upper, words[i].begin, words[i].size());
      const std::span<const Word> window(words.data() + f, k - f + 1);
      const Match match = match_window(compact, window);
      if (match == Match::none) continue;
      for (std::size_t at = words[f].begin; at < words[k].end; ++at) {
        if (!is_separator(upper[at])) out.text[at] = 'X';
      }
      (match == Match::iban ? out.ibans : match == Match::card ? out.cards : out.ids) += 1;
      f = k + 1;
      matched = true;
      break;
    }
    if (!matched) ++f;
  }
}

}  // namespace

MaskedText mask_personal_data(std::string_view text) {
  MaskedText out;
  out.text = std::string(text);
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto starts = [](char c) { return is_digit(c) || is_capital(c); };
  for (std::size_t at = 0; at < upper.size();) {
    if (!starts(upper[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < upper.size() && (starts(upper[end]) || is_separator(upper[end]))) ++end;
    mask_run(upper, at, end, out);
    at = end;
  }
  return out;
}

}  // namespace tallyhand::ai
