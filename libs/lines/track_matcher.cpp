/*
 * Turns the stored alias rows into rules with a standing and passes them on to the track index.
 * Live track ids and conflict losers are gathered first, since the standing of a rule depends on
 * both; the disputed pairs come last, since they depend on the standings. Store errors are handed
 * up at once, while rows with bad content are skipped or set aside. Nothing is kept between calls:
 * each load reads the store anew.
 */
#include "lines/track_matcher.hpp"

#include <map>

#include "lines/track_alias.hpp"
#include "store/conflicts.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using periods::LineDecision;
using periods::LinePair;

using LosersByRow = std::map<std::string, std::vector<json>, std::less<>>;

std::expected<std::set<std::string, std::less<>>, store::StoreError> live_track_ids(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "track");
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::set<std::string, std::less<>>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

// The losing values of conflicts on the "target" group of "track_alias" rows, by row id, in the
// order listed; values that are not JSON (or are null) are dropped.
std::expected<LosersByRow, store::StoreError> alias_conflict_losers(store::WorkspaceDb& db) {
  auto conflicts = store::list_conflicts(db);
  if (!conflicts) return std::unexpected(std::move(conflicts.error()));
  LosersByRow losers;
  for (const store::ConflictRow& conflict : *conflicts) {
    // Conflicts on other tables or column groups, and those without a recorded losing value, have
    // no bearing on a rule.
    if (conflict.tbl != "track_alias" || conflict.grp != "target" || !conflict.loser_value) continue;
    json value = store::parse_stored_json(*conflict.loser_value);
    if (value.is_null()) continue;
    // A row can have several losers; operator[] starts its list at the first and later ones are
    // appended.
    losers[conflict.row_id].push_back(std::move(value));
  }
  return losers;
}

// The type is tested before the value is taken, so a "format" of "2" or 2.0 is simply not format 2
// and get() cannot throw. The unsigned 2 that build_track_alias writes counts as an integer here.
bool is_format_two(const json& target) {
  if (!target.is_object()) return false;
  const auto format = target.find("format");
  return format != target.end() && format->is_number_integer() && format->get<std::int64_t>() == 2;
}

// Needs `rule.competing` to be filled already. A dispute outranks a missing track: a rule with
// both is disputed, not void. Rules that leave out or ask send lines to no track, so they cannot
// become void.
RuleStanding standing_of(const AliasRule& rule, const std::set<std::string, std::less<>>& live) {
  if (!rule.competing.empty()) return RuleStanding::disputed;
  if (rule.decision.kind == LineDecision::Kind::tracks && rule_names_missing_track(rule.decision.tracks, live)) {
    return RuleStanding::void_;
  }
  return RuleStanding::applies;
}

// The report-limited pairs that a disputed rule covers, or on which applying rules disagree.
std::set<LinePair> disputed_pairs(const std::vector<AliasRule>& rules) {
  std::set<LinePair> disputed;
  // The pointers refer to decisions inside `rules`, which stays unchanged during the call.
  std::map<LinePair, std::vector<const LineDecision*>> noted;
  for (const AliasRule& rule : rules) {
    // A remembered rule names no report to build a pair from, so it adds none here even when
    // disputed. Void rules neither dispute a pair nor count as disagreeing with another rule.
    if (!rule.reports || rule.standing == RuleStanding::void_) continue;
    for (const std::string& report : *rule.reports) {
      if (rule.standing == RuleStanding::disputed) {
        disputed.emplace(report, rule.line);
      } else {
        noted[LinePair{report, rule.line}].push_back(&rule.decision);
      }
    }
  }
  for (const auto& [pair, decisions] : noted) {
    // Comparing with the first decision is enough to find any difference. If one rule sends a line
    // of r-1 to t-1 and another leaves it out, that pair is disputed; two rules with equal
    // decisions leave it undisputed.
    const bool all_equal = std::ranges::all_of(decisions, [&](const LineDecision* d) { return *d == *decisions.front(); });
    if (!all_equal) disputed.insert(pair);
  }
  return disputed;
}

}  // namespace

