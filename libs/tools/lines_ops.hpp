// The operations of the lines screen. Each reads its input record, calls one service of the
// lines with the workspace's reports and current period (loaded by the desk) and shapes the
// answer:
//
//   lines.view    (no input)                                   the lines view, unchanged
//   lines.decide  {"groups", "tracks"?, "leave_out"?, "remember"}  {"groups", "lines", "rules"}
//   lines.forget  {"id"}                                        {"forgotten": true}
//   lines.reopen  {"rule", "report"}                            {"reopened": true}
//
// A group is {"distributor", "key"} or the array [distributor, key]. "tracks" and "leave_out"
// may be left out but never given as null; exactly one of a non-empty "tracks" and "leave_out"
// true must be the decision, else bad_input "tracks, or leave_out, one of the two". The
// services' refusals are the "lines_" codes; their other failures `Periods`.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lines/decisions.hpp"
#include "lines/lines_error.hpp"
#include "tools/context.hpp"
#include "tools/input.hpp"
#include "tools/rows.hpp"

namespace tallyhand::tools {

// The shared pieces of the operations that decide line groups (here and on the catalogue): the
// list of groups as the input gives it, the error of a refusal or failure, and the scope of the
// workspace's reports and current period.
ReadResult<std::vector<lines::GroupRef>> read_groups(const nlohmann::json& value, std::string_view what);
ToolError tool_error_of(lines::LinesError error);
lines::ScopeLoader scope_of(ToolContext& context);

// Read.
Answer lines_view(ToolContext& context, const nlohmann::json& input);

// Writes.
Answer lines_decide(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer lines_forget(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);
Answer lines_reopen(ToolContext& context, const nlohmann::json& input, const HumanApproval& approval);

}  // namespace tallyhand::tools
