/*
 * Turns a deal into the JSON object that a page reads, with rates and factors in basis points and
 * money in cents. The deal's model picks one of two builders, both of which fill the same keys,
 * with null or an empty array where a key has no meaning for that model. The minimum payout is
 * added afterwards because it belongs to the deal, not to the model. Numbers that do not fit
 * become 0, so the builders carry no error path.
 */
#include "terms/terms_view.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using base::Decimal;

// These two months stand for an open side of a window. reduction_to_json compares against them and
// writes null in their place.
constexpr base::YearMonthParts kOpenStart{1, 1};
constexpr base::YearMonthParts kOpenEnd{9999, 12};

// Keeps an absent list apart from an empty one: nullopt becomes null, while an empty vector still
// goes through write.
template <typename T, typename Write>
json optional_list(const std::optional<std::vector<T>>& list, Write write) {
  if (!list) return nullptr;
  return write(std::span<const T>(*list));
}

json step_to_json(const Escalation& step) {
  // A net revenue threshold of 15.00 becomes the integer 1500. Other counters keep text, so 100.50
  // becomes "100.5" and its fraction survives.
  json threshold = step.counter == StepCounter::net_revenue ? json(cents_or_zero(step.threshold))
                                                            : json(trimmed_decimal_text(step.threshold));
  return json{{"counter", std::string(name_of(step.counter))},
              {"threshold", std::move(threshold)},
              {"channels", optional_list(step.channels, channels_to_json)},
              {"rate", rate_basis_points(step.rate)}};
}

json reduction_to_json(const Abattement& abattement) {
  json from = nullptr;
  json to = nullptr;
  if (abattement.window) {
    // Each end is tested by itself: a window from 0001-01 to 2025-02 gives a null "from" and a
    // "to" of "2025-02".
    if (abattement.window->from != kOpenStart) from = abattement.window->from.to_text();
    if (abattement.window->to != kOpenEnd) to = abattement.window->to.to_text();
  }
  json tracks = nullptr;
  if (abattement.tracks) tracks = json(*abattement.tracks);
  return json{{"label", abattement.label},
              {"multiplier", basis_points(abattement.multiplier)},
              {"channels", optional_list(abattement.channels, channels_to_json)},
              {"territories", optional_list(abattement.territories, territories_to_json)},
              {"from", std::move(from)},
              {"to", std::move(to)},
              {"tracks", std::move(tracks)}};
}

// A list that is present but empty still counts as a restriction, so such a rule is no catch-all.
bool is_catch_all(const RateRule& rule) { return !rule.channels && !rule.territories && !rule.usages; }

json royalty_view(const RoyaltyTerms& royalty) {
  json rate = nullptr;
  // The first catch-all in list order gives the rate; the value stays null when each rule names
  // some dimension.
  for (const RateRule& rule : royalty.rules) {
    if (!is_catch_all(rule)) continue;
    rate = rate_basis_points(rule.rate);
    break;
  }
  json reductions = json::array();
  for (const Abattement& abattement : royalty.abattements) reductions.push_back(reduction_to_json(abattement));
  return json{{"rate", std::move(rate)},
              {"rates", rate_rules_to_json(royalty.rules)},
              {"step", royalty.escalations.empty() ? json(nullptr) : step_to_json(royalty.escalations.front())},
              {"reductions", std::move(reductions)},
              {"share", nullptr},
              {"pot", nullptr}};
}

json profit_split_view(const ProfitSplit& split) {
  const std::int64_t share = rate_basis_points(split.share);
  return json{{"rate", share},          {"rates", json::array()}, {"step", nullptr},
              {"reductions", json::array()}, {"share", share},  {"pot", split.pot}};
}

}  // namespace

std::int64_t basis_points(const Decimal& value) {
  // Rounding to 4 places and then shifting the point is exactly rounding the product, and the
  // shifted value is whole, so no second rounding can creep in; a value of 28 places never
  // overflows on the way.
  const auto scaled = value.round(4).mul(Decimal::from_int(10000));
  // The product can overflow the decimal for a huge value, and that case ends as 0.
  if (!scaled) return 0;
  const Decimal whole = scaled->round(0);
  const Decimal::Mantissa magnitude = whole.mantissa();
  if (magnitude > static_cast<Decimal::Mantissa>(std::numeric_limits<std::int64_t>::max())) return 0;
  const auto small = static_cast<std::int64_t>(magnitude);
  return whole.is_negative() ? -small : small;
}

std::int64_t cents_or_zero(const Decimal& value) { return value.to_cents().value_or(0); }

std::string trimmed_decimal_text(const Decimal& value) {
  if (value.is_zero()) return "0";
  std::string text = value.to_string();
  // Without this exit the loop below would strip a whole number, turning 1000 into 1.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

json terms_to_json(const Deal& deal) {
  // A model that is not a profit split is taken to be royalty terms; with a third alternative in
  // the variant, std::get would throw here.
  json view = std::holds_alternative<ProfitSplit>(deal.model) ? profit_split_view(std::get<ProfitSplit>(deal.model))
                                                              : royalty_view(std::get<RoyaltyTerms>(deal.model));
  view["minimum"] = cents_or_zero(deal.min_payout);
  return view;
}

}  // namespace tallyhand::terms
