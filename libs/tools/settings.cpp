#include "tools/settings.hpp"

#include "tools/input.hpp"

namespace tallyhand::tools {

std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db) {
  auto level = periods::workspace_needs(db);
  if (!level) return std::unexpected(periods::PeriodsError::from_store(std::move(level.error())));
  return *level;
}


std::expected<std::string, ToolError> operation_currency(store::WorkspaceDb& db, const std::optional<std::string>& given) {
  auto label = label_currency(db);
  if (!label) return std::unexpected(ToolError::from_periods(std::move(label.error())));
  if (!given) return std::move(*label);
  auto checked = check_input_currency(*given);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (*checked != *label) return std::unexpected(ToolError::settings(periods::SettingsRefusal::currency_changed));
  return std::move(*checked);
}

}  // namespace tallyhand::tools
