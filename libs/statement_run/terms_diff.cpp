#include "statement_run/terms_diff.hpp"

#include <algorithm>
#include <cstdint>

#include "statement_run/decimal_text.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// The months that stand for an open start and an open end of an abatement's window.
constexpr base::YearMonthParts kOpenStart{1, 1};
constexpr base::YearMonthParts kOpenEnd{9999, 12};

template <typename Value, typename ToJson>
json optional_list(const std::optional<std::vector<Value>>& list, ToJson&& to_json) {
  return list ? to_json(*list) : json(nullptr);
}

json channel_list(const std::optional<std::vector<terms::Channel>>& list) {
  return optional_list(list, [](const auto& values) { return terms::channels_to_json(values); });
}

json territory_list(const std::optional<std::vector<terms::Territory>>& list) {
  return optional_list(list, [](const auto& values) { return terms::territories_to_json(values); });
}

json track_list(const std::optional<std::vector<std::string>>& list) {
  return optional_list(list, [](const auto& values) { return json(values); });
}

json step_to_json(const terms::Escalation& escalation) {
  json threshold = escalation.counter == terms::StepCounter::net_revenue
                       ? json(cents_or_zero(escalation.threshold))
                       : json(shortest_decimal_text(escalation.threshold));
  return {{"counter", terms::name_of(escalation.counter)},
          {"threshold", std::move(threshold)},
          {"channels", channel_list(escalation.channels)},
          {"rate", terms::rate_basis_points(escalation.rate)}};
}

// The window's first month as "YYYY-MM"; null without a window or for an open start.
json window_from(const std::optional<base::Period>& window) {
  if (!window || window->from == kOpenStart) return nullptr;
  return window->from.to_text();
}

// The window's last month as "YYYY-MM"; null without a window or for an open end.
json window_to(const std::optional<base::Period>& window) {
  if (!window || window->to == kOpenEnd) return nullptr;
  return window->to.to_text();
}

json reduction_to_json(const terms::Abattement& abattement) {
  return {{"label", abattement.label},
          {"multiplier", basis_points_or_zero(abattement.multiplier)},
          {"channels", channel_list(abattement.channels)},
          {"territories", territory_list(abattement.territories)},
          {"from", window_from(abattement.window)},
          {"to", window_to(abattement.window)},
          {"tracks", track_list(abattement.tracks)}};
}

bool unrestricted(const terms::RateRule& rule) { return !rule.channels && !rule.territories && !rule.usages; }

json royalty_view(const terms::RoyaltyTerms& body) {
  const auto catch_all = std::ranges::find_if(body.rules, unrestricted);
  json reductions = json::array();
  for (const terms::Abattement& abattement : body.abattements) reductions.push_back(reduction_to_json(abattement));
  return {{"rate", catch_all == body.rules.end() ? json(nullptr) : json(terms::rate_basis_points(catch_all->rate))},
          {"rates", terms::rate_rules_to_json(body.rules)},
          {"step", body.escalations.empty() ? json(nullptr) : step_to_json(body.escalations.front())},
          {"reductions", std::move(reductions)},
          {"share", nullptr},
          {"pot", nullptr}};
}

json profit_split_view(const terms::ProfitSplit& split) {
  const std::int64_t share = terms::rate_basis_points(split.share);
  return {{"rate", share},           {"rates", json::array()}, {"step", nullptr},
          {"reductions", json::array()}, {"share", share},          {"pot", split.pot}};
}

const json& member_or_null(const json& object, std::string_view key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto member = object.find(key);
  return member == object.end() ? kNull : *member;
}

json change(std::string_view what, json before, json after) {
  return {{"what", what}, {"before", std::move(before)}, {"after", std::move(after)}};
}

// Appends each value not yet in `listed`.
void list_new(std::vector<json>& listed, const json& value) {
  if (std::ranges::find(listed, value) == listed.end()) listed.push_back(value);
}

void diff_rate(const json& a, const json& b, bool later_splits, std::vector<json>& rows) {
  const json& before = member_or_null(a, "rate");
  const json& after = member_or_null(b, "rate");
  if (before != after) rows.push_back(change(later_splits ? "share" : "rate", before, after));
}

