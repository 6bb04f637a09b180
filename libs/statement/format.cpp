/*
 * Builds the documents' texts by working on digits as characters, not by further arithmetic. A
 * value is rounded first where its function asks for it, then digits_of splits it into sign,
 * integer and fraction, the parts are trimmed or padded, and write_digits joins them with the
 * separators of the language. with_currency places the currency last, since its position depends
 * on the language and the sign. The sentences for reconciliation causes are picked by the type the
 * variant holds and reuse the same number functions. Only constants are shared, so the functions
 * can be called in any order.
 */
#include "statement/format.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include <fmt/core.h>

namespace tallyhand::statement {
namespace {

using base::Decimal;

// Takes several bytes in UTF-8, so code that strips it must use its size() and not 1.
constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kNoBreakSpace = "\u00A0";

constexpr std::array<std::string_view, 12> kEnglishMonths = {
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"};
constexpr std::array<std::string_view, 12> kFrenchMonths = {
    "janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
    "novembre", "décembre"};

// A number as the digits of its absolute value.
struct Digits {
  bool negative = false;
  std::string integer;   // at least one digit
  std::string fraction;  // possibly empty
};

// The exact digits of a value, with its own scale.
Digits digits_of(const Decimal& value) {
  // The absolute value keeps a hyphen out of the text, where write_digits would count it as an
  // integer digit and group it. The sign is read from the value as passed, so a caller that rounds
  // must do so before this call.
  const std::string text = value.abs().to_string();
  const auto point = text.find('.');
  Digits digits;
  digits.negative = value.is_negative();
  // Without a point the position is npos, and substr then takes the whole text.
  digits.integer = text.substr(0, point);
  if (point != std::string::npos) digits.fraction = text.substr(point + 1);
  return digits;
}

// Touches only the fraction: 1200.50 becomes 1200.5, and the zeros of 1200 stay.
void drop_trailing_zeros(Digits& digits) {
  while (!digits.fraction.empty() && digits.fraction.back() == '0') digits.fraction.pop_back();
  // A value with nothing but zeros left must not be written as a negative zero.
  if (digits.fraction.empty() && digits.integer.find_first_not_of('0') == std::string::npos) digits.negative = false;
}

// Sign, the integer part grouped by three, the separator and the fraction part.
std::string write_digits(const Digits& digits, bool english) {
  const std::string_view group = english ? std::string_view(",") : kNoBreakSpace;
  std::string out;
  if (digits.negative) out += kMinus;
  const std::size_t count = digits.integer.size();
  for (std::size_t i = 0; i < count; ++i) {
    // A separator goes in wherever a multiple of three digits remains. For 1234567 that is before
    // the 2 (six left) and before the 5 (three left), giving 1,234,567. The test on i keeps 123
    // from starting with a separator.
    if (i > 0 && (count - i) % 3 == 0) out += group;
    out += digits.integer[i];
  }
  if (!digits.fraction.empty()) {
    out += english ? '.' : ',';
    out += digits.fraction;
  }
  return out;
}

// The sign of a currency code, or nothing.
std::string_view currency_sign(std::string_view currency) {
  if (currency == "EUR") return "\u20AC";
  if (currency == "USD") return "$";
  if (currency == "GBP") return "\u00A3";
  return {};
}

// The digits of `value` × 100, exactly: the point moves two places to the right.
Digits times_hundred(Digits digits) {
  // Pads the fraction so that two digits can always move over. For 0.5 the fraction becomes "50"
  // and the integer "050", which ends as 50; for 0.125 the integer becomes "012" and the fraction
  // keeps "5", giving 12.5.
  digits.fraction.resize(std::max<std::size_t>(digits.fraction.size(), 2), '0');
  digits.integer += digits.fraction.substr(0, 2);
  digits.fraction.erase(0, 2);
  // Removes the leading zeros the move leaves behind, but keeps one digit for zero, since the
  // integer part must not be empty.
  const auto first = digits.integer.find_first_not_of('0');
  digits.integer = first == std::string::npos ? "0" : digits.integer.substr(first);
  return digits;
}

std::string_view figure_name(reports::StatementFigure figure, bool english) {
  using reports::StatementFigure;
  switch (figure) {
    case StatementFigure::gross: return english ? "Net receipts" : "Recettes nettes";
    case StatementFigure::rate: return english ? "Rate" : "Taux";
    case StatementFigure::royalty: return english ? "Royalties" : "Redevances";
    case StatementFigure::costs_charged: return english ? "Costs charged" : "Coûts refacturés";
    case StatementFigure::advance_recouped: return english ? "Recouped" : "Récupéré";
    case StatementFigure::balance_carried: return english ? "Still to recoup" : "Reste à récupérer";
    case StatementFigure::amount_paid: return english ? "Amount paid" : "Montant payé";
  }
  return {};
}

// The sentences of the seven causes. In French the spaces inside guillemets and before ":" and
// ";" are no-break spaces.
struct CauseWriter {
  std::string_view currency;
  bool english;

  std::string money(const Decimal& amount) const { return format_money(amount, currency, english); }

  std::string operator()(const reports::MissingReport& c) const {
    return english ? fmt::format("The report \u201C{}\u201D ({}) is not in your statements.", c.name, money(c.amount))
                   : fmt::format("Le rapport \u00AB\u00A0{}\u00A0\u00BB ({}) n'est pas dans vos relevés.", c.name,
                                 money(c.amount));
  }
  std::string operator()(const reports::ReportNotImported& c) const {
    return english
               ? fmt::format("Your statements count {} more in receipts: a report Tallyhand does not have.",
                             money(c.amount))
               : fmt::format("Vos relevés comptent {} de recettes de plus\u00A0: un rapport que Tallyhand n'a pas.",
                             money(c.amount));
  }
  std::string operator()(const reports::RateDiffers& c) const {
    return english ? fmt::format("You applied {}; the contract says {}.", format_percent(c.theirs, true),
                                 format_percent(c.contract, true))
                   : fmt::format("Vous avez appliqué {}\u00A0; le contrat dit {}.", format_percent(c.theirs, false),
                                 format_percent(c.contract, false));
  }
  // The sentence speaks of one side only and shows the size of the cost, so the sign is dropped.
  std::string operator()(const reports::CostNotCharged& c) const {
    return english ? fmt::format("A cost or an advance of {} is recouped on one side only.", money(c.amount.abs()))
                   : fmt::format("Un coût ou une avance de {} est récupéré d'un seul côté.", money(c.amount.abs()));
  }
  std::string operator()(const reports::Rounding& c) const {
    return english ? fmt::format("Rounding row by row ({}).", money(c.amount))
                   : fmt::format("Arrondi ligne par ligne ({}).", money(c.amount));
  }
  // Names the currency held in the cause, not the one amounts are written in. The rate is shown
  // unrounded, because rounding could hide the difference the sentence is about.
  std::string operator()(const reports::CurrencyRate& c) const {
    return english ? fmt::format("{} seems converted at {}, not at the period's rate.", c.currency,
                                 significant_decimals(c.rate, true))
                   : fmt::format("Le {} semble converti à {}, pas au taux de la période.", c.currency,
                                 significant_decimals(c.rate, false));
  }
  std::string operator()(const reports::Unexplained& c) const {
    return english ? fmt::format("A gap of {} on \u201C{}\u201D: to look at.", money(c.amount),
                                 figure_name(c.figure, true))
                   : fmt::format("Écart de {} sur \u00AB\u00A0{}\u00A0\u00BB\u00A0: à examiner.", money(c.amount),
                                 figure_name(c.figure, false));
  }
};

}  // namespace

std::string group_digits(const Decimal& amount, int places, bool english) {
  // A negative count would turn into a huge size in the resize below.
  places = std::clamp(places, 0, Decimal::kMaxScale);
  // Rounding comes before the split so that a carry reaches the integer part: 999.996 at two
  // places becomes 1000 and is then grouped as 1,000.00.
  Digits digits = digits_of(amount.round(places));
  // round() keeps a shorter scale as it is; pad the text rather than the mantissa, which could
  // overflow for the largest values.
  digits.fraction.resize(static_cast<std::size_t>(places), '0');
  return write_digits(digits, english);
}

std::string significant_decimals(const Decimal& value, bool english) {
  Digits digits = digits_of(value);
  drop_trailing_zeros(digits);
  return write_digits(digits, english);
}

namespace {

// A written number with its currency's sign or code where the language puts it.
std::string with_currency(const std::string& number, std::string_view currency, bool english) {
  const std::string_view sign = currency_sign(currency);
  // A code without a sign follows the number in both languages.
  if (sign.empty()) return fmt::format("{}{}{}", number, kNoBreakSpace, currency);
  if (!english) return fmt::format("{}{}{}", number, kNoBreakSpace, sign);
  // In English the minus stands before the currency sign, so it is taken off the number and put in
  // front: "−1,234.50" becomes "−$1,234.50".
  if (number.starts_with(kMinus)) return fmt::format("{}{}{}", kMinus, sign, number.substr(kMinus.size()));
  return fmt::format("{}{}", sign, number);
}

}  // namespace

std::string format_money(const Decimal& amount, std::string_view currency, bool english) {
  return with_currency(group_digits(amount, 2, english), currency, english);
}

std::string format_rate(const Decimal& rate, std::string_view from, std::string_view to, bool english) {
  Digits digits = digits_of(rate);
  drop_trailing_zeros(digits);
  // Pads short rates only: 0.9 is written with "90", while 0.9125 keeps its four decimals.
  if (digits.fraction.size() < 2) digits.fraction.resize(2, '0');
  return fmt::format("1{}{} = {}", kNoBreakSpace, from, with_currency(write_digits(digits, english), to, english));
}

std::string format_percent(const Decimal& fraction, bool english) {
  // Rounding the fraction to six places is rounding the percentage to four, and moving the
  // point in the text keeps the product exact whatever the value's size.
  Digits digits = times_hundred(digits_of(fraction.round(6)));
  // Comes after the point has moved, so 0.5 gives "50" with no decimals. A full trace: 0.1234565
  // is a tie at six places, rounds to the even 0.123456 and is written as 12.3456.
  drop_trailing_zeros(digits);
  const std::string number = write_digits(digits, english);
  return english ? number + "%" : fmt::format("{}{}%", number, kNoBreakSpace);
}

std::string month_name(int month, bool english) {
  // Also guards the table below, which is indexed by month - 1.
  if (month < 1 || month > 12) return std::to_string(month);
  return std::string((english ? kEnglishMonths : kFrenchMonths)[static_cast<std::size_t>(month - 1)]);
}

std::string format_date(std::int32_t year, int month, int day, bool english) {
  const std::string name = month_name(month, english);
  if (english) return fmt::format("{} {}, {}", name, day, year);
  // French writes only the first of the month as an ordinal; the other days are plain numbers.
  if (day == 1) return fmt::format("1er {} {}", name, year);
  return fmt::format("{} {} {}", day, name, year);
}

std::string period_label(const base::Period& period, bool english) {
  const auto month_text = [english](const base::YearMonthParts& month) {
    return fmt::format("{} {}", month_name(month.month, english), month.year);
  };
  // Year and month are compared together, so March 2024 to March 2025 is written as a range.
  if (period.from == period.to) {
    return english ? month_text(period.from) : fmt::format("Mois de {}", month_text(period.from));
  }
  return english ? fmt::format("{} to {}", month_text(period.from), month_text(period.to))
                 : fmt::format("Du 1er {} à fin {}", month_text(period.from), month_text(period.to));
}

std::string reconciliation_cause_text(const reports::ReconcileCause& cause, std::string_view currency,
                                      bool english) {
  // The braces fill CauseWriter in the order of its fields, currency and then language.
  return std::visit(CauseWriter{currency, english}, cause);
}

}  // namespace tallyhand::statement
