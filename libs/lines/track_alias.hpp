// The track alias record: the label's decision about the report lines that share one line
// identity key at one distributor, stored as one row of the entity table "track_alias" whose
// only column group "target" holds
//
//   {"decision": "tracks", "distributor": "Disques Été", "format": 2, "line": "isrc:FRZ032600001",
//    "made_on": ["r-1"], "reports": null, "tracks": ["t-…"], "words": {...}}
//
// "reports" null makes the decision remembered for every report of the distributor; a list
// limits it to those report ids. Such a row is a rule, and its id is derived from its
// distributor, line key and report list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "periods/track_index.hpp"

namespace tallyhand::lines {

// One decision as `read_track_alias` reads it.
struct TrackAlias {
  std::string distributor;  // as the line group showed it; not normalised
  std::string line;         // the line identity key, exactly as computed
  periods::LineDecision decision;
  std::optional<std::vector<std::string>> reports;  // none: remembered
  std::vector<std::string> made_on;                 // reports on which a remembered decision was taken

  friend bool operator==(const TrackAlias&, const TrackAlias&) = default;
};

// The rule id: "rule-" followed by the first 16 hex digits of the BLAKE3 hash of
// "track_alias/v2\n{normalise_word(distributor)}\n{line}\n{reports joined by "," or "*"}".
// Distributor names that normalise alike share a remembered rule; report lists in another order
// give another id.
std::string track_alias_id(std::string_view distributor, std::string_view line,
                           std::optional<std::span<const std::string>> reports);

// The "target" value of a rule: "format" 2, the texts unchanged, "tracks" the decision's ids
// (an empty array for leave_out and ask), "reports" an array or null, "made_on" an array,
// "words" a copy. Never fails.
nlohmann::json build_track_alias(std::string_view distributor, std::string_view line,
                                 const periods::LineDecision& decision,
                                 std::optional<std::span<const std::string>> reports,
                                 std::span<const std::string> made_on, const nlohmann::json& words);

// A stored "target" value, or nothing when it is not a readable track alias: it must be an
// object with string "distributor" and "line"; "reports" absent or null (remembered) or an array
// of strings; "decision" exactly "tracks" (with "tracks" a non-empty array of strings),
// "leave_out" ("tracks" not looked at) or "ask" (which needs a report list); "made_on" absent,
// null or an array of strings. Other keys, "format" and "words" included, are not looked at.
std::optional<TrackAlias> read_track_alias(const nlohmann::json& value);

// The value as a list of texts when it is an array of strings only; nothing otherwise.
std::optional<std::vector<std::string>> read_string_list(const nlohmann::json& value);

}  // namespace tallyhand::lines
