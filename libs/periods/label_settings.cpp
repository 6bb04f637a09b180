#include "periods/label_settings.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "periods/account_names.hpp"
#include "periods/settings.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

constexpr std::string_view kNeedsPrefix = "workspace.needs.";
constexpr std::string_view kDefaultCountry = "FR";

// The value of a setting, or JSON null when it is not set.
std::expected<json, store::StoreError> setting_value(store::WorkspaceDb& db, std::string_view key) {
  auto value = read_setting(db, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->has_value() ? std::move(**value) : json(nullptr);
}

std::vector<std::string> string_elements(const json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const json& element : value) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace

std::optional<std::uint32_t> workspace_needs_level(std::string_view row_id) noexcept {
  if (!row_id.starts_with(kNeedsPrefix)) return std::nullopt;
  return read_unsigned_number(row_id.substr(kNeedsPrefix.size()));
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
      "setting", std::string(kNeedsPrefix) + std::to_string(level), setting_groups(json(std::string(feature)))));
}

std::expected<LabelIdentity, store::StoreError> label_identity(store::WorkspaceDb& db) {
  auto name = setting_value(db, "label.name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto address = setting_value(db, "label.address");
  if (!address) return std::unexpected(std::move(address.error()));
  LabelIdentity identity;
  if (name->is_string()) identity.name = name->get<std::string>();
  identity.lines = string_elements(*address);
  return identity;
}

std::expected<std::string, store::StoreError> label_country(store::WorkspaceDb& db) {
  auto value = setting_value(db, "label.country");
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_string()) {
    std::string country = trimmed_upper_case(value->get_ref<const std::string&>());
    if (country.size() == 2) return country;
  }
  return std::string(kDefaultCountry);
}

std::string trimmed_upper_case(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::int32_t start = 0;
  std::int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  while (end > start) {
    const std::int32_t before = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(before))) break;
    end = before;
  }
  icu::UnicodeString trimmed(unicode, start, end - start);
  trimmed.toUpper(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

}  // namespace tallyhand::periods
