/*
 * Turns a model's raw answer into a checked one by holding its quoted values against the document
 * text. The `check_answer` overloads walk an answer's fields and hand them to the `check_*`
 * primitives, which share the template `check` and differ in the plausibility test they give it.
 * The counts build up in the `CheckContext`, so a context used for two answers would mix their
 * totals. Values that come without a quote, such as a document kind or a party's role, are copied
 * or tested on their own and leave the counts alone.
 */
#include "ai/checks.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/decimal.hpp"
#include "base/utf8.hpp"

namespace tallyhand::ai {
namespace {

// The caller passes a length from 1 to 4 whose bytes all lie inside the text; nothing is validated
// here. The lead byte's length bits are masked off and each following byte adds six bits: E2 80 89
// gives 0x2000 + 0 + 9, which is U+2009, a thin space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 | (char32_t{byte(2)} & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) {
  // These starting values leave `first >= last` when no character counts as text, so empty and
  // all-space input both give an empty view.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = base::utf8_sequence_length(text, at);
    const bool space = length != 0 && documents::is_white_space(decode_at(text, at, length));
    // A byte that starts no valid sequence is stepped over singly, so the loop still moves on. It
    // counts as text, not space, and is therefore never trimmed away.
    if (length == 0) length = 1;
    if (!space) {
      first = std::min(first, at);
      last = at + length;
    }
    at += length;
  }
  return first >= last ? std::string_view() : text.substr(first, last - first);
}

// The span takes its place from `locate_quote`, not from the offsets the model claimed, while the
// value stays exactly as answered.
template <typename T, typename Plausible>
std::optional<Span<T>> check(CheckContext& context, const Found<T>& found, Plausible&& plausible) {
  // Clamping comes before the cast because -1 converted straight to unsigned would become 2^64 -
  // 1.
  const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(found.start, 0));
  const auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(found.end, 0));
  const auto located = documents::locate_quote(found.quote, start, end, context.document.text);
  if (!located) {
    ++context.counts.dropped_not_in_document;
    return std::nullopt;
  }
  if (!plausible(found.value)) {
    ++context.counts.dropped_implausible;
    return std::nullopt;
  }
  ++context.counts.kept;
  // A quote that runs over a page break gets the page where it starts; without a matching page the
  // span is still kept, with no page number.
  return Span<T>{found.value, located->first, located->second, page_of_offset(context.document.pages, located->first)};
}

// The width is measured before a leading plus is removed, because `from_chars` does not take one:
// "+7" fills a two-character part and reads as 7.
bool read_part(std::string_view part, std::size_t width, std::uint32_t low, std::uint32_t high) {
  if (part.size() != width) return false;
  std::string_view digits = part;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return false;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // `from_chars` stops quietly at the first non-digit, so "1x" would read as 1 without the test
  // that the whole part was used.
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  return value >= low && value <= high;
}

// Exactly two hyphens are required. "2024-02-31" splits at 4 and 7 into 2024, 02 and 31 and
// passes, since the day is not held against the month; "2024-2-3" fails on the width of its month.
bool plausible_date(const std::string& value) {
  const std::size_t first = value.find('-');
  if (first == std::string::npos) return false;
  const std::size_t second = value.find('-', first + 1);
  if (second == std::string::npos || value.find('-', second + 1) != std::string::npos) return false;
  const std::string_view text = value;
  return read_part(text.substr(0, first), 4, 1950, 2100) && read_part(text.substr(first + 1, second - first - 1), 2, 1, 12) &&
         read_part(text.substr(second + 1), 2, 1, 31);
}

// For " 12,5 % " the steps give "12,5 %", "12,5 ", "12,5" and then "12.5", which lies within the
// range. The work is done on a copy, so the kept span still shows the value as answered.
bool plausible_percent(const std::string& value) {
  std::string_view text = trim_white_space(value);
  while (text.ends_with('%')) text.remove_suffix(1);
  // The second trim removes the space that may stand between the number and its sign.
  std::string number(trim_white_space(text));
  std::replace(number.begin(), number.end(), ',', '.');
  if (number.empty()) return false;
  const auto parsed = base::Decimal::parse(number);
  if (!parsed) return false;
  return *parsed >= base::Decimal::from_int(0) && *parsed <= base::Decimal::from_int(100);
}

// A field the model left out raises no count and leaves `out` empty. A dropped field also ends up
// empty, so only the counts tell the two apart.
template <typename T>
void check_optional(CheckContext& context, const std::optional<Found<T>>& found, std::optional<Span<T>>& out,
                    std::optional<Span<T>> (*primitive)(CheckContext&, const Found<T>&)) {
  if (found) out = primitive(context, *found);
}

}  // namespace

// Yes and no are equally plausible, so the quote alone decides.
std::optional<ChoiceSpan> check_choice(CheckContext& context, const FoundChoice& found) {
  return check(context, found, [](bool) { return true; });
}