void diff_rule_scopes(const json& a, const json& b, std::vector<json>& rows) {
  const std::vector<ScopedRate> earlier = read_terms_value(a);
  const std::vector<ScopedRate> later = read_terms_value(b);
  std::vector<json> scopes;
  for (const ScopedRate& pair : earlier) list_new(scopes, pair.scope);
  for (const ScopedRate& pair : later) list_new(scopes, pair.scope);
  for (const json& scope : scopes) {
    json before = rate_for_scope(earlier, scope);
    json after = rate_for_scope(later, scope);
    if (before == after) continue;
    json row = change("rates", std::move(before), std::move(after));
    for (const char* key : {"channels", "territories", "usages"}) row[key] = scope.at(key);
    rows.push_back(std::move(row));
  }
}

void diff_member(const json& a, const json& b, std::string_view key, std::vector<json>& rows) {
  const json& before = member_or_null(a, key);
  const json& after = member_or_null(b, key);
  if (before != after) rows.push_back(change(key, before, after));
}

void diff_reductions(const json& a, const json& b, std::vector<json>& rows) {
  const json& earlier = member_or_null(a, "reductions");
  const json& later = member_or_null(b, "reductions");
  std::vector<json> labels;
  for (const json* reductions : {&earlier, &later}) {
    if (!reductions->is_array()) continue;
    for (const json& reduction : *reductions) list_new(labels, member_or_null(reduction, "label"));
  }
  for (const json& label : labels) {
    json before = reduction_with_label(earlier, label);
    json after = reduction_with_label(later, label);
    if (before == after) continue;
    json row = change("reduction", std::move(before), std::move(after));
    row["label"] = label;
    rows.push_back(std::move(row));
  }
}

void diff_tracks(const terms::Deal& earlier, const terms::Deal& later, std::vector<json>& rows) {
  const std::set<std::string> before = scope_track_set(earlier);
  const std::set<std::string> after = scope_track_set(later);
  const auto added = std::ranges::count_if(after, [&](const std::string& track) { return !before.contains(track); });
  const auto removed = std::ranges::count_if(before, [&](const std::string& track) { return !after.contains(track); });
  if (added + removed > 0) rows.push_back({{"what", "tracks"}, {"added", added}, {"removed", removed}});
}

bool same_payees(const std::vector<terms::Beneficiary>& a, const std::vector<terms::Beneficiary>& b) {
  // Beneficiary equality compares the shares as numbers, so 0.5 equals 0.50.
  return a == b;
}

}  // namespace

json terms_to_json(const terms::Deal& deal) {
  json view = std::visit(
      [](const auto& mode) {
        if constexpr (std::is_same_v<std::decay_t<decltype(mode)>, terms::ProfitSplit>) {
          return profit_split_view(mode);
        } else {
          return royalty_view(mode);
        }
      },
      deal.model);
  view["minimum"] = cents_or_zero(deal.min_payout);
  return view;
}

std::vector<ScopedRate> read_terms_value(const json& view) {
  std::vector<ScopedRate> pairs;
  const json& rates = member_or_null(view, "rates");
  if (!rates.is_array()) return pairs;
  for (const json& entry : rates) {
    json scope = {{"channels", member_or_null(entry, "channels")},
                  {"territories", member_or_null(entry, "territories")},
                  {"usages", member_or_null(entry, "usages")}};
    pairs.push_back({std::move(scope), member_or_null(entry, "rate")});
  }
  return pairs;
}

json rate_for_scope(const std::vector<ScopedRate>& pairs, const json& scope) {
  const auto found = std::ranges::find(pairs, scope, &ScopedRate::scope);
  return found == pairs.end() ? json(nullptr) : found->rate;
}

json reduction_with_label(const json& reductions, const json& label) {
  if (!reductions.is_array()) return nullptr;
  for (const json& reduction : reductions) {
    if (member_or_null(reduction, "label") == label) return reduction;
  }
  return nullptr;
}

std::set<std::string> scope_track_set(const terms::Deal& deal) {
  if (const auto* tracks = std::get_if<terms::TracksScope>(&deal.scope)) {
    return {tracks->tracks.begin(), tracks->tracks.end()};
  }
  return {};
}

std::vector<json> diff_deal_terms(const terms::Deal& earlier, const terms::Deal& later) {
  const json a = terms_to_json(earlier);
  const json b = terms_to_json(later);
  std::vector<json> rows;
  diff_rate(a, b, std::holds_alternative<terms::ProfitSplit>(later.model), rows);
  diff_rule_scopes(a, b, rows);
  diff_member(a, b, "step", rows);
  diff_reductions(a, b, rows);
  diff_member(a, b, "minimum", rows);
  diff_tracks(earlier, later, rows);
  if (!same_payees(earlier.beneficiaries, later.beneficiaries)) rows.push_back({{"what", "payees"}});
  return rows;
}

}  // namespace tallyhand::statement_run
