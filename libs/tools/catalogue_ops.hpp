// The operations of the catalogue page. Each reads its input record, calls one service of the
// desk and shapes the answer:
//
//   catalogue.view          (no input)   {"tracks": [...], "found": [...], "no_code": n}
//   catalogue.add_tracks    {"isrcs"}    {"added": n}
//   catalogue.add_track     {"title", "artist"?, "isrc"?, "groups"?, "remember"?}
//                           {"track": id, "written": bool, "groups", "lines", "rules"}: a track
//                           added by hand and the line groups named tied to it, in one action
//   catalogue.remove_track  {"id"}       {"removed": true}, or {"removed": false, "problem": word}
//
// A declined removal ("not_found", "under_contract") is an answer, not a failure. Any failure
// of a service is `Periods` (a label-settings refusal inside it `Settings`); a tie that the line
// decisions refuse answers their "lines_" code, and a title that is empty once trimmed is
// bad_input.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// Read.
Answer catalogue_view(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer catalogue_add_tracks(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer catalogue_remove_track(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer catalogue_add_track(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
