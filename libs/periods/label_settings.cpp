#include "periods/label_settings.hpp"

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "periods/settings.hpp"

namespace tallyhand::periods {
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

std::expected<std::uint32_t, store::StoreError> workspace_needs(store::WorkspaceDb& db) {
  // Deleted rows count too, so this lists ws_row itself rather than the live row ids.
  auto statement = db.prepare("SELECT row_id FROM ws_row WHERE tbl = ?1 ORDER BY row_id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind_text(1, "setting");
  std::uint32_t highest = kBaseLevel;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    if (const auto level = workspace_needs_level(statement->column_text(0)); level && *level > highest) {
      highest = *level;
    }
  }
  return highest;
}

std::expected<std::optional<store::RowChange>, store::StoreError> require_workspace_feature(
    store::WorkspaceDb& db, std::uint32_t level, std::string_view feature) {
  auto current = workspace_needs(db);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current >= level) return std::optional<store::RowChange>();
  return std::optional<store::RowChange>(store::RowChange::put(
      "setting", std::string(kNeedsPrefix) + std::to_string(level), setting_groups(nlohmann::json(std::string(feature)))));
}

}  // namespace tallyhand::periods
