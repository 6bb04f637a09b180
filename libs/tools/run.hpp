// `run_tool`: the one entry point through which the page and the desktop commands read and
// change the workspace by operation name.
//
// In this order it
// 1. looks the name up in the registry (tools/registry.hpp): none matches, unknown_command;
// 2. hands a read to `run_read_tool` (an approval given with a read is dropped unread);
// 3. refuses a write without an approval: needs_approval;
// 4. for every write but "export.all" and "export.audit_pack", reads the level the workspace
//    requires (`workspace_needs`): 5 or more is update_required, a failure of that read is its
//    own error;
// 5. hands the write to `run_write_tool`.
// An allocation that fails anywhere in the operation (std::bad_alloc, the typesetter's running
// out of memory included) and a thread that cannot be started (std::system_error of EAGAIN or
// ENOMEM) end it with out_of_memory: its transaction, if one was open, rolls back on the way out,
// so nothing is written.
// The dispatchers read the operation's input record, call the owning service and answer one
// JSON value; every answer object has its keys in ascending byte order. Nothing here takes a
// lock: the caller holds the workspace mutex for the whole call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/context.hpp"
#include "tools/error.hpp"

namespace tallyhand::tools {

// Runs the operation `name` with `input` (consumed on every path).
std::expected<nlohmann::json, ToolError> run_tool(ToolContext& context, std::string_view name, nlohmann::json input,
                                                  std::optional<HumanApproval> approval);

// `run_tool` answering the answer's compact JSON text: the bytes of its value's `dump` (invalid
// UTF-8 replaced). An operation that can write its answer as it produces it (the preview, whose
// outcome lists a range of rows for each run of lines) makes no JSON value of it.
std::expected<std::string, ToolError> run_tool_text(ToolContext& context, std::string_view name, nlohmann::json input,
                                                    std::optional<HumanApproval> approval);

// The read dispatcher. A name without a read branch is unknown_command.
std::expected<nlohmann::json, ToolError> run_read_tool(ToolContext& context, std::string_view name,
                                                       nlohmann::json input);

// The write dispatcher; the caller has made the approval and level checks. A name without a
// write branch is unknown_command.
std::expected<nlohmann::json, ToolError> run_write_tool(ToolContext& context, std::string_view name,
                                                        nlohmann::json input, const HumanApproval& approval);

// Whether the dispatcher of the operation's kind has a branch for `name`. Every registry name
// gets one as the subsystem that owns its work is built.
bool is_dispatched(std::string_view name) noexcept;

}  // namespace tallyhand::tools
