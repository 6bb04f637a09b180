// The texts of numbers, dates and periods on the documents, in French and English.
//
// The typesetting templates never calculate, round or format: every figure, percentage, date and
// period reaches them as finished text made here. The functions are pure, keep nothing and
// cannot fail: every input gives a text. `english` is true for a document in English ("en"),
// false for one in French ("fr").
//
// Characters: every negative number takes the minus sign U+2212, never the hyphen-minus; French
// groups digits with the no-break space U+00A0, which also stands between a French amount and
// its sign, between any amount and a currency code, and before the French "%".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "reports/reconcile_cause.hpp"

namespace tallyhand::statement {

// The amount rounded to `places` (0 to 28; others are brought into that range) with ties to the
// even digit, written with exactly that many decimals, the integer part grouped by three
// ("," in English, U+00A0 in French), the decimal separator "." or ",". A value that rounds to
// zero has no sign. group_digits(1234.5678, 2, true) is "1,234.57"; (-0.5, 0) is "0".
std::string group_digits(const base::Decimal& amount, int places, bool english);

// The value with its trailing fractional zeros removed and no rounding, written as
// `group_digits` does: 12.500 gives "12.5", 1204.000 gives "1,204" (French "1 204"), 0.00 "0".
// For quantities, multipliers, escalation values and exchange rates.
std::string significant_decimals(const base::Decimal& value, bool english);

// The amount with two decimals and its currency: "€1,234.56", "−$1,234.50", "£999.00" in
// English; "1 234,56 €", "−1 234,50 $" in French. Only "EUR", "USD" and "GBP" (exactly, upper
// case) have a sign; any other code follows the amount after a no-break space: "12.50 CHF".
std::string format_money(const base::Decimal& amount, std::string_view currency, bool english);

// An exchange rate from `from` into `to`, with every decimal it has and at least two:
// "1 USD = €0.90" in English, "1 USD = 0,9125 €" in French (U+00A0 after the 1).
std::string format_rate(const base::Decimal& rate, std::string_view from, std::string_view to, bool english);

// The fraction as a percentage rounded to four decimals (ties to even), trailing zeros removed:
// 0.125 gives "12.5%" in English, "12,5 %" in French (U+00A0 before "%"); 0 gives "0%".
std::string format_percent(const base::Decimal& fraction, bool english);

// "March 5, 2025" in English; "5 mars 2025" in French, "1er mars 2025" on the first. A month
// outside 1 to 12 is written as its number.
std::string format_date(std::int32_t year, int month, int day, bool english);

// One month: "March 2025", "Mois de mars 2025". Several: "January 2025 to June 2025",
// "Du 1er janvier 2025 à fin juin 2025".
std::string period_label(const base::Period& period, bool english);

// One sentence explaining a reconciliation cause, its amounts in `currency`.
std::string reconciliation_cause_text(const reports::ReconcileCause& cause, std::string_view currency,
                                      bool english);

// The month's name, 1 to 12 ("March", "mars"); the number as text for any other month.
std::string month_name(int month, bool english);

}  // namespace tallyhand::statement
