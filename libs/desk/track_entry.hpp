// A track the label adds to the catalogue by hand: one a report names without an ISRC (or with
// one the catalogue lacks), added from the line group that names it and tied to that group in
// the same action, or typed on the catalogue page. The track row has the shape every track has:
// "identity" {"title", "artist"} and "codes" {"isrc", "upcs"}, with an empty "isrc" when the
// recording has none.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/decisions.hpp"
#include "lines/lines_error.hpp"
#include "periods/authored.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

struct NewTrack {
  std::string title;                  // as typed, not empty
  std::optional<std::string> artist;  // none or empty: no artist
  std::optional<std::string> isrc;    // as typed or as the lines carry it; none or empty: no code
};

struct AddTrackRequest {
  NewTrack track;
  std::vector<lines::GroupRef> groups;  // the open line groups to tie to the track; may be empty
  bool remember = false;                // the tie holds for the distributor's next reports
};

struct AddedTrack {
  std::string id;
  bool written = false;  // false when a live track of that id was there already and is kept as it is
  lines::DecideLinesResult tied;
};

// The id of a track: that of its ISRC (`track_id_of_isrc`) when it has one, else "t-" and the
// short hash of "track/v1/title", the normalised title and the normalised artist: adding the same
// recording twice names the same row.
std::string track_id_of(const NewTrack& track);

// Adds the track and ties the groups to it, all in one action "catalogue.add_track". The ISRC is
// put in the form report lines carry it (`normalise_code`). A live track of the same id is kept
// and only tied to. The UPCs of the track are those the groups' lines carry. The tie is checked
// as "lines.decide" checks it (a group that is not open, a remembered tie a group may not have);
// any refusal or failure writes nothing.
std::expected<AddedTrack, lines::LinesError> add_track(store::WorkspaceDb& db, const periods::Authoring& authoring,
                                                       const AddTrackRequest& request, const lines::ScopeLoader& scope);

}  // namespace tallyhand::desk
