// What statements, checks and views call accounts, deals, tracks, payees and pots: the texts the
// label typed into the rows' "identity" groups, read over the replicated rows.
//
//   account   "name", "contract_reference", "signed"
//   deal      "reference", "signed"
//   track     "title"          payee   "legal_name"          pot   "name"
//
// A field is read only when it is a JSON string. Missing rows, missing groups and fields of
// other types never fail: they give null, the empty text, the id itself or no entry, as each
// reader says. Store failures are returned unchanged and stop the reader.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "terms/terms.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::periods {

// A copy of the row's "identity" group, whatever its JSON type; null when the row does not
// exist or has no such group. A row marked deleted still gives its identity.
std::expected<nlohmann::json, store::StoreError> load_identity(store::WorkspaceDb& db, std::string_view table,
                                                               std::string_view row_id);

// The same for any group of the row.
std::expected<nlohmann::json, store::StoreError> load_group(store::WorkspaceDb& db, std::string_view table,
                                                            std::string_view row_id, std::string_view group);

// The text member "name" of the row's group `group` when it is a JSON string (even ""), else the
// row id: a missing row, group or name, or a name of another type, gives the id.
std::expected<std::string, store::StoreError> row_name(store::WorkspaceDb& db, std::string_view table,
                                                       std::string_view row_id, std::string_view group);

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

// The account's contract references as one line: the distinct non-empty references of the
// account's deals among `deals`, those with a signing text first (by that text, then by
// reference), then the others (by reference), joined by " · ". When no deal gives one, the
// account's own "contract_reference", else "".
std::expected<std::string, store::StoreError> account_contract_references(store::WorkspaceDb& db,
                                                                          std::string_view account,
                                                                          std::span<const terms::Deal> deals);

// Row id -> the identity field's text, for every live row of the table (in id order) whose
// "identity" object holds `field` as a JSON string.
std::expected<std::map<std::string, std::string>, store::StoreError> identity_field_map(store::WorkspaceDb& db,
                                                                                       std::string_view table,
                                                                                       std::string_view field);

// An optional "+" then at least one decimal digit and nothing else, at most 4294967295.
std::optional<std::uint32_t> read_unsigned_number(std::string_view text) noexcept;

// The number after the last "-" of `text` (the whole text when it has none), read with
// `read_unsigned_number`: "2025-06-007" gives 7, "12" gives 12, "a-" and "a-7b" give nothing.
std::optional<std::uint32_t> trailing_number(std::string_view text) noexcept;

}  // namespace tallyhand::periods
