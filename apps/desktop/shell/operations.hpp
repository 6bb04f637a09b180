// The operation commands `read` and `act`, and `run_workspace_operation`, the one routine through
// which the shell's own code writes replicated rows. All three hand an operation to the
// operation layer (tools/run.hpp) under the workspace lock, with the current time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/error_codes.hpp"
#include "tools/context.hpp"
#include "tools/error.hpp"
#include "tools/registry.hpp"

namespace tallyhand {

// The operation layer as the shell reaches it: the registry's kinds and `run_tool`. An
// interface so that tests (and the development command) can wrap it, for instance to make one
// operation end by an exception.
class Operations {
 public:
  virtual ~Operations() = default;
  // The kind of a registered operation; nothing for a name outside the registry.
  virtual std::optional<tools::OperationKind> kind(std::string_view name) const = 0;
  virtual std::expected<nlohmann::json, tools::ToolError> run(tools::ToolContext& context, std::string_view name,
                                                             nlohmann::json input,
                                                             std::optional<tools::HumanApproval> approval) = 0;
};

// The operation layer itself (tools::operation_kind and tools::run_tool).
Operations& tool_operations();

// What the three routines need besides their arguments.
struct OperationEnvironment {
  Core& core;
  Operations& operations;
  Clock clock;
};

// The built-in distributor report templates, made once per process on first use (concurrent
// first callers wait for the one that makes them) and shared by every call.
tools::BuiltInTemplates built_in_templates();

// The query `name` with `arguments`, never approved. A write operation is refused with
// "needs_approval" before any lock is taken, whether a workspace is open or not, and is not
// recorded. Then, under the workspace lock: "no_workspace" when none is open, else the
// operation's answer or its code. Both codes are recorded, and so is "internal" for an
// exception inside the run (which leaves the workspace lock broken).
std::expected<nlohmann::json, ErrorCode> read_operation(OperationEnvironment env, std::string_view name,
                                                        nlohmann::json arguments);

// The action `name` with `arguments`, approved by `user` (any text, the empty one included).
// The action gate (check_may_act with the name) answers first, unrecorded; an exception inside
// the gate propagates to the caller. Then as read_operation: "no_workspace" (the workspace may
// have gone since the gate), the answer or the operation's code, and "internal", all recorded.
std::expected<nlohmann::json, ErrorCode> act_operation(OperationEnvironment env, std::string_view name,
                                                       nlohmann::json arguments, std::string user);

// Runs "rows.put" with `arguments`, approved by `user`, under the workspace lock: the answer, or
// "no_workspace", the operation's code or "internal" (an exception anywhere inside, which leaves
// the workspace lock broken so that its next taker reopens the workspace). Every code is
// recorded.
std::expected<nlohmann::json, ErrorCode> run_workspace_operation(OperationEnvironment env, nlohmann::json arguments,
                                                                 std::string user);

// Runs the operation `name` with `arguments`, approved by `user`, under the workspace lock, for
// the shell's own steps after its checks (recording a statement's sending): the answer, or
// "no_workspace", the operation's code or "internal" (an exception inside, which leaves the
// workspace lock broken). Every code is recorded.
std::expected<nlohmann::json, ErrorCode> run_approved_operation(OperationEnvironment env, std::string_view name,
                                                                nlohmann::json arguments, std::string user);

}  // namespace tallyhand
