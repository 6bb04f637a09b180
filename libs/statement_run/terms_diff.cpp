/*
 * Compares two versions of a deal and lists the differences as JSON rows. diff_deal_terms turns
 * both versions into terms views, then hands them to one helper per kind of term; each helper
 * appends to the same vector, so the order of the calls is the order of the rows. Rates and
 * reductions are matched by scope or label rather than by position. Tracks and payees are compared
 * on the deals themselves.
 */
#include "statement_run/terms_diff.hpp"

#include <algorithm>
#include <cstdint>

#include "statement_run/decimal_text.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// Returns a reference to either the member or a static null that outlives the call, so a missing
// member and one stored as null look the same to callers. The object passed in must live as long
// as the reference is used.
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
  // The linear search keeps the order of first appearance, so rows follow the earlier version's
  // entries, with those new in the later version after them.
  if (std::ranges::find(listed, value) == listed.end()) listed.push_back(value);
}

// Only the later version picks the label. A royalty rate of 1500 basis points that becomes a
// profit split with a share of 5000 gives one "share" row from 1500 to 5000.
void diff_rate(const json& a, const json& b, bool later_splits, std::vector<json>& rows) {
  const json& before = member_or_null(a, "rate");
  const json& after = member_or_null(b, "rate");
  if (before != after) rows.push_back(change(later_splits ? "share" : "rate", before, after));
}

// Reordering rules with distinct scopes gives no row. A rule whose scope itself changed gives two:
// the old scope with a null "after" and the new one with a null "before". Lists compare in order,
// so the same channels written in another order make another scope.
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
    // The lookup with at() relies on read_terms_value, which writes all three keys into every
    // scope, as null where the rule has none.
    for (const char* key : {"channels", "territories", "usages"}) row[key] = scope.at(key);
    rows.push_back(std::move(row));
  }
}

void diff_member(const json& a, const json& b, std::string_view key, std::vector<json>& rows) {
  const json& before = member_or_null(a, key);
  const json& after = member_or_null(b, key);
  if (before != after) rows.push_back(change(key, before, after));
}

// Each row carries the whole reduction on both sides, whichever of its members changed. A renamed
// label shows as one reduction gone and another added.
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
  // Both counts are zero or more, so their sum is zero only when the sets are equal. Going from
  // {A, B} to {B, C, D} gives 2 added and 1 removed.
  if (added + removed > 0) rows.push_back({{"what", "tracks"}, {"added", added}, {"removed", removed}});
}

// The vectors are compared position by position, so the same payees in another order count as a
// change.
bool same_payees(const std::vector<terms::Beneficiary>& a, const std::vector<terms::Beneficiary>& b) {
  // Beneficiary equality compares the shares as numbers, so 0.5 equals 0.50.
  return a == b;
}

}  // namespace

std::vector<ScopedRate> read_terms_value(const json& view) {
  std::vector<ScopedRate> pairs;
  const json& rates = member_or_null(view, "rates");
  if (!rates.is_array()) return pairs;
  for (const json& entry : rates) {
    // Building each scope with the same three keys lets scopes of the two versions be compared as
    // whole objects.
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
