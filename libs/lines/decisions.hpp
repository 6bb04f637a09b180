// The label's decisions on line groups: send groups to tracks or leave them out, once for the
// reports at hand or remembered for the distributor ("lines.decide"), forget a rule
// ("lines.forget"), and set a remembered rule aside for one report ("lines.reopen").
//
// Every decision is a track alias row (lines/track_alias.hpp) committed as one signed authored
// op whose action names what happened: "lines.match" (one track), "lines.album" (several),
// "lines.leave_out", "lines.forget", "lines.reopen". Every check is made before anything is
// written; a refusal or a failure leaves the workspace unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lines/grouping.hpp"
#include "lines/lines_error.hpp"
#include "lines/track_matcher.hpp"
#include "periods/authored.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::lines {

// A line group as the label names it: the distributor's text and the identity key.
struct GroupRef {
  std::string distributor;
  std::string key;
};

// What "lines.decide" asks. Exactly one of a non-empty `tracks` and `leave_out` is the decision;
// the operation's input check refuses anything else before `decide_lines` runs.
struct DecideLinesInput {
  std::vector<GroupRef> groups;
  std::vector<std::string> tracks;
  bool leave_out = false;
  bool remember = false;
};

// What a decision wrote: the number of groups asked for, their lines, and one rule id per group
// in request order. As JSON {"groups", "lines", "rules"}.
struct DecideLinesResult {
  std::uint64_t groups = 0;
  std::uint64_t lines = 0;
  std::vector<std::string> rules;
};
nlohmann::json to_json(const DecideLinesResult& result);

// Decides on the open groups named. Checks, in order: no group (not_found); for tracks, an empty
// list (no_track), no track row at all or an id that is no live track (track_not_found), several
// distinct tracks for a group whose key is not an album key (album_only), a remembered decision
// on a "text:" key that says nothing (once_only); for a leave-out, a remembered one on a key that
// is not a text key or says nothing (once_only). Then the scope is loaded and grouped, and a
// group that is not open is not_found. The report ids a new decision covers are taken out of
// the other report-limited rules of the same key (`withdraw_reports`).
std::expected<DecideLinesResult, LinesError> decide_lines(store::WorkspaceDb& db, const periods::Authoring& author,
                                                          const DecideLinesInput& input, const ScopeLoader& scope);

// A decision checked and ready to commit: its changes in order, the action naming it and what
// it will have decided.
struct PlannedDecision {
  std::vector<store::RowChange> changes;
  std::string_view action;
  DecideLinesResult result;
  std::vector<nlohmann::json> words;  // each decided group's words, in request order
};

// The checks and changes of `decide_lines` without the commit, for a caller that commits them
// with changes of its own in one action. `adding` names tracks written in that same action,
// counted as live tracks.
std::expected<PlannedDecision, LinesError> plan_decision(store::WorkspaceDb& db, const DecideLinesInput& input,
                                                         const ScopeLoader& scope,
                                                         std::span<const std::string> adding = {});

// Deletes the rule row `rule_id`, readable or not: rule_not_found when no live row has that id.
std::expected<void, LinesError> forget_track_alias(store::WorkspaceDb& db, const periods::Authoring& author,
                                                   std::string_view rule_id);

// Writes an "ask" rule limited to `report_id` for the remembered rule `rule_id`, which stays:
// the report's lines of that key are open again. rule_not_found when no readable rule has the id
// or it is limited to reports; not_found when the rule settles no line of that report in the
// current grouping.
std::expected<void, LinesError> reopen_lines(store::WorkspaceDb& db, const periods::Authoring& author,
                                             std::string_view rule_id, std::string_view report_id,
                                             const ScopeLoader& scope);

// The changes that take the reports `reports` out of every other report-limited rule of the key
// `line` (any standing, id other than `writing`): each such rule that shares a report with them
// is deleted, and replaced by a rule over its remaining reports when any remain.
std::vector<store::RowChange> withdraw_reports(std::span<const AliasRule> rules, std::string_view line,
                                               std::span<const std::string> reports, std::string_view writing);

}  // namespace tallyhand::lines
