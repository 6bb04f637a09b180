// The lines view ("lines.view"): the open line groups with what the label may decide for each,
// the decisions (track alias rules) with how they stand, the lines remembered leave-outs took
// from other reports, and the corrections under way; and the readiness checklist's summary of a
// grouping (`describe_line_groups`). Both read only.
//
// Every answer is JSON whose objects keep their keys in ascending byte order; amounts are integer
// cents, months "YYYY-MM". A total whose cents do not fit a signed 64-bit integer fails the whole
// answer with `total_out_of_range`: no figure is shown rather than a wrong one.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "lines/grouping.hpp"
#include "lines/lines_error.hpp"
#include "periods/track_index.hpp"
#include "store/db.hpp"

namespace tallyhand::lines {

// The whole view for the scope's current period. The first failure met ends it.
std::expected<nlohmann::json, LinesError> lines_view(store::WorkspaceDb& db, const ScopeLoader& scope);

// Up to three checklist items, in this order, each only under its condition: "left_out"
// (left-out lines inside the open period), "overridden" (code matches a rule contradicts, inside
// the open period), "later_unmatched" (open lines outside the period and any correction).
std::expected<std::vector<nlohmann::json>, LinesError> describe_line_groups(store::WorkspaceDb& db,
                                                                            const LineGrouping& grouping);

// [{"currency", "net"}] in ascending currency order, "net" the sum rounded once to cents (ties to
// even). A sum that does not fit a signed 64-bit count of cents is `total_out_of_range`.
std::expected<nlohmann::json, LinesError> totals_json(const CurrencyTotals& totals);

// {"artist", "id", "isrc", "title"} of a track row; a missing row gives the id as title and null
// artist and isrc. Fails only with the store.
std::expected<nlohmann::json, LinesError> track_summary(store::WorkspaceDb& db, std::string_view track);

// {"decision": "leave_out" | "ask" | "track" | "album", "tracks": [track summaries]}.
std::expected<nlohmann::json, LinesError> decision_json(store::WorkspaceDb& db, const periods::LineDecision& decision);

// The decision object with "remembered".
std::expected<nlohmann::json, LinesError> choice_json(store::WorkspaceDb& db, const periods::LineDecision& decision,
                                                      bool remembered);

// [{"id", "name", "rows": [[first, last], ...]}] per report in ascending id: the rows sorted,
// repeats once, consecutive numbers joined.
nlohmann::json report_rows_json(const LineGroup& group);

// {"from": "YYYY-MM", "to": "YYYY-MM"}.
nlohmann::json period_json(const base::Period& period);

// [{"period", "run"}] in the grouping's order.
nlohmann::json corrections_json(std::span<const CorrectionInProgress> correcting);

// The id of a group: the first 16 hex digits of the BLAKE3 hash of
// "group\n{normalise_word(distributor)}\n{key}".
std::string group_id(std::string_view distributor, std::string_view key);

}  // namespace tallyhand::lines
