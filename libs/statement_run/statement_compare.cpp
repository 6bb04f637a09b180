/*
 * Reduces two account objects to comparable values: figures become decimals, and breakdown rows
 * become sorted lists of texts that are compared whole. The two paths treat gaps differently: an
 * absent figure equals a stated zero, but an absent column becomes null and so differs from "0".
 */
#include "statement_run/statement_compare.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "statement_run/decimal_text.hpp"
#include "terms/terms_view.hpp"
#include "statement_run/stated_figures.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// The column's meaning plays no part: a track called "007" is shortened to "7" as well, which is
// harmless only while both sides pass through here.
json canonical_text(const std::string& text) {
  const auto decimal = read_decimal_text(text);
  if (!decimal) return text;
  return terms::trimmed_decimal_text(*decimal);
}

json canonical_member(const json& row, std::string_view column) {
  // A breakdown element that is no object still yields a row, with null in each chosen column, so
  // it counts in the comparison.
  if (!row.is_object()) return nullptr;
  const auto member = row.find(column);
  return member == row.end() ? json(nullptr) : canonical_value(*member);
}

bool figures_differ(const json& a, const json& b) {
  return std::ranges::any_of(kStatementFigureKeys,
                             [&](std::string_view key) { return figure_or_zero(a, key) != figure_or_zero(b, key); });
}

bool rows_differ(const json& a, const json& b, std::span<const std::string_view> columns) {
  return breakdown_row_texts(a, columns) != breakdown_row_texts(b, columns);
}

}  // namespace

json canonical_value(const json& value) {
  if (value.is_string()) return canonical_text(value.get_ref<const std::string&>());
  if (!value.is_object()) return value;
  json out = json::object();
  // The JSON object keeps its keys sorted, so a nested object gives the same text whatever order
  // its keys were stored in.
  for (const auto& [key, member] : value.items()) out[key] = canonical_value(member);
  return out;
}

std::vector<std::string> breakdown_row_texts(const json& account, std::span<const std::string_view> columns) {
  std::vector<std::string> texts;
  if (!account.is_object()) return texts;
  const auto breakdown = account.find("breakdown");
  if (breakdown == account.end() || !breakdown->is_array()) return texts;
  texts.reserve(breakdown->size());
  for (const json& row : *breakdown) {
    json chosen = json::object();
    for (std::string_view column : columns) chosen[std::string(column)] = canonical_member(row, column);
    // Texts of the snapshot are valid UTF-8; a recomputed object could hold other bytes, which
    // must not end the comparison.
    texts.push_back(chosen.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // Sorting lets plain vector equality compare the rows as a multiset: A, B, A matches A, A, B,
  // while A, B matches neither.
  std::ranges::sort(texts);
  return texts;
}

std::vector<std::pair<std::string, base::Decimal>> escalation_values(const json& account) {
  std::vector<std::pair<std::string, base::Decimal>> values;
  if (!account.is_object()) return values;
  const auto escalations = account.find("escalations");
  if (escalations == account.end() || !escalations->is_array()) return values;
  for (const json& entry : *escalations) {
    if (!entry.is_object()) continue;
    const auto deal = entry.find("deal");
    if (deal == entry.end() || !deal->is_string()) continue;
    values.emplace_back(deal->get<std::string>(), figure_or_zero(entry, "value"));
  }
  return values;
}

bool nothing_to_state(const json& account) {
  const json none = json::object();
  // Every figure of the empty object reads as zero, so a difference from it means a figure that is
  // not zero.
  if (figures_differ(account, none)) return false;
  if (account.is_object()) {
    const auto breakdown = account.find("breakdown");
    if (breakdown != account.end() && breakdown->is_array() && !breakdown->empty()) return false;
  }
  std::map<std::string, base::Decimal> last_values;
  // Array order decides: 5 and then 0 for one deal leaves 0, which states nothing, while 0 and
  // then 5 leaves 5.
  for (auto& [deal, value] : escalation_values(account)) last_values.insert_or_assign(std::move(deal), value);
  return std::ranges::all_of(last_values, [](const auto& entry) { return entry.second.is_zero(); });
}

bool money_differs(const json& issued, const json& recomputed) {
  return figures_differ(issued, recomputed) || rows_differ(issued, recomputed, kMoneyColumns);
}

bool statements_differ(const json& issued, const json& recomputed) {
  return money_differs(issued, recomputed) || rows_differ(issued, recomputed, kBreakdownColumns);
}

}  // namespace tallyhand::statement_run
