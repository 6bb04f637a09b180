/*
 * Turns track rows and the label's line decisions into the lookup tables of `TrackIndex`.
 * `load_tracks` first collects the codes of all rows through `load_track_codes`, which reads row
 * by row and passes each to `read_track_codes`, and then calls `build`. Normalising happens in
 * `build` alone; the lookups compare the bytes they are given. The pointers they return lead into
 * the index's own tables, so they must not outlive it.
 */
#include "periods/track_index.hpp"

#include <nlohmann/json.hpp>

#include "reports/normalise.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

// A missing group, a group that is no object and a missing member all give null, so callers need
// one test before they check the type. The pointer leads into `groups`, which must stay alive and
// unchanged while it is used.
const json* member_of(const store::Groups& groups, std::string_view group, std::string_view key) {
  const auto found = groups.find(std::string(group));
  if (found == groups.end() || !found->second.is_object()) return nullptr;
  const auto member = found->second.find(key);
  return member == found->second.end() ? nullptr : &*member;
}

// Takes its texts by value and moves them in, so callers keep their own copies. The pair also
// serves as the key of UPC and title.
template <class Value>
void put(TextTable<TextPairKey, Value>& table, std::string first, std::string second, Value value) {
  table.insert_or_assign(LinePair{std::move(first), std::move(second)}, std::move(value));
}

}  // namespace

std::string_view name_of(LineDecision::Kind kind) {
  switch (kind) {
    case LineDecision::Kind::tracks: return "tracks";
    case LineDecision::Kind::leave_out: return "leave_out";
    case LineDecision::Kind::ask: return "ask";
  }
  // Reached only for a value outside the enum; such a kind is named like the one that decides
  // nothing.
  return "ask";
}

TrackCodes read_track_codes(std::string id, const store::Groups& groups) {
  TrackCodes codes;
  codes.id = std::move(id);
  if (const json* title = member_of(groups, "identity", "title"); title && title->is_string()) {
    codes.title = title->get<std::string>();
  }
  if (const json* isrc = member_of(groups, "codes", "isrc"); isrc && isrc->is_string()) {
    codes.isrc = isrc->get<std::string>();
  }
  if (const json* upcs = member_of(groups, "codes", "upcs"); upcs && upcs->is_array()) {
    for (const json& upc : *upcs) {
      if (upc.is_string()) codes.upcs.push_back(upc.get<std::string>());
    }
  }
  return codes;
}

const std::string* TrackIndex::track_by_isrc(std::string_view isrc) const { return by_isrc_.find(isrc); }

const std::string* TrackIndex::track_by_upc_title(std::string_view upc, std::string_view title) const {
  return by_upc_title_.find({upc, title});
}

const LineDecision* TrackIndex::decision_by_distributor_line(std::string_view distributor,
                                                             std::string_view key) const {
  return by_distributor_line_.find({distributor, key});
}

const LineDecision* TrackIndex::decision_by_report_line(std::string_view report, std::string_view key) const {
  return by_report_line_.find({report, key});
}

TrackIndex TrackIndex::build(std::span<const TrackCodes> tracks, const AliasDecisions& aliases) {
  TrackIndex index;
  // Room for one entry per track. Tracks with several UPCs can exceed that, and the table then
  // grows by itself.
  index.by_isrc_.reserve(tracks.size());
  index.by_upc_title_.reserve(tracks.size());
  for (const TrackCodes& track : tracks) {
    if (track.isrc) {
      std::string key = reports::normalise_code(*track.isrc);
      // Without this test all tracks whose ISRC normalises to nothing would share the empty key,
      // and a lookup of it would find the last of them.
      if (!key.empty()) index.by_isrc_.insert_or_assign(std::move(key), track.id);
    }
    // The title is needed only for the UPC keys, so it is normalised once per track, and not at
    // all for a track without UPCs.
    if (track.upcs.empty()) continue;
    const std::string title = reports::normalise_word(track.title);
    for (const std::string& upc : track.upcs) put(index.by_upc_title_, reports::normalise_code(upc), title, track.id);
  }
  for (const AliasDecision& alias : aliases.decisions) {
    if (!alias.stands) continue;
    if (!alias.reports) {
      put(index.by_distributor_line_, reports::normalise_word(alias.distributor), alias.line, alias.decision);
      continue;
    }
    for (const std::string& report : *alias.reports) {
      if (aliases.ask_again.contains(LinePair{report, alias.line})) continue;
      put(index.by_report_line_, report, alias.line, alias.decision);
    }
  }
  // Runs after the decisions and covers every disputed pair, including those whose decisions do
  // not stand and entered nothing above. Such a pair is thus found with `ask` and is not simply
  // absent.
  for (const auto& [report, line] : aliases.ask_again) put(index.by_report_line_, report, line, LineDecision::ask());
  return index;
}

std::expected<std::vector<TrackCodes>, store::StoreError> load_track_codes(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "track");
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<TrackCodes> tracks;
  tracks.reserve(ids->size());
  for (std::string& id : *ids) {
    auto row = store::read_row(db, "track", id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) continue;
    // The id is moved only here, after `read_row` has used it.
    tracks.push_back(read_track_codes(std::move(id), (*row)->groups));
  }
  return tracks;
}

std::expected<TrackIndex, store::StoreError> load_tracks(store::WorkspaceDb& db, const AliasDecisions& aliases) {
  auto tracks = load_track_codes(db);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  return TrackIndex::build(*tracks, aliases);
}

}  // namespace tallyhand::periods