std::optional<TextSpan> check_text(CheckContext& context, const FoundText& found) {
  return check(context, found, [](const std::string& value) { return !trim_white_space(value).empty(); });
}

std::optional<TextSpan> check_date(CheckContext& context, const FoundText& found) {
  return check(context, found, plausible_date);
}

// The amount is not parsed: "1 000,00" and "about 5" both pass, while "free" does not.
std::optional<TextSpan> check_amount(CheckContext& context, const FoundText& found) {
  return check(context, found, [](const std::string& value) {
    return std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

std::optional<TextSpan> check_percent(CheckContext& context, const FoundText& found) {
  return check(context, found, plausible_percent);
}

// Where one page ends at 100 and the next starts at 100, offset 100 belongs to the earlier one in
// list order.
std::optional<std::uint32_t> page_of_offset(std::span<const documents::PageSpan> pages, std::uint64_t offset) {
  for (const documents::PageSpan& page : pages) {
    if (page.start <= offset && offset <= page.end) return page.page;
  }
  return std::nullopt;
}

bool is_currency_code(std::string_view text) noexcept {
  return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

CheckedClassification check_answer(CheckContext& context, const RawClassification& answer) {
  CheckedClassification checked;
  checked.kind = answer.kind;
  checked.language = answer.language;
  check_optional(context, answer.is_signed, checked.is_signed, check_choice);
  // Dropped parties leave no gap, so positions in the checked list may differ from those in the
  // answer.
  for (const FoundText& party : answer.parties) {
    if (auto span = check_text(context, party)) checked.parties.push_back(std::move(*span));
  }
  check_optional(context, answer.document_date, checked.document_date, check_date);
  return checked;
}

CheckedInvoice check_answer(CheckContext& context, const RawInvoice& answer) {
  CheckedInvoice checked;
  check_optional(context, answer.vendor, checked.vendor, check_text);
  check_optional(context, answer.number, checked.number, check_text);
  check_optional(context, answer.date, checked.date, check_date);
  check_optional(context, answer.total_excluding_tax, checked.total_excluding_tax, check_amount);
  check_optional(context, answer.total_including_tax, checked.total_including_tax, check_amount);
  // The currency carries no quote to locate, so it is tested directly and a bad code simply leaves
  // the field empty.
  if (answer.currency && is_currency_code(*answer.currency)) checked.currency = answer.currency;
  check_optional(context, answer.purpose, checked.purpose, check_text);
  return checked;
}

CheckedRequest check_answer(CheckContext& context, const RawRequest& answer) {
  CheckedRequest checked;
  check_optional(context, answer.what, checked.what, check_text);
  check_optional(context, answer.due, checked.due, check_date);
  // `what` has to be checked before this line, and `is_request` settled before `whose_turn`. If
  // the quote for `what` is not found, a claimed request becomes no request and its turn becomes
  // nobody, though a good `due` stays.
  checked.is_request = answer.is_request && checked.what.has_value();
  checked.whose_turn = checked.is_request ? answer.whose_turn : WhoseTurn::nobody;
  return checked;
}

CheckedContract check_answer(CheckContext& context, const RawContract& answer) {
  CheckedContract checked;
  checked.kind = answer.kind;
  for (const RawParty& party : answer.parties) {
    if (auto name = check_text(context, party.name)) checked.parties.push_back({std::move(*name), party.role});
  }
  check_optional(context, answer.signature_date, checked.signature_date, check_date);
  check_optional(context, answer.effective_from, checked.effective_from, check_date);
  check_optional(context, answer.term, checked.term, check_text);
  check_optional(context, answer.territory, checked.territory, check_text);
  check_optional(context, answer.exclusive, checked.exclusive, check_choice);
  // A rate stands or falls with its percentage; channel and territory have no quote and are copied
  // along with it.
  for (const RawRate& rate : answer.royalty_rates) {
    if (auto percent = check_percent(context, rate.percent)) {
      checked.royalty_rates.push_back({rate.channel, rate.territory, std::move(*percent)});
    }
  }
  for (const RawAdvance& advance : answer.advances) {
    if (!is_currency_code(advance.currency)) continue;
    if (auto amount = check_amount(context, advance.amount)) {
      checked.advances.push_back({std::move(*amount), advance.currency, advance.recoupable});
    }
  }
  for (const RawOption& option : answer.option_deadlines) {
    auto what = check_text(context, option.what);
    if (!what) continue;
    CheckedOption kept{std::move(*what), std::nullopt};
    // An option whose date is dropped is still kept, but without a date it leads to no key date
    // suggestion in `record_contract`.
    check_optional(context, option.date, kept.date, check_date);
    checked.option_deadlines.push_back(std::move(kept));
  }
  check_optional(context, answer.cross_collateralised, checked.cross_collateralised, check_choice);
  check_optional(context, answer.accounting, checked.accounting, check_text);
  return checked;
}

}  // namespace tallyhand::ai
