#include "tools/settings.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "periods/settings.hpp"
#include "terms/values.hpp"

namespace tallyhand::tools {
namespace {

constexpr std::string_view kNeedsPrefix = "workspace.needs.";

}  // namespace

std::optional<std::uint32_t> workspace_needs_level(std::string_view row_id) noexcept {
  if (!row_id.starts_with(kNeedsPrefix)) return std::nullopt;
  std::string_view digits = row_id.substr(kNeedsPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t level = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return level;
}

std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db) {
  auto statement = db.prepare("SELECT row_id FROM ws_row WHERE tbl = ?1 ORDER BY row_id");
  if (!statement) return std::unexpected(periods::PeriodsError::from_store(std::move(statement.error())));
  statement->bind_text(1, "setting");
  std::uint32_t highest = kBaseLevel;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
    if (!*row) break;
    if (const auto level = workspace_needs_level(statement->column_text(0)); level && *level > highest) {
      highest = *level;
    }
  }
  return highest;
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
