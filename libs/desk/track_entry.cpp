/*
 * Derives a track's id from its code, or from its title and artist, and gathers the row changes
 * for one commit. Adding looks the id up first, since that decides whether a track row is written
 * at all. The tie to the line groups is planned next, because the UPCs found in its lines go into
 * that row. Every error return before the end comes ahead of the single commit, which takes the
 * track and its ties together.
 */
#include "desk/track_entry.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "base/record_id.hpp"
#include "desk/catalogue.hpp"
#include "reports/normalise.hpp"
#include "store/read.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// A code that normalises to nothing counts as no code, so the id falls back to title and artist
// and unrelated tracks don't meet under one empty code.
std::optional<std::string> code_of(const std::optional<std::string>& isrc) {
  if (!isrc) return std::nullopt;
  std::string code = reports::normalise_code(*isrc);
  if (code.empty()) return std::nullopt;
  return code;
}

json artist_json(const std::optional<std::string>& artist) {
  if (!artist || artist->empty()) return nullptr;
  return *artist;
}

store::RowChange track_put(const std::string& id, const NewTrack& track, const std::optional<std::string>& isrc,
                           const std::set<std::string>& upcs) {
  store::Groups groups;
  groups.emplace("identity", json{{"title", track.title}, {"artist", artist_json(track.artist)}});
  groups.emplace("codes", json{{"isrc", isrc.value_or("")}, {"upcs", json(upcs)}});
  return store::RowChange::put("track", id, std::move(groups));
}

}  // namespace

std::string track_id_of(const NewTrack& track) {
  if (const auto isrc = code_of(track.isrc)) return track_id_of_isrc(*isrc);
  const std::string title = reports::normalise_word(track.title);
  // A missing and an empty artist give the same id, just as artist_json stores null for both.
  const std::string artist = reports::normalise_word(track.artist.value_or(""));
  return base::record_id("t-", base::canonical_text({"track/v1/title", title, artist}));
}

std::expected<AddedTrack, lines::LinesError> add_track(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                                       const AddTrackRequest& request, const lines::ScopeLoader& scope) {
  AddedTrack added;
  added.id = track_id_of(request.track);
  auto existing = store::read_row(db, "track", added.id);
  if (!existing) return std::unexpected(PeriodsError::from_store(std::move(existing.error())));
  // A deleted row counts as absent and is written again under the same id.
  added.written = !*existing || (*existing)->deleted;

  std::vector<store::RowChange> changes;
  std::set<std::string> upcs;
  if (!request.groups.empty()) {
    const lines::DecideLinesInput tie{request.groups, {added.id}, false, request.remember};
    auto plan = lines::plan_decision(db, tie, scope, std::span(&added.id, 1));
    if (!plan) return std::unexpected(std::move(plan.error()));
    for (const json& words : plan->words) {
      const auto upc = words.find("upc");
      if (upc != words.end() && upc->is_string() && !upc->get_ref<const std::string&>().empty()) upcs.insert(*upc);
    }
    changes = std::move(plan->changes);
    added.tied = std::move(plan->result);
  }
  // The track row goes in front of the ties that name it. When a live track is kept, the collected
  // UPCs are not used.
  if (added.written) changes.insert(changes.begin(), track_put(added.id, request.track, code_of(request.track.isrc), upcs));
  if (changes.empty()) return added;
  auto committed = periods::commit_authored(db, authoring, "catalogue.add_track", changes);
  if (!committed) return std::unexpected(std::move(committed.error()));
  return added;
}

}  // namespace tallyhand::desk
