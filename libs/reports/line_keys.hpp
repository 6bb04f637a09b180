// The identity key of a report line: a short text that says what the line is about (a
// recording, a release, a title, or only its wording), the same from one report to the next.
//
// Lines are grouped by this key, the label's decisions on lines are remembered under it, and the
// matching of lines looks decisions up with it. A key computed in any other way no longer finds
// the decisions stored under the old one, so the layouts below are fixed to the byte:
//
//   isrc:{isrc}                                 the ISRC as the line holds it
//   upc:{upc}                                   the UPC as the line holds it
//   album:{title}|{artist}|{release}|{catno}    a release-level line without ISRC or UPC
//   title:{title}|{artist}|{upc}                a track line with a title or artist and a UPC
//   title:{title}|{artist}||{release}|{catno}   the same without a UPC
//   text:{type}|{store}|{release}|{rel. artist}|{catno}   a line with neither title nor artist
//
// Every part in braces except the ISRC and the UPC is put through `normalise_word`; an absent
// field counts as the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reports/lines.hpp"

namespace tallyhand::reports {

// The four kinds of key. A "upc:" key is of kind `album`.
enum class LineKeyKind : std::uint8_t { isrc, album, title, text };

// "isrc", "album", "title", "text".
std::string_view name_of(LineKeyKind kind);

// The line's identity key, by the first rule that applies: an ISRC gives "isrc:"; a line whose
// `product` is "release" gives "upc:" with a UPC, else "album:"; a line with no `product`, no
// `track_title` at all (not merely an empty one) and a UPC gives "upc:"; otherwise a normalised
// title or artist gives "title:" (with the UPC, or with the release and catalogue number), and a
// line with neither gives "text:". A line with nothing gives "text:||||". Pure; never fails.
std::string line_identity_key(const Line& line);

// The kind of a key by the text before its first ":": "isrc" is `isrc`, "upc" and "album" are
// `album`, "title" is `title`, anything else (a key without ":" included) is `text`. Exact,
// case-sensitive comparison; the value after the colon is not looked at.
LineKeyKind parse_line_key(std::string_view key);

// Whether the line's key is of kind `album` (an album line, the only kind that may go to
// several tracks at once), without building the key: a release-level line without ISRC, or a
// line with no `product`, no ISRC, no `track_title` and a UPC.
bool is_album_line(const Line& line);

}  // namespace tallyhand::reports
