#include "periods/account_names.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/read.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

// The member `key` of an object when it is a JSON string.
std::optional<std::string> text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Signed pairs first, by signing text then reference; unsigned ones after, by reference.
bool signed_first(const ContractReference& a, const ContractReference& b) {
  if (a.signed_on.has_value() != b.signed_on.has_value()) return a.signed_on.has_value();
  if (a.signed_on && *a.signed_on != *b.signed_on) return *a.signed_on < *b.signed_on;
  return a.reference < b.reference;
}

std::string join_distinct_references(std::vector<ContractReference> pairs) {
  std::ranges::stable_sort(pairs, signed_first);
  std::vector<std::string> kept;
  for (ContractReference& pair : pairs) {
    if (pair.reference.empty() || std::ranges::find(kept, pair.reference) != kept.end()) continue;
    kept.push_back(std::move(pair.reference));
  }
  std::string line;
  for (const std::string& reference : kept) {
    if (!line.empty()) line += " \u00B7 ";
    line += reference;
  }
  return line;
}

}  // namespace

std::expected<json, store::StoreError> load_group(store::WorkspaceDb& db, std::string_view table,
                                                  std::string_view row_id, std::string_view group) {
  auto row = store::read_row(db, table, row_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return json(nullptr);
  const auto found = (*row)->groups.find(std::string(group));
  if (found == (*row)->groups.end()) return json(nullptr);
  return found->second;
}

std::expected<json, store::StoreError> load_identity(store::WorkspaceDb& db, std::string_view table,
                                                     std::string_view row_id) {
  return load_group(db, table, row_id, "identity");
}

std::expected<std::string, store::StoreError> row_name(store::WorkspaceDb& db, std::string_view table,
                                                       std::string_view row_id, std::string_view group) {
  auto found = load_group(db, table, row_id, group);
  if (!found) return std::unexpected(std::move(found.error()));
  return text_member(*found, "name").value_or(std::string(row_id));
}

std::expected<std::string, store::StoreError> account_name(store::WorkspaceDb& db, std::string_view account) {
  return row_name(db, "account", account, "identity");
}

std::expected<ContractReference, store::StoreError> deal_contract_reference(store::WorkspaceDb& db,
                                                                            const terms::Deal& deal) {
  auto identity = load_identity(db, "deal", deal.id);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (identity->is_null()) {
    auto account = load_identity(db, "account", deal.account);
    if (!account) return std::unexpected(std::move(account.error()));
    return ContractReference{text_member(*account, "contract_reference").value_or(""),
                             text_member(*account, "signed")};
  }
  return ContractReference{text_member(*identity, "reference").value_or(""), text_member(*identity, "signed")};
}

std::expected<std::string, store::StoreError> account_contract_references(store::WorkspaceDb& db,
                                                                          std::string_view account,
                                                                          std::span<const terms::Deal> deals) {
  std::vector<ContractReference> pairs;
  for (const terms::Deal& deal : deals) {
    if (deal.account != account) continue;
    auto pair = deal_contract_reference(db, deal);
    if (!pair) return std::unexpected(std::move(pair.error()));
    pairs.push_back(std::move(*pair));
  }
  std::string line = join_distinct_references(std::move(pairs));
  if (!line.empty()) return line;
  auto identity = load_identity(db, "account", account);
  if (!identity) return std::unexpected(std::move(identity.error()));
  return text_member(*identity, "contract_reference").value_or("");
}

std::expected<std::map<std::string, std::string>, store::StoreError> identity_field_map(store::WorkspaceDb& db,
                                                                                       std::string_view table,
                                                                                       std::string_view field) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::map<std::string, std::string> texts;
  for (std::string& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) continue;
    const auto group = (*row)->groups.find("identity");
    if (group == (*row)->groups.end()) continue;
    if (auto text = text_member(group->second, field)) texts.emplace(std::move(id), std::move(*text));
  }
  return texts;
}

std::optional<std::uint32_t> read_unsigned_number(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> trailing_number(std::string_view text) noexcept {
  const auto hyphen = text.rfind('-');
  return read_unsigned_number(hyphen == std::string_view::npos ? text : text.substr(hyphen + 1));
}

}  // namespace tallyhand::periods
