#include "tools/catalogue_ops.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

ReadResult<std::vector<std::string>> read_add_tracks_input(const json& value) {
  std::vector<std::string> isrcs;
  auto read = read_record("AddTracksInput", value,
                          {{"isrcs", Presence::required, into(isrcs, read_text_list, "isrcs")}});
  return finish(std::move(read), std::move(isrcs));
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

}  // namespace tallyhand::tools
