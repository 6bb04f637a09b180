// The names by which checks and corrections show accounts: what the label typed into the
// account row's "identity" group.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::statement_run {

// The "name" of the "account" row's "identity" group when it is a JSON string, even an empty
// one; the account id itself when the row, the group or a text "name" is missing. A row marked
// deleted still gives its name. Fails only with the store's failure.
std::expected<std::string, store::StoreError> account_name(store::WorkspaceDb& db, std::string_view account);

// The same rule for any table and identity group: the text member "name" of the group `group`
// of the row `row_id` of `table`, else `row_id`.
std::expected<std::string, store::StoreError> row_name(store::WorkspaceDb& db, std::string_view table,
                                                       std::string_view row_id, std::string_view group);

}  // namespace tallyhand::statement_run
