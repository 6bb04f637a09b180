#include "periods/account_names.hpp"

#include <nlohmann/json.hpp>

#include "store/read.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

// The member `key` of `object` when `object` is an object and the member a JSON string.
const std::string* text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

}  // namespace

std::expected<json, store::StoreError> load_identity(store::WorkspaceDb& db, std::string_view table,
                                                     std::string_view row_id) {
  auto row = store::read_row(db, table, row_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return json(nullptr);
  const auto identity = (*row)->groups.find("identity");
  if (identity == (*row)->groups.end()) return json(nullptr);
  return identity->second;
}

std::expected<std::string, store::StoreError> account_name(store::WorkspaceDb& db, std::string_view account) {
  auto identity = load_identity(db, "account", account);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (const std::string* name = text_member(*identity, "name")) return *name;
  return std::string(account);
}

std::expected<ContractReference, store::StoreError> deal_contract_reference(store::WorkspaceDb& db,
                                                                            const terms::Deal& deal) {
  auto identity = load_identity(db, "deal", deal.id);
  if (!identity) return std::unexpected(std::move(identity.error()));
  std::string_view reference_key = "reference";
  if (identity->is_null()) {
    identity = load_identity(db, "account", deal.account);
    if (!identity) return std::unexpected(std::move(identity.error()));
    reference_key = "contract_reference";
  }
  ContractReference out;
  if (const std::string* reference = text_member(*identity, reference_key)) out.reference = *reference;
  if (const std::string* signed_on = text_member(*identity, "signed")) out.signed_on = *signed_on;
  return out;
}

}  // namespace tallyhand::periods