std::string_view name_of(RuleStanding standing) {
  switch (standing) {
    case RuleStanding::applies: return "applies";
    case RuleStanding::void_: return "void";
    case RuleStanding::disputed: return "disputed";
  }
  // Reached only by a value outside the enumeration.
  return "applies";
}

bool rule_names_missing_track(std::span<const std::string> tracks, const std::set<std::string, std::less<>>& live) {
  // With no live tracks the answer is true even for an empty `tracks`, where any_of alone would
  // say false.
  if (live.empty()) return true;
  return std::ranges::any_of(tracks, [&](const std::string& track) { return !live.contains(track); });
}

std::vector<CompetingDecision> competing_decisions(const AliasRule& rule, std::span<const json> losers) {
  std::vector<CompetingDecision> competing;
  for (const json& loser : losers) {
    auto alias = read_track_alias(loser);
    if (!alias) continue;
    // Both parts must match for a loser to be dropped. The same tracks with "reports" null on one
    // side and ["r-1"] on the other still compete, because the decision then covers other reports.
    if (alias->decision == rule.decision && alias->reports == rule.reports) continue;
    competing.push_back({std::move(alias->reports), std::move(alias->decision)});
  }
  return competing;
}

std::expected<TrackMatcher, store::StoreError> load_track_matcher(store::WorkspaceDb& db) {
  auto live = live_track_ids(db);
  if (!live) return std::unexpected(std::move(live.error()));
  auto losers = alias_conflict_losers(db);
  if (!losers) return std::unexpected(std::move(losers.error()));
  auto ids = store::list_row_ids(db, "track_alias");
  if (!ids) return std::unexpected(std::move(ids.error()));

  TrackMatcher matcher;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, "track_alias", id);
    if (!row) return std::unexpected(std::move(row.error()));
    // An id that was listed but gives no row is passed over, not treated as a store failure.
    if (!*row) continue;
    const auto target = (*row)->groups.find("target");
    if (target == (*row)->groups.end() || !is_format_two(target->second)) continue;
    auto alias = read_track_alias(target->second);
    if (!alias) {
      // The id is moved out of `ids`, so the entry is spent and must not be used again after this.
      matcher.unreadable.push_back({std::move(id), target->second});
      continue;
    }
    // read_track_alias does not look at "words", so they are taken from the stored object itself.
    const auto words = target->second.find("words");
    // Filled by position, so the order must follow the fields of AliasRule; TrackAlias has
    // `made_on` and `reports` the other way round. `competing` starts empty and the standing is
    // provisional. From here on the id is read from `rule`, since `id` has been moved from.
    AliasRule rule{std::move(id),           std::move(alias->distributor), std::move(alias->line),
                   std::move(alias->made_on), std::move(alias->reports),   std::move(alias->decision),
                   {},                      words == target->second.end() ? json(nullptr) : *words,
                   RuleStanding::applies};
    if (const auto found = losers->find(rule.id); found != losers->end()) {
      rule.competing = competing_decisions(rule, found->second);
    }
    // Must follow the filling of `competing`; earlier, no rule would come out as disputed.
    rule.standing = standing_of(rule, *live);
    matcher.rules.push_back(std::move(rule));
  }
  matcher.disputed = disputed_pairs(matcher.rules);
  return matcher;
}

// Rules that do not apply are passed on too, marked false, so the index receives the void and
// disputed ones as well.
periods::AliasDecisions alias_decisions(const TrackMatcher& matcher) {
  periods::AliasDecisions aliases;
  aliases.decisions.reserve(matcher.rules.size());
  for (const AliasRule& rule : matcher.rules) {
    aliases.decisions.push_back(
        {rule.distributor, rule.line, rule.reports, rule.decision, rule.standing == RuleStanding::applies});
  }
  aliases.ask_again = matcher.disputed;
  return aliases;
}

// Either load failing ends the call before anything is built.
std::expected<periods::TrackIndex, store::StoreError> load_track_index(store::WorkspaceDb& db) {
  auto tracks = periods::load_track_codes(db);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  auto matcher = load_track_matcher(db);
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  return periods::TrackIndex::build(*tracks, alias_decisions(*matcher));
}

}  // namespace tallyhand::lines
