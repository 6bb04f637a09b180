#include "tools/settings.hpp"

namespace tallyhand::tools {

std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db) {
  auto level = periods::workspace_needs(db);
  if (!level) return std::unexpected(periods::PeriodsError::from_store(std::move(level.error())));
  return *level;
}

}  // namespace tallyhand::tools
