#include "tools/settings.hpp"

#include <nlohmann/json.hpp>

#include "periods/settings.hpp"
#include "terms/values.hpp"

namespace tallyhand::tools {

std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db) {
  auto level = periods::workspace_needs(db);
  if (!level) return std::unexpected(periods::PeriodsError::from_store(std::move(level.error())));
  return *level;
}

std::expected<std::string, periods::PeriodsError> label_currency(store::WorkspaceDb& db) {
  auto setting = periods::read_setting(db, "label.currency");
  if (!setting) return std::unexpected(periods::PeriodsError::from_store(std::move(setting.error())));
  if (!*setting || !(*setting)->is_string()) return std::string("EUR");
  const std::string& text = (*setting)->get_ref<const std::string&>();
  if (!terms::currency_code_from_str(text)) {
    return std::unexpected(periods::PeriodsError::unreadable_row("label.currency", "setting"));
  }
  return text;
}

}  // namespace tallyhand::tools
