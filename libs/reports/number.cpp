#include "reports/number.hpp"

#include <algorithm>

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

bool is_dropped_from_amounts(char32_t c) {
  switch (c) {
    case U'$':
    case U'%':
    case U'\'':
    case U'\u2019':  // ’
    case U'\u00A3':  // £
    case U'\u00A5':  // ¥
    case U'\u20AC':  // €
      return true;
    default:
      return is_white_space(c);
  }
}

}  // namespace

std::string clean_amount_text(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  std::size_t pos = 0;
  while (pos < cell.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(cell, pos);
    if (!is_dropped_from_amounts(c)) out.append(cell.substr(start, pos - start));
  }
  return out;
}

namespace {

// Printable ASCII other than "$", "%" and "'": nothing of it is dropped from an amount.
bool kept_as_it_is(std::string_view cell) {
  for (const char c : cell) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '$' || c == '%' || c == '\'') return false;
  }
  return true;
}

// The amount of a cleaned text: enclosing parentheses and then a trailing "-" make it
// negative; the grouping character is dropped and the decimal separator read as ".". Worked
// on in a buffer on the stack when the text is short, as amounts are.
std::optional<base::Decimal> read_cleaned(std::string_view t, DecimalStyle style) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    t = t.substr(1, t.size() - 2);
    negative = true;
  }
  if (!t.empty() && t.back() == '-') {
    t.remove_suffix(1);
    negative = true;
  }
  const char grouping = style == DecimalStyle::comma ? '.' : ',';
  char stack[96];
  std::string heap;
  char* out = stack;
  if (t.size() > sizeof stack) {
    heap.resize(t.size());
    out = heap.data();
  }
  std::size_t n = 0;
  for (const char c : t) {
    if (c == grouping) continue;
    out[n++] = style == DecimalStyle::comma && c == ',' ? '.' : c;
  }
  // The decimal's reader takes both the plain and the scientific form.
  const auto value = base::Decimal::parse(std::string_view(out, n));
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

}  // namespace

std::string_view clean_amount_view(std::string_view cell, std::string& buffer) {
  if (kept_as_it_is(cell)) return cell;
  buffer = clean_amount_text(cell);
  return buffer;
}

bool is_digit_grouped(std::string_view text, char separator) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (first) {
      if (piece.empty() || piece.size() > 3 || piece.front() == '0') return false;
      first = false;
    } else if (piece.size() != 3) {
      return false;
    }
    if (end == text.size()) return true;
    start = end + 1;
  }
}

std::optional<base::Decimal> parse_decimal(std::string_view cell, DecimalStyle style) {
  std::string cleaned;
  return read_cleaned(clean_amount_view(cell, cleaned), style);
}

AmountCell amount_cell(const ColumnMap& columns, const DecimalStyles& styles, Row row, ReportColumn role) {
  const auto cell = trimmed_cell(columns, row, role);
  if (!cell) return AmountCell::absent();
  const auto style = styles.find(role);
  if (!style) return AmountCell::absent();
  const auto value = parse_decimal(*cell, *style);
  return value ? AmountCell::number(*value) : AmountCell::unreadable();
}

}  // namespace tallyhand::reports
