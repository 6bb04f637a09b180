/*
 * Brings queries and actions to the operation layer, one at a time under the workspace lock. Each
 * entry routine makes its own check, if it has one, and then goes through run_and_record, which
 * wraps run_under_lock. A refusal by those first checks returns early and is not recorded, while a
 * failure from the run is. Approval separates the routes: a read passes none, the others wrap the
 * user's text as a HumanApproval.
 */
#include "desktop/shell/operations.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/shell/gate.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "reports/builtin_template.hpp"
#include "reports/template.hpp"
#include "store/commit.hpp"
#include "tools/run.hpp"
#include "workspace/open.hpp"

namespace tallyhand {
namespace {

class ToolOperations final : public Operations {
 public:
  std::optional<tools::OperationKind> kind(std::string_view name) const override { return tools::operation_kind(name); }
  std::expected<nlohmann::json, tools::ToolError> run(tools::ToolContext& context, std::string_view name,
                                                     nlohmann::json input,
                                                     std::optional<tools::HumanApproval> approval) override {
    return tools::run_tool(context, name, std::move(input), std::move(approval));
  }
};

// Steps shared by the three routines once their own checks are done: the workspace lock, the
// clock, the run and the operation's code. Records nothing; an exception propagates with the
// lock released (and so marked broken) on the way out.
std::expected<nlohmann::json, ErrorCode> run_under_lock(OperationEnvironment& env, std::string_view name,
                                                        nlohmann::json arguments,
                                                        std::optional<tools::HumanApproval> approval) {
  // Declared first, the guard is destroyed last, so the lock is held for the whole run and until
  // the answer has been moved out.
  auto guard = lock_core(env.core);
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  const store::DeviceIdentity identity = workspace::device_identity(*guard);
  // The clock is read once, after the lock is held, so time spent waiting for the lock does not
  // give the operation an old time.
  tools::ToolContext context{guard->database, guard->blobs, identity, built_in_templates(), unix_millis(env.clock())};
  auto answer = env.operations.run(context, name, std::move(arguments), std::move(approval));
  if (!answer) return std::unexpected(tools::tool_error_code(answer.error()));
  return std::move(*answer);
}

// run_under_lock with an exception turned into "internal", and the failure recorded after the
// lock is released.
std::expected<nlohmann::json, ErrorCode> run_and_record(OperationEnvironment& env, std::string_view name,
                                                        nlohmann::json arguments,
                                                        std::optional<tools::HumanApproval> approval) {
  // A default-made expected would be a success holding a null JSON value, so the outcome starts as
  // a failure.
  std::expected<nlohmann::json, ErrorCode> outcome = std::unexpected(ErrorCode("internal"));
  try {
    outcome = run_under_lock(env, name, std::move(arguments), std::move(approval));
  } catch (...) {
    // Called inside the handler, where the exception is still the current one; the code becomes
    // "internal" only if this call returns.
    pass_unrecoverable(std::current_exception());
    outcome = std::unexpected(ErrorCode("internal"));
  }
  if (!outcome) record_error_code(outcome.error());
  return outcome;
}

}  // namespace

Operations& tool_operations() {
  // The object has no fields, so callers on several threads can share it without a lock.
  static ToolOperations operations;
  return operations;
}

tools::BuiltInTemplates built_in_templates() {
  // The reports library reads the built-in text once per process; this shares that one list.
  static const tools::BuiltInTemplates templates =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  return templates;
}

std::expected<nlohmann::json, ErrorCode> read_operation(OperationEnvironment env, std::string_view name,
                                                        nlohmann::json arguments) {
  // An unregistered name has no kind, so the comparison is false and the name goes on, without
  // approval, to be answered by the operation layer.
  if (env.operations.kind(name) == tools::OperationKind::write) return std::unexpected(ErrorCode("needs_approval"));
  return run_and_record(env, name, std::move(arguments), std::nullopt);
}

std::expected<nlohmann::json, ErrorCode> act_operation(OperationEnvironment env, std::string_view name,
                                                       nlohmann::json arguments, std::string user) {
  // The name is passed so that exports get through: at workspace level 5, "export.all" passes for
  // an owner while "rows.put" gets "update_required". The gate has released its lock when it
  // returns, so the run must look for the workspace again.
  if (auto allowed = check_may_act(env.core, name); !allowed) return std::unexpected(allowed.error());
  return run_and_record(env, name, std::move(arguments), tools::HumanApproval(std::move(user)));
}

std::expected<nlohmann::json, ErrorCode> run_workspace_operation(OperationEnvironment env, nlohmann::json arguments,
                                                                 std::string user) {
  // Neither the gate nor the kind is asked here, so a caller that must respect this computer's
  // role calls check_may_act beforehand.
  return run_and_record(env, "rows.put", std::move(arguments), tools::HumanApproval(std::move(user)));
}

std::expected<nlohmann::json, ErrorCode> run_approved_operation(OperationEnvironment env, std::string_view name,
                                                                nlohmann::json arguments, std::string user) {
  // Unlike read_operation, a write is not turned away here, because the approval travels with it.
  return run_and_record(env, name, std::move(arguments), tools::HumanApproval(std::move(user)));
}

}  // namespace tallyhand
