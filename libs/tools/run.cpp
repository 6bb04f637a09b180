#include "tools/run.hpp"

#include <nlohmann/json.hpp>

#include "tools/registry.hpp"

namespace tallyhand::tools {

std::expected<nlohmann::json, ToolError> run_read_tool(ToolContext&, std::string_view name, nlohmann::json) {
  return std::unexpected(ToolError::unknown_command(std::string(name)));
}

std::expected<nlohmann::json, ToolError> run_write_tool(ToolContext&, std::string_view name, nlohmann::json,
                                                        const HumanApproval&) {
  return std::unexpected(ToolError::unknown_command(std::string(name)));
}

bool is_dispatched(std::string_view) noexcept { return false; }

std::expected<nlohmann::json, ToolError> run_tool(ToolContext& context, std::string_view name, nlohmann::json input,
                                                  std::optional<HumanApproval> approval) {
  const ToolSpec* spec = find_tool(name);
  if (spec == nullptr) return std::unexpected(ToolError::unknown_command(std::string(name)));
  if (spec->kind == OperationKind::Read) return run_read_tool(context, name, std::move(input));
  if (!approval) return std::unexpected(ToolError::needs_approval());
  return run_write_tool(context, name, std::move(input), *approval);
}

}  // namespace tallyhand::tools
