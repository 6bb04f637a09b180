// The track matcher: the label's remembered line decisions as the rest of the program consults
// them, read in one pass over the "track_alias" rows.
//
// Each readable rule gets a standing: it applies; it is void when it sends lines to a track that
// is no longer a live row of "track"; it is disputed when a replication conflict on its "target"
// group left a losing value that decides differently. Rows that are not format 2 are skipped;
// rows of format 2 that do not read are set aside as unreadable. The (report, line key) pairs
// whose report-limited rules disagree, or whose rule is disputed, are collected as disputed: the
// track index asks again for them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "periods/track_index.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"

namespace tallyhand::lines {

// Whether a rule is used. Shown to the label as "applies", "void", "disputed".
enum class RuleStanding : std::uint8_t { applies, void_, disputed };
std::string_view name_of(RuleStanding standing);

// One losing value of a conflict on a rule's decision.
struct CompetingDecision {
  std::optional<std::vector<std::string>> reports;
  periods::LineDecision decision;

  friend bool operator==(const CompetingDecision&, const CompetingDecision&) = default;
};

// One readable rule.
struct AliasRule {
  std::string id;  // the row id, "rule-…"
  std::string distributor;
  std::string line;
  std::vector<std::string> made_on;
  std::optional<std::vector<std::string>> reports;
  periods::LineDecision decision;
  std::vector<CompetingDecision> competing;
  nlohmann::json words;  // the stored "words", null when the object has none
  RuleStanding standing = RuleStanding::applies;
};

// A rule of format 2 whose "target" does not read.
struct UnreadableRule {
  std::string id;
  nlohmann::json raw;  // the "target" value exactly as stored
};

struct TrackMatcher {
  std::vector<AliasRule> rules;            // ascending row id
  std::vector<UnreadableRule> unreadable;  // ascending row id
  std::set<periods::LinePair> disputed;    // (report id, line key), ascending
};

// Reads every live "track_alias" row, the live track ids and the recorded conflicts; writes
// nothing. A store failure ends the load with no partial result; bad data never fails it.
std::expected<TrackMatcher, store::StoreError> load_track_matcher(store::WorkspaceDb& db);

// Whether any of the decision's track ids is not among the live ones (always, when there are
// none).
bool rule_names_missing_track(std::span<const std::string> tracks, const std::set<std::string, std::less<>>& live);

// The losing values that read as track aliases and decide otherwise than the rule (another
// decision kind, other tracks or their order, other reports or their order), in the order
// given. A loser's distributor, line, made_on and words are not compared.
std::vector<CompetingDecision> competing_decisions(const AliasRule& rule, std::span<const nlohmann::json> losers);

// The matcher's rules as the track index takes them: every rule with whether it applies, and the
// disputed pairs to ask again.
periods::AliasDecisions alias_decisions(const TrackMatcher& matcher);

// The workspace's track index: the catalogue's tracks with the rules of `load_track_matcher`.
// Reads only; a store failure ends it with no partial index.
std::expected<periods::TrackIndex, store::StoreError> load_track_index(store::WorkspaceDb& db);

}  // namespace tallyhand::lines
