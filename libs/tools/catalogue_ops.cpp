#include "tools/catalogue_ops.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "desk/track_entry.hpp"
#include "tools/input.hpp"
#include "tools/lines_ops.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

ReadResult<std::vector<std::string>> read_add_tracks_input(const json& value) {
  std::vector<std::string> isrcs;
  auto read = read_record("AddTracksInput", value,
                          {{"isrcs", Presence::required, into(isrcs, read_text_list, "isrcs")}});
  return finish(std::move(read), std::move(isrcs));
}

// "artist" and "isrc" may be null or left out; "groups" left out ties nothing.
ReadResult<desk::AddTrackRequest> read_add_track_input(const json& value) {
  desk::AddTrackRequest request;
  auto read = read_record("AddTrackInput", value,
                          {{"title", Presence::required, into(request.track.title, read_text, "title")},
                           {"artist", Presence::optional, into(request.track.artist, read_text, "artist")},
                           {"isrc", Presence::optional, into(request.track.isrc, read_text, "isrc")},
                           {"groups", Presence::optional, into(request.groups, read_groups, "groups")},
                           {"remember", Presence::optional, into(request.remember, read_bool, "remember")}});
  return finish(std::move(read), std::move(request));
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

periods::Authoring authoring_of(const ToolContext& context, const store::OpAuthor& author) {
  return periods::Authoring{context.identity, author, context.now_ms};
}

}  // namespace

Answer catalogue_view(ToolContext& context, const json&) {
  auto view = desk::catalogue_view(context.database, context.blobs);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer catalogue_add_tracks(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto isrcs = read_add_tracks_input(input);
  if (!isrcs) return std::unexpected(bad_input(std::move(isrcs.error())));
  const store::OpAuthor author = author_of(approval);
  auto added = desk::add_tracks(context.database, context.blobs, authoring_of(context, author), *isrcs);
  if (!added) return std::unexpected(ToolError::from_periods(std::move(added.error())));
  return json{{"added", *added}};
}

Answer catalogue_remove_track(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto id = read_id_input(input);
  if (!id) return std::unexpected(bad_input(std::move(id.error())));
  const store::OpAuthor author = author_of(approval);
  auto outcome = desk::remove_track(context.database, authoring_of(context, author), *id);
  if (!outcome) return std::unexpected(ToolError::from_periods(std::move(outcome.error())));
  if (!*outcome) return json{{"removed", true}};
  return json{{"removed", false}, {"problem", desk::name_of(**outcome)}};
}

Answer catalogue_add_track(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto request = read_add_track_input(input);
  if (!request) return std::unexpected(bad_input(std::move(request.error())));
  request->track.title = trimmed(request->track.title);
  if (request->track.title.empty()) return std::unexpected(ToolError::bad_input("a track needs a title"));
  if (request->track.artist) request->track.artist = trimmed(*request->track.artist);
  const store::OpAuthor author = author_of(approval);
  auto added = desk::add_track(context.database, authoring_of(context, author), *request, scope_of(context));
  if (!added) return std::unexpected(tool_error_of(std::move(added.error())));
  json answer = lines::to_json(added->tied);
  answer["track"] = added->id;
  answer["written"] = added->written;
  return answer;
}

}  // namespace tallyhand::tools
