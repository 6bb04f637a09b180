/*
 * Turns a decision on line groups into changes to track_alias rows and commits them together.
 * decide_lines hands the request to plan_decision, which settles the choice, then loads and groups
 * the scope, then builds the changes; the commit comes last, so an error on the way returns before
 * anything is written. reopen_lines uses the same grouping but writes a rule for one report, while
 * forget_track_alias works on the row alone. Rule ids are built from distributor, key and report
 * list, so a rule whose reports change is put under a new id and its old row removed.
 */
#include "lines/decisions.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "lines/track_alias.hpp"
#include "reports/line_keys.hpp"
#include "reports/normalise.hpp"
#include "store/read.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using periods::PeriodsError;

bool contains(std::span<const std::string> texts, std::string_view text) {
  return std::ranges::find(texts, text) != texts.end();
}

// Keeps the first occurrence of each text: t2, t1, t2 becomes t2, t1. choose counts the result, so
// naming one track twice is still a one-track match that needs no album key.
std::vector<std::string> distinct_in_order(std::span<const std::string> texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (!contains(kept, text)) kept.push_back(text);
  }
  return kept;
}

store::RowChange put_rule(const std::string& id, json target) {
  store::Groups groups;
  groups.emplace("target", std::move(target));
  return store::RowChange::put("track_alias", id, std::move(groups));
}

struct Choice {
  LineDecision decision;
  std::string_view action;
};

// Steps that need no read but the track list: the decision and its action, or the refusal.
std::expected<Choice, LinesError> choose(store::WorkspaceDb& db, const DecideLinesInput& input,
                                        std::span<const std::string> adding) {
  if (input.leave_out) {
    // A remembered leave-out is not limited to the reports at hand, so a key without content, such
    // as "text:||", would sweep up unrelated lines.
    if (input.remember) {
      for (const GroupRef& group : input.groups) {
        if (reports::parse_line_key(group.key) != reports::LineKeyKind::text || is_empty_text_key(group.key)) {
          return std::unexpected(LinesRefusal::once_only);
        }
      }
    }
    return Choice{LineDecision::leave_out(), "lines.leave_out"};
  }
  if (input.tracks.empty()) return std::unexpected(LinesRefusal::no_track);
  std::vector<std::string> tracks = distinct_in_order(input.tracks);
  auto live = store::list_row_ids(db, "track");
  if (!live) return std::unexpected(PeriodsError::from_store(std::move(live.error())));
  if (live->empty() && adding.empty()) return std::unexpected(LinesRefusal::track_not_found);
  for (const std::string& track : tracks) {
    // The binary search relies on list_row_ids giving ids in ascending order. Tracks in `adding`
    // have no row yet, so they are looked up separately.
    if (!std::ranges::binary_search(*live, track) && !contains(adding, track)) {
      return std::unexpected(LinesRefusal::track_not_found);
    }
  }
  std::string_view action = "lines.match";
  if (tracks.size() > 1) {
    for (const GroupRef& group : input.groups) {
      if (reports::parse_line_key(group.key) != reports::LineKeyKind::album) {
        return std::unexpected(LinesRefusal::album_only);
      }
    }
    action = "lines.album";
  }
  if (input.remember) {
    for (const GroupRef& group : input.groups) {
      if (is_empty_text_key(group.key)) return std::unexpected(LinesRefusal::once_only);
    }
  }
  return Choice{LineDecision::to_tracks(std::move(tracks)), action};
}

const AliasRule* rule_by_id(const TrackMatcher& matcher, std::string_view id) {
  const auto found = std::ranges::find(matcher.rules, id, &AliasRule::id);
  return found == matcher.rules.end() ? nullptr : &*found;
}

std::expected<LineGrouping, LinesError> load_grouping(store::WorkspaceDb& db, const ScopeLoader& load) {
  auto scope = load();
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto grouping = group_scope(db, *scope);
  if (!grouping) return std::unexpected(std::move(grouping.error()));
  return std::move(*grouping);
}

}  // namespace

json to_json(const DecideLinesResult& result) {
  return json{{"groups", result.groups}, {"lines", result.lines}, {"rules", result.rules}};
}

// For a rule over r1, r2, r3 and `reports` holding r2, the result is a put over r1, r3 and then a
// remove of the old id. A rule over r2 alone gives just the remove. Nothing is committed here; the
// caller adds the changes to its own.
std::vector<store::RowChange> withdraw_reports(std::span<const AliasRule> rules, std::string_view line,
                                               std::span<const std::string> reports, std::string_view writing) {
  std::vector<store::RowChange> changes;
  for (const AliasRule& rule : rules) {
    // Rules without a report list are distributor-wide and are left whole. The rule named by
    // `writing` is skipped because the caller puts that row itself, and a remove of the same id
    // would work against it.
    if (!rule.reports || rule.line != line || rule.id == writing) continue;
    const auto& listed = *rule.reports;
    if (std::ranges::none_of(listed, [&](const std::string& report) { return contains(reports, report); })) continue;
    std::vector<std::string> remaining;
    for (const std::string& report : listed) {
      if (!contains(reports, report)) remaining.push_back(report);
    }
    if (!remaining.empty()) {
      const std::span<const std::string> kept(remaining);
      changes.push_back(put_rule(track_alias_id(rule.distributor, line, kept),
                                 build_track_alias(rule.distributor, line, rule.decision, kept, {}, rule.words)));
    }
    changes.push_back(store::RowChange::remove("track_alias", rule.id));
  }
  return changes;
}

