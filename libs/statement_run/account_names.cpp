/*
 * Finds a display name by reading one row and stepping from its group to the member "name",
 * falling back to the row id wherever that path breaks off, so that only a failed read reaches the
 * caller as an error.
 */
#include "statement_run/account_names.hpp"

#include "store/read.hpp"

namespace tallyhand::statement_run {

std::expected<std::string, store::StoreError> row_name(store::WorkspaceDb& db, std::string_view table,
                                                       std::string_view row_id, std::string_view group) {
  auto row = store::read_row(db, table, row_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value()) return std::string(row_id);
  const auto found = (*row)->groups.find(std::string(group));
  // The end test has to come first, because an end iterator has no value to examine.
  if (found == (*row)->groups.end() || !found->second.is_object()) return std::string(row_id);
  const auto name = found->second.find("name");
  if (name == found->second.end() || !name->is_string()) return std::string(row_id);
  return name->get<std::string>();
}

std::expected<std::string, store::StoreError> account_name(store::WorkspaceDb& db, std::string_view account) {
  return row_name(db, "account", account, "identity");
}

}  // namespace tallyhand::statement_run
