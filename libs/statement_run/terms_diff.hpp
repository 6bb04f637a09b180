// A deal version's terms as a compact terms view, and the changes between two versions of one
// deal as change rows.
//
// Terms view (keys in byte order; rates, shares and multipliers in basis points, amounts in
// cents, as integers; see statement_run/decimal_text.hpp):
//
//   key           royalty deal                                    profit-split deal
//   "rate"        rate of the first rule without any list, or null    the share
//   "rates"       {"channels", "territories", "usages", "rate"}       []
//                 for every other rule, in rule order
//   "step"        the first escalation as {"counter", "threshold",    null
//                 "channels", "rate"}, or null
//   "reductions"  {"label", "multiplier", "channels", "territories",  []
//                 "from", "to", "tracks"} per abatement, in order
//   "minimum"     the minimum payout in cents                         the same
//   "share"       null                                                the share
//   "pot"         null                                                the pot id
//
// A step's "threshold" is cents for a "net_revenue" counter and, for "units", the shortest
// decimal text ("1000.00" is "1000"). A reduction's "from" and "to" are "YYYY-MM" texts, null
// when it has no window or the window is open at that end (0001-01, 9999-12). Absent lists are
// null; channel, territory and usage lists hold the written names.
//
// Change rows, in this order of steps (values compared as JSON: numbers by value, texts by
// bytes, arrays in order, null equal only to null):
//
//   {"what": "rate" | "share", "before", "after"}     the views' "rate" differ ("share" when
//                                                     the later version is a profit split)
//   {"what": "rates", "channels", "territories", "usages", "before", "after"}
//                                                     one per rule scope whose rate differs,
//                                                     null on the side that lacks the scope
//   {"what": "step", "before", "after"}               the step objects differ
//   {"what": "reduction", "label", "before", "after"} one per label whose reduction differs
//   {"what": "minimum", "before", "after"}            the minimum payouts differ (cents)
//   {"what": "tracks", "added", "removed"}            the track scopes differ as sets
//   {"what": "payees"}                                the beneficiary lists differ
//
// The pot of a profit split, the paid-from and the deal's account are not compared. Both
// operations are pure and fail on nothing.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The full header: `ScopedRate` holds JSON values.
#include <nlohmann/json.hpp>

#include "terms/terms.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement_run {

// The terms view of one deal version is the terms library's (terms/terms_view.hpp).
using terms::terms_to_json;

// One rule of a terms view: its scope {"channels", "territories", "usages"} and its rate.
struct ScopedRate {
  nlohmann::json scope;
  nlohmann::json rate;
};

// The (scope, rate) pairs of the view's "rates", in order; a member an element lacks is null.
// A view without a "rates" array gives none.
std::vector<ScopedRate> read_terms_value(const nlohmann::json& view);

// The rate of the first pair whose scope equals `scope`; null when none does.
nlohmann::json rate_for_scope(const std::vector<ScopedRate>& pairs, const nlohmann::json& scope);

// The first element of the "reductions" array `reductions` whose "label" equals `label` (an
// element without one counts as labelled null); null when none does.
nlohmann::json reduction_with_label(const nlohmann::json& reductions, const nlohmann::json& label);

// The deal's scope tracks; empty for the whole catalogue.
std::set<std::string> scope_track_set(const terms::Deal& deal);

// What changed from the earlier version to the later one; empty when nothing did.
std::vector<nlohmann::json> diff_deal_terms(const terms::Deal& earlier, const terms::Deal& later);

}  // namespace tallyhand::statement_run
