// Matching a report's lines to the catalogue's tracks and the label's remembered decisions, and
// what other parts of the program derive from the matches: the run lines of the royalty run and
// the recordings the catalogue lacks.
//
// Each line costs at most two catalogue lookups (by ISRC, then by UPC and title) and two
// decision lookups; the identity key is computed only for lines the catalogue did not match,
// and never when the index holds no decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "periods/track_index.hpp"
#include "reports/lines.hpp"
#include "royalty/inputs.hpp"

namespace tallyhand::lines {

// The outcome for one line.
struct LineMatch {
  enum class Kind : std::uint8_t {
    track,            // one track: `track`, found as `via` says
    tracks,           // several tracks of a decision (album lines only): `tracks`
    left_out,         // a decision leaves the line out
    unmatched_album,  // no match, and the line is an album line
    unmatched,        // no match, any other line
  };
  enum class Via : std::uint8_t { isrc, upc_title, decision };

  Kind kind = Kind::unmatched;
  Via via = Via::isrc;
  std::string track;
  std::vector<std::string> tracks;

  static LineMatch one_track(std::string track, Via via) { return {Kind::track, via, std::move(track), {}}; }
  static LineMatch several_tracks(std::vector<std::string> tracks) {
    return {Kind::tracks, Via::decision, {}, std::move(tracks)};
  }
  static LineMatch of(Kind kind) { return {kind, Via::isrc, {}, {}}; }

  friend bool operator==(const LineMatch&, const LineMatch&) = default;
};

// A report's lines with their matches, one match per line: the only way to hold matches, so the
// two lists can never differ in length. It refers to the lines it was made from, which must
// outlive it.
class MatchedLines {
 public:
  std::span<const reports::Line> lines() const noexcept { return lines_; }
  std::span<const LineMatch> matches() const noexcept { return matches_; }
  std::size_t size() const noexcept { return matches_.size(); }

 private:
  friend MatchedLines match_report_lines(std::optional<std::string_view> report_id, std::string_view distributor,
                                         std::span<const reports::Line> lines, const periods::TrackIndex& index);
  MatchedLines(std::span<const reports::Line> lines, std::vector<LineMatch> matches);

  std::span<const reports::Line> lines_;
  std::vector<LineMatch> matches_;
};

// Matches every line, in order. Album lines skip the catalogue; other lines are looked up by
// ISRC, then by UPC and `normalise_word` of the track title. Then, when the index holds
// decisions, the decision of the line's key: under (report id, key) when a report id is given
// (found there, it is used whatever it says), else under (normalised distributor, key). One
// track gives `track` by decision; several give `tracks` for an album line and do not apply to
// any other; leave_out gives `left_out`; ask and an empty list do not apply. Pure.
MatchedLines match_report_lines(std::optional<std::string_view> report_id, std::string_view distributor,
                                std::span<const reports::Line> lines, const periods::TrackIndex& index);

// The run lines of a report, one per line except fee lines, in line order; none at all for a
// supplementary report. `source` is copied into every run line as its report. Catalogue matches
// are `single` with their track, decision matches `single_marked`, several tracks `tracks`,
// left-out lines `left_out`, unmatched lines `single` without a track.
std::vector<royalty::RunLine> run_lines_of_report(std::string_view source, bool supplementary,
                                                  const MatchedLines& matched);

// A recording that unmatched lines name by an ISRC the catalogue does not hold.
struct MissingRecording {
  std::string isrc;
  std::optional<std::string> track_title;   // of the first such line
  std::optional<std::string> track_artist;  // of the first such line
  std::set<std::string> upcs;               // of every such line
  std::set<std::string> release_titles;     // of every such line

  friend bool operator==(const MissingRecording&, const MissingRecording&) = default;
};

// The recordings of the `unmatched` lines (album lines are not among them) that carry an ISRC,
// one per ISRC in ascending byte order.
std::vector<MissingRecording> isrcs_not_in_catalogue(const MatchedLines& matched);

}  // namespace tallyhand::lines
