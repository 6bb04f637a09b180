// Whether a recomputed statement differs from the issued one, and whether the difference
// touches money or only quantities.
//
// The tests work on account objects of statement snapshots (the member "statement" that the
// royalty engine writes for one account). They compare six figures as numbers, in this order:
//
//   "earned", "recouped", "unrecouped_close", "payable", "due", "carried"
//
// each read with `figure_or_zero`, and the "breakdown" rows as sorted lists of canonical row
// texts, so that row order, the scale of a decimal text and the key order of the stored JSON
// never count as a change, while a row listed twice does. Money is compared before any row text
// is built, and the quantities only when the money agrees.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"

namespace tallyhand::statement_run {

// The figure keys, in the order they are compared.
inline constexpr std::string_view kStatementFigureKeys[] = {"earned", "recouped", "unrecouped_close",
                                                            "payable", "due", "carried"};

// All breakdown columns, and the money columns (the same without "quantity").
inline constexpr std::string_view kBreakdownColumns[] = {"track", "channel", "territory", "rate",
                                                         "abattement", "quantity", "base", "royalty"};
inline constexpr std::string_view kMoneyColumns[] = {"track", "channel", "territory", "rate",
                                                     "abattement", "base", "royalty"};

// The value with every decimal text normalised: a string that reads as a decimal becomes its
// shortest text ("10.00" and "10" give "10", "007" gives "7", "-0.0" gives "0"); other strings,
// null, booleans and JSON numbers stay as they are; an array is copied unchanged (its elements
// are not normalised); an object keeps its keys with each value normalised.
nlohmann::json canonical_value(const nlohmann::json& value);

// One text per element of the account's "breakdown" array: the compact JSON (keys in ascending
// byte order) of an object holding exactly `columns`, each the canonical value of the element's
// member of that name, or null when the element lacks it or is not an object. Sorted by bytes,
// duplicates kept. Empty when "breakdown" is absent or not an array.
std::vector<std::string> breakdown_row_texts(const nlohmann::json& account, std::span<const std::string_view> columns);

// (deal, value) for every element of the account's "escalations" array that is an object whose
// "deal" is a JSON string, in array order; the value is `figure_or_zero` of its "value".
std::vector<std::pair<std::string, base::Decimal>> escalation_values(const nlohmann::json& account);

// True when the account object states nothing: its six figures are zero, its "breakdown" is not
// an array with an element, and every deal's escalation value is zero (a deal named twice takes
// the value of its last element).
bool nothing_to_state(const nlohmann::json& account);

// True when a figure differs as a number (1.50 equals 1.5, any zero equals any zero) or the
// breakdown rows differ over the money columns.
bool money_differs(const nlohmann::json& issued, const nlohmann::json& recomputed);

// True when `money_differs`, or when the breakdown rows differ over all eight columns (a change
// of "quantity" alone).
bool statements_differ(const nlohmann::json& issued, const nlohmann::json& recomputed);

}  // namespace tallyhand::statement_run
