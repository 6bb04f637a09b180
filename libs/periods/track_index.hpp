// The track identity index: the catalogue's tracks and the label's remembered line decisions in
// one in-memory index, against which distributor report lines are matched.
//
// Four lookups, each by exact bytes:
//   by ISRC                       normalised ISRC -> track id
//   by UPC and title              (normalised UPC, normalised title) -> track id
//   by distributor and line key   (normalised distributor, line identity key) -> decision
//   by report and line key        (report id, line identity key) -> decision
// Codes are normalised with `normalise_code`, titles and distributor names with
// `normalise_word` (reports/normalise.hpp). The index is rebuilt on every call, never stored;
// it owns all its texts. Lookups are hashed in flat tables, so that their cost grows as little as
// possible with the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"
#include "periods/text_table.hpp"
#include "store/read.hpp"

namespace tallyhand::periods {

// The label's decision on the report lines of one line identity key: send them to tracks, leave
// them out of the accounts, or ask again.
struct LineDecision {
  enum class Kind : std::uint8_t { tracks, leave_out, ask };

  Kind kind = Kind::ask;
  std::vector<std::string> tracks;  // the track ids, for `tracks` only

  static LineDecision to_tracks(std::vector<std::string> tracks) { return {Kind::tracks, std::move(tracks)}; }
  static LineDecision leave_out() { return {Kind::leave_out, {}}; }
  static LineDecision ask() { return {Kind::ask, {}}; }

  friend bool operator==(const LineDecision&, const LineDecision&) = default;
};

// "tracks", "leave_out", "ask".
std::string_view name_of(LineDecision::Kind kind);

// A (report id or normalised distributor, line key) pair.
using LinePair = std::pair<std::string, std::string>;

// One alias decision as the track matcher hands it over.
struct AliasDecision {
  std::string distributor;  // as the label saw it; normalised here
  std::string line;         // the line identity key
  std::optional<std::vector<std::string>> reports;  // none: remembered for every report
  LineDecision decision;
  bool stands = false;  // false for a void or disputed rule: it enters nothing
};

// The alias decisions in the matcher's order, and the (report id, line key) pairs whose
// report-limited decisions disagree and are to be asked again.
struct AliasDecisions {
  std::vector<AliasDecision> decisions;
  std::set<LinePair> ask_again;
};

// The three cells of a track row the index reads.
struct TrackCodes {
  std::string id;
  std::string title;                // "identity"."title" when a string, else ""
  std::optional<std::string> isrc;  // "codes"."isrc" when a string
  std::vector<std::string> upcs;    // the string elements of "codes"."upcs", in order
};

// The codes of a track row from its groups; wrong JSON types read as the defaults above.
TrackCodes read_track_codes(std::string id, const store::Groups& groups);

class TrackIndex {
 public:
  // The track of a normalised ISRC; null when none.
  const std::string* track_by_isrc(std::string_view isrc) const;
  // The track of a normalised UPC with a normalised title; null when none.
  const std::string* track_by_upc_title(std::string_view upc, std::string_view title) const;
  // The remembered decision of a normalised distributor name and a line key; null when none.
  const LineDecision* decision_by_distributor_line(std::string_view distributor, std::string_view key) const;
  // The decision limited to a report for a line key; null when none.
  const LineDecision* decision_by_report_line(std::string_view report, std::string_view key) const;

  // Ask for the memory a later `track_by_isrc` of the ISRC reads, in three steps a few lookups
  // apart: its slot, then (once the slot has arrived) its entry, then the track id's text.
  void prefetch_isrc(std::string_view isrc) const noexcept { by_isrc_.prefetch(isrc); }
  void prefetch_isrc_entry(std::string_view isrc) const noexcept { by_isrc_.prefetch_entry(isrc); }
  void prefetch_isrc_track(std::string_view isrc) const noexcept { by_isrc_.prefetch_value(isrc); }

  // Whether either decision lookup holds anything: without decisions, matching never computes a
  // line's key.
  bool has_decisions() const noexcept { return !by_distributor_line_.empty() || !by_report_line_.empty(); }

  std::size_t isrc_count() const noexcept { return by_isrc_.size(); }
  std::size_t upc_title_count() const noexcept { return by_upc_title_.size(); }
  std::size_t distributor_line_count() const noexcept { return by_distributor_line_.size(); }
  std::size_t report_line_count() const noexcept { return by_report_line_.size(); }

  // Builds the index: tracks in the order given (a later entry overwrites an earlier one of the
  // same key), then the standing decisions in their order, then `ask` for every pair to be
  // asked again. An ISRC that normalises to nothing makes no entry; a UPC always makes one,
  // even when it or the title normalises to nothing.
  static TrackIndex build(std::span<const TrackCodes> tracks, const AliasDecisions& aliases);

 private:
  TextTable<TextKey, std::string> by_isrc_;
  TextTable<TextPairKey, std::string> by_upc_title_;
  TextTable<TextPairKey, LineDecision> by_distributor_line_;
  TextTable<TextPairKey, LineDecision> by_report_line_;
};

// The codes of every live track row, in ascending row id; a row the store no longer finds is
// skipped. The only failure is the store's.
std::expected<std::vector<TrackCodes>, store::StoreError> load_track_codes(store::WorkspaceDb& db);

// The index of the workspace's tracks (`load_track_codes`) with the given alias decisions.
// Reads only; the only failure is the store's, and no partial index is ever returned.
std::expected<TrackIndex, store::StoreError> load_tracks(store::WorkspaceDb& db, const AliasDecisions& aliases);

}  // namespace tallyhand::periods
