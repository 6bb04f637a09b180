/*
 * Gives the lines of a report one match each, then derives two results from the matches: the
 * royalty run lines and the recordings whose ISRC the catalogue lacks. `match_report_lines` asks
 * the catalogue first and turns to a remembered decision only for a line still open. The two
 * derivations read line and match at the same index, so they rest on both lists having equal
 * length.
 */
#include "lines/matching.hpp"

#include <map>
#include <stdexcept>

#include <fmt/core.h>

#include "reports/line_keys.hpp"
#include "reports/line_text.hpp"
#include "reports/normalise.hpp"

namespace tallyhand::lines {
namespace {

using periods::LineDecision;
using reports::Line;

// How many lines apart the steps of prefetching an ISRC lookup are.
constexpr std::size_t kLookAhead = 8;

// The ISRC lookups of the lines a little further on read memory that is likely not in the
// cache when the catalogue is large: ask for it in steps, so that it is there when their turn
// comes.
void prefetch_ahead(std::span<const Line> lines, std::size_t i, const periods::TrackIndex& index) {
  const auto isrc_at = [&](std::size_t distance) -> std::optional<std::string_view> {
    if (i + distance >= lines.size()) return std::nullopt;
    return reports::text_of(lines[i + distance].isrc);
  };
  if (const auto isrc = isrc_at(3 * kLookAhead)) index.prefetch_isrc(*isrc);
  if (const auto isrc = isrc_at(2 * kLookAhead)) index.prefetch_isrc_entry(*isrc);
  if (const auto isrc = isrc_at(kLookAhead)) index.prefetch_isrc_track(*isrc);
}

std::optional<LineMatch> catalogue_match(const Line& line, const periods::TrackIndex& index) {
  // An ISRC the catalogue does not know settles nothing: the line is still tried by UPC and title.
  if (const auto isrc = reports::text_of(line.isrc)) {
    if (const std::string* track = index.track_by_isrc(*isrc)) return LineMatch::one_track(*track, LineMatch::Via::isrc);
  }
  const auto upc = reports::text_of(line.upc);
  const auto title = reports::text_of(line.track_title);
  if (upc && title) {
    if (const std::string* track = index.track_by_upc_title(*upc, reports::normalise_word(*title))) {
      return LineMatch::one_track(*track, LineMatch::Via::upc_title);
    }
  }
  return std::nullopt;
}

// The report's own decision hides the distributor's even when it turns out not to apply: "ask" for
// this report over "leave_out" for the distributor keeps the line unmatched. `distributor` must
// already be normalised.
const LineDecision* decision_for(std::string_view key, std::optional<std::string_view> report_id,
                                 std::string_view distributor, const periods::TrackIndex& index) {
  if (report_id) {
    if (const LineDecision* decision = index.decision_by_report_line(*report_id, key)) return decision;
  }
  return index.decision_by_distributor_line(distributor, key);
}

// An empty result means the decision does not apply and the caller keeps its unmatched outcome.
// Tracks {A, B} give both for an album line but nothing for an ordinary one; {A} alone applies to
// either.
std::optional<LineMatch> decided_match(const LineDecision& decision, bool album) {
  switch (decision.kind) {
    case LineDecision::Kind::tracks:
      if (decision.tracks.size() == 1) return LineMatch::one_track(decision.tracks.front(), LineMatch::Via::decision);
      if (decision.tracks.size() >= 2 && album) return LineMatch::several_tracks(decision.tracks);
      return std::nullopt;
    case LineDecision::Kind::leave_out: return LineMatch::of(LineMatch::Kind::left_out);
    case LineDecision::Kind::ask: return std::nullopt;
  }
  return std::nullopt;
}

royalty::RunMatch run_match_of(const LineMatch& match) {
  switch (match.kind) {
    case LineMatch::Kind::track:
      return match.via == LineMatch::Via::decision ? royalty::RunMatch::single_marked() : royalty::RunMatch::single();
    case LineMatch::Kind::tracks: return royalty::RunMatch::several(match.tracks);
    case LineMatch::Kind::left_out: return royalty::RunMatch::left_out();
    case LineMatch::Kind::unmatched_album:
    case LineMatch::Kind::unmatched: return royalty::RunMatch::single();
  }
  return royalty::RunMatch::single();
}

template <class Field>
std::optional<std::string> owned_text(const Field& field) {
  const auto text = reports::text_of(field);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

// The size check reads the member, because the parameter `matches` has already been moved from by
// then.
MatchedLines::MatchedLines(std::span<const Line> lines, std::vector<LineMatch> matches)
    : lines_(lines), matches_(std::move(matches)) {
  // Matches are made one per line; a difference is a fault of this file, never a report's.
  if (lines_.size() != matches_.size()) {
    throw std::logic_error(fmt::format("{} report lines were given {} matches", lines_.size(), matches_.size()));
  }
}

MatchedLines match_report_lines(std::optional<std::string_view> report_id, std::string_view distributor,
                                std::span<const Line> lines, const periods::TrackIndex& index) {
  const bool has_decisions = index.has_decisions();
  // Normalised once for the whole report; without decisions it stays empty and no lookup reads it.
  const std::string normalised_distributor = has_decisions ? reports::normalise_word(distributor) : std::string();
  std::vector<LineMatch> matches;
  matches.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    prefetch_ahead(lines, i, index);
    const bool album = reports::is_album_line(line);
    if (!album) {
      if (auto found = catalogue_match(line, index)) {
        matches.push_back(std::move(*found));
        continue;
      }
    }
    // The fallback when no decision applies. Whichever path a line takes through this loop,
    // exactly one match is pushed, which the constructor of `MatchedLines` insists on.
    const LineMatch unmatched = LineMatch::of(album ? LineMatch::Kind::unmatched_album : LineMatch::Kind::unmatched);
    if (!has_decisions) {
      matches.push_back(unmatched);
      continue;
    }
    const std::string key = reports::line_identity_key(line);
    const LineDecision* decision = decision_for(key, report_id, normalised_distributor, index);
    std::optional<LineMatch> decided = decision ? decided_match(*decision, album) : std::nullopt;
    matches.push_back(decided ? std::move(*decided) : unmatched);
  }
  return MatchedLines(lines, std::move(matches));
}

std::vector<royalty::RunLine> run_lines_of_report(std::string_view source, bool supplementary,
                                                  const MatchedLines& matched) {
  std::vector<royalty::RunLine> run_lines;
  if (supplementary) return run_lines;
  run_lines.reserve(matched.size());
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const Line& line = matched.lines()[i];
    if (line.kind == reports::LineKind::fee) continue;
    const LineMatch& match = matched.matches()[i];
    royalty::RunLine run;
    run.report = std::string(source);
    run.currency = std::string(std::string_view(line.currency));
    // The tracks of a several-track match travel in `run.match` instead.
    if (match.kind == LineMatch::Kind::track) run.track = match.track;
    run.match = run_match_of(match);
    run.sale_month = line.sale_month;
    run.quantity = line.quantity;
    run.net = line.net;
    run.row_no = line.row_no;
    run.territory = line.territory;
    run.channel = line.channel;
    run.usage = line.usage;
    run_lines.push_back(std::move(run));
  }
  return run_lines;
}

std::vector<MissingRecording> isrcs_not_in_catalogue(const MatchedLines& matched) {
  std::map<std::string, MissingRecording, std::less<>> by_isrc;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    // A line whose ISRC is unknown but which matched by UPC and title, or by a decision, is
    // therefore not reported as missing.
    if (matched.matches()[i].kind != LineMatch::Kind::unmatched) continue;
    const Line& line = matched.lines()[i];
    const auto isrc = reports::text_of(line.isrc);
    if (!isrc) continue;
    auto found = by_isrc.find(*isrc);
    if (found == by_isrc.end()) {
      // Title and artist are fixed here: if the first line lacks them, later lines with the same
      // ISRC do not fill them in.
      MissingRecording first{std::string(*isrc), owned_text(line.track_title), owned_text(line.track_artist), {}, {}};
      // Passing `first.isrc` beside the moved `first` works because the map's pair copies its key
      // before it moves the value.
      found = by_isrc.emplace(first.isrc, std::move(first)).first;
    }
    if (const auto upc = reports::text_of(line.upc)) found->second.upcs.emplace(*upc);
    if (const auto release = reports::text_of(line.release_title)) found->second.release_titles.emplace(*release);
  }
  std::vector<MissingRecording> recordings;
  recordings.reserve(by_isrc.size());
  for (auto& [isrc, recording] : by_isrc) recordings.push_back(std::move(recording));
  return recordings;
}

}  // namespace tallyhand::lines