std::expected<PlannedDecision, LinesError> plan_decision(store::WorkspaceDb& db, const DecideLinesInput& input,
                                                         const ScopeLoader& scope, std::span<const std::string> adding) {
  // Refused before choose, whose loops over the groups would let an empty list through.
  if (input.groups.empty()) return std::unexpected(LinesRefusal::not_found);
  auto choice = choose(db, input, adding);
  if (!choice) return std::unexpected(std::move(choice.error()));
  auto grouping = load_grouping(db, scope);
  if (!grouping) return std::unexpected(std::move(grouping.error()));

  PlannedDecision plan;
  plan.action = choice->action;
  DecideLinesResult& result = plan.result;
  result.groups = input.groups.size();
  std::vector<store::RowChange>& changes = plan.changes;
  for (const GroupRef& ref : input.groups) {
    // Groups are stored under the normalised distributor, so the caller's spelling is normalised
    // the same way. A group decided in the meantime is missing too, since only unmatched lines
    // enter `groups`.
    const auto found = grouping->groups.find({reports::normalise_word(ref.distributor), ref.key});
    if (found == grouping->groups.end()) return std::unexpected(LinesRefusal::not_found);
    const LineGroup& group = found->second;
    result.lines += group.lines;
    std::vector<std::string> report_ids;
    for (const auto& [id, rows] : group.reports) report_ids.push_back(id);
    // No list makes the rule distributor-wide; otherwise it covers the reports where this group
    // has open lines. The span points into report_ids, which must stay unchanged until
    // build_track_alias has run.
    const std::optional<std::span<const std::string>> listed =
        input.remember ? std::nullopt : std::optional<std::span<const std::string>>(report_ids);
    std::string rule_id = track_alias_id(group.distributor, group.key, listed);
    std::vector<std::string> made_on;
    if (input.remember) {
      made_on = report_ids;
      // Remembering the same distributor and key again gives the same rule id, so the put replaces
      // the earlier row. Its made_on reports are merged in first or they would be lost: r2 now and
      // r1 on the existing rule give r2, r1.
      if (const AliasRule* existing = rule_by_id(grouping->matcher, rule_id)) {
        for (const std::string& report : existing->made_on) {
          if (!contains(made_on, report)) made_on.push_back(report);
        }
      }
    }
    // Needed for remembered decisions as well: find_alias_rule tries report-limited rules first,
    // so an older one, such as an ask from reopen_lines, would go on winning for these reports.
    std::ranges::move(withdraw_reports(grouping->matcher.rules, group.key, report_ids, rule_id),
                      std::back_inserter(changes));
    changes.push_back(put_rule(
        rule_id, build_track_alias(group.distributor, group.key, choice->decision, listed, made_on, group.words)));
    result.rules.push_back(std::move(rule_id));
    plan.words.push_back(group.words);
  }
  return plan;
}

std::expected<DecideLinesResult, LinesError> decide_lines(store::WorkspaceDb& db, const periods::Authoring& author,
                                                          const DecideLinesInput& input, const ScopeLoader& scope) {
  auto plan = plan_decision(db, input, scope);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto committed = periods::commit_authored(db, author, plan->action, plan->changes); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return std::move(plan->result);
}

std::expected<void, LinesError> forget_track_alias(store::WorkspaceDb& db, const periods::Authoring& author,
                                                   std::string_view rule_id) {
  auto row = store::read_row(db, "track_alias", rule_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  // A deleted row can still come back from the read, so its flag is checked as well as its
  // absence.
  if (!*row || (*row)->deleted) return std::unexpected(LinesRefusal::rule_not_found);
  const store::RowChange change = store::RowChange::remove("track_alias", std::string(rule_id));
  return periods::commit_authored(db, author, "lines.forget", std::span(&change, 1));
}

std::expected<void, LinesError> reopen_lines(store::WorkspaceDb& db, const periods::Authoring& author,
                                             std::string_view rule_id, std::string_view report_id,
                                             const ScopeLoader& scope) {
  auto grouping = load_grouping(db, scope);
  if (!grouping) return std::unexpected(std::move(grouping.error()));
  const AliasRule* rule = rule_by_id(grouping->matcher, rule_id);
  if (rule == nullptr || rule->reports) return std::unexpected(LinesRefusal::rule_not_found);
  // Grouping leaves out of `decided` fees, lines matched by code, and closed months that are
  // neither late nor under correction. A rule that meets the report only in such lines ends in
  // not_found.
  const auto decided = grouping->decided.find(rule->id);
  if (decided == grouping->decided.end() || !decided->second.reports.contains(report_id)) {
    return std::unexpected(LinesRefusal::not_found);
  }
  const std::vector<std::string> only{std::string(report_id)};
  const std::string new_id = track_alias_id(rule->distributor, rule->line, std::span<const std::string>(only));
  // The remembered rule has no report list, so it is untouched. Another rule over r1, r2 loses r1
  // when r1 is reopened and goes on for r2. An ask rule already stored under new_id is kept from
  // removal and rewritten by the put below.
  std::vector<store::RowChange> changes = withdraw_reports(grouping->matcher.rules, rule->line, only, new_id);
  changes.push_back(put_rule(new_id, build_track_alias(rule->distributor, rule->line, LineDecision::ask(),
                                                       std::span<const std::string>(only), {}, rule->words)));
  return periods::commit_authored(db, author, "lines.reopen", changes);
}

}  // namespace tallyhand::lines
