// The catalogue page: every track with what the imported reports say about it, the codes that
// report lines carry but no track matches, adding tracks for such codes and removing a track
// that no deal covers.
//
// Everything is recomputed from the workspace on each call. Tracks are never typed in here: a
// track is added only for an ISRC that unmatched report lines carry, and takes its title, artist
// and UPCs from those lines.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "terms/terms.hpp"

namespace tallyhand::desk {

// What lines in one currency other than the label's gave a track.
struct ForeignNet {
  base::Decimal converted_from;  // in that currency: lines of months the label entered a rate for
  base::Decimal converted;       // their worth in the label's currency, rounded to the cent
  base::Decimal unconverted;     // in that currency: lines of months without a rate, in no total
};

// The exact sums of what report lines give one track (never rounded while summing, but for the
// converted part of each other currency, rounded once so that the parts shown add up).
struct TrackFigures {
  base::Decimal quantity;
  base::Decimal net;                          // in the label's currency, converted parts included
  std::map<std::string, ForeignNet> foreign;  // by currency
};

// A code that unmatched report lines carry: the first such line's title and artist, the UPCs of
// all of them, and how many there are.
struct FoundCode {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::set<std::string> upcs;
  std::uint32_t rows = 0;
};

struct CatalogueFigures {
  std::map<std::string, TrackFigures> tracks;  // by track id
  std::map<std::string, FoundCode> found;      // by ISRC, exactly as in the lines
  std::uint64_t no_code = 0;                   // album lines that match nothing
};

// Matches every line of every report in force against the catalogue and the label's decisions,
// and sums them, through each report's line totals (lines/line_totals.hpp: kept at import, or
// folded from the lines of a report imported before), which stand for its lines exactly: a line of one track adds its quantity and net to that track; a line of several
// tracks is split between them as the engine splits it; a left-out line adds nothing; an
// unmatched album line counts under `no_code`; another unmatched line with an ISRC adds to that
// code's found entry (an unmatched line without ISRC counts nowhere). A sum that no longer fits
// the decimal fails with the report's unreadable-row error rather than give a wrong figure.
std::expected<CatalogueFigures, periods::PeriodsError> catalogue_figures(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs);

// Track id -> the account of a deal version whose scope lists the track (exact text), for the
// given track ids; where several list it, the last in the given order gives the account. Deals
// covering the whole catalogue name no track. Reads nothing.
std::map<std::string, std::string> tracks_under_contract(std::span<const terms::Deal> deals,
                                                         std::span<const std::string> track_ids);

// Whether the account row's "identity" holds "kind" exactly "points"; a missing row, group or
// kind, or any other value, is false.
std::expected<bool, store::StoreError> is_points_account(store::WorkspaceDb& db, std::string_view account);

// The latest version of every deal, less those whose account is a points account.
std::expected<std::vector<terms::Deal>, periods::PeriodsError> non_points_deal_versions(store::WorkspaceDb& db);

// The quantity for the page: rounded to 2 places (ties to even), without trailing zeros of the
// fraction: 12.5, 7, 0.12, 0.14, 0, -3.5.
std::string quantity_text(const base::Decimal& quantity);

// The catalogue view {"tracks": [...], "found": [...], "no_code": n}: one object per live track
// in row id order ("id", "title" and "artist" as stored or null, "isrc" or "", "account" and
// "contract" of a non-points deal listing it or null, "quantity" text, "receipts" in cents of the
// label's currency, "currency" the label's, "foreign" [{"currency", "convertedFrom", "converted",
// "unconverted"}] in cents of each amount's own currency, by currency), and
// one per found code in ISRC order ("isrc", "title", "artist", "rows").
std::expected<nlohmann::json, periods::PeriodsError> catalogue_view(store::WorkspaceDb& db,
                                                                    const store::BlobStore& blobs);

// The track id of an ISRC: "t-" followed by the first 16 hex digits of the BLAKE3 hash of
// "track/v1\n" and the ISRC exactly as in the report lines.
std::string track_id_of_isrc(std::string_view isrc);

// Adds one track for each distinct ISRC of the list that is a found code (exact bytes; others
// are skipped without a word), in one action "catalogue.add_tracks": "identity" {"title": the
// code's title or the ISRC, "artist": its artist or null} and "codes" {"isrc", "upcs" in
// ascending order}. Answers the number of tracks written; an ISRC listed twice is written and
// counted once. Nothing is committed when no ISRC was found. When the catalogue already holds a
// track of every ISRC listed, no report is read (none of them can be a found code).
std::expected<std::uint64_t, periods::PeriodsError> add_tracks(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                               const periods::Authoring& authoring,
                                                               std::span<const std::string> isrcs);

// Why a row was not removed.
enum class RemovalProblem : std::uint8_t { not_found, already_issued, under_contract };
// "not_found", "already_issued", "under_contract".
std::string_view name_of(RemovalProblem problem);

// Removes the track row (a delete in the action "track.remove"), unless no row of that id was
// ever written ("not_found"; a deleted row still counts as present) or the latest version of a
// deal, points accounts included, lists it ("under_contract"). Nothing means removed.
std::expected<std::optional<RemovalProblem>, periods::PeriodsError> remove_track(store::WorkspaceDb& db,
                                                                                 const periods::Authoring& authoring,
                                                                                 std::string_view track_id);

}  // namespace tallyhand::desk
