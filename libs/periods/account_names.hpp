// What statements, checks and views call accounts and deals: the texts the label typed into the
// rows' "identity" groups, read over the replicated rows.
//
//   account   "name", "contract_reference", "signed"
//   deal      "reference", "signed"
//   payee     "legal_name"
//
// A field is read only when it is a JSON string. Missing rows, missing groups and fields of
// other types never fail: they give null, the empty text or the id itself, as each reader says.
// Store failures are returned unchanged and stop the reader.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::periods {

// A copy of the row's "identity" group, whatever its JSON type; null when the row does not
// exist or has no such group. A row marked deleted still gives its identity.
std::expected<nlohmann::json, store::StoreError> load_identity(store::WorkspaceDb& db, std::string_view table,
                                                               std::string_view row_id);

// The account's "name" when it is a JSON string (even ""), else the account id.
std::expected<std::string, store::StoreError> account_name(store::WorkspaceDb& db, std::string_view account);

// The reference of a deal's contract and, when known, the text of its signing.
struct ContractReference {
  std::string reference;  // may be empty
  std::optional<std::string> signed_on;

  friend bool operator==(const ContractReference&, const ContractReference&) = default;
};

// The deal row's "reference" and "signed". When the deal row has no identity group (or no row),
// the account's "contract_reference" and "signed" stand in; a deal identity without "reference"
// gives the empty reference and does not fall back.
std::expected<ContractReference, store::StoreError> deal_contract_reference(store::WorkspaceDb& db,
                                                                            const terms::Deal& deal);

}  // namespace tallyhand::periods
