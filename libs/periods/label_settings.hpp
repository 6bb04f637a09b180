// The label's identity on documents and the program level a workspace requires, read from and
// written to the rows of table "setting" (row id: the key; group "value": {"v": value}).
//
//   label.name            a JSON string, as stored (not trimmed); "" otherwise
//   label.address         a JSON array: its string elements in order, empty ones kept; no lines
//                         otherwise (a plain string is not split into lines)
//   label.country         a JSON string, trimmed and upper-cased, kept when exactly 2 bytes
//                         long; "FR" otherwise
//   workspace.needs.<N>   the workspace holds data that only a program of level N or above
//                         reads correctly; "v" names the feature (informative only)
//
// Bad or unexpected setting values never fail: they give the defaults above. The only failures
// are the store's, returned unchanged. Nothing here writes: a requirement is returned as a
// change that the caller commits with the data that needs it, in the same transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::periods {

// The level every workspace has without any requirement row.
inline constexpr std::uint32_t kBaseLevel = 1;
// The highest level this program understands; a workspace that requires more was written by a
// newer program, and this one refuses to change it.
inline constexpr std::uint32_t kSupportedLevel = 5;

// The level of a setting row id "workspace.needs." followed by an optional "+" and at least one
// decimal digit, nothing else, fitting 32 bits ("+3" and "03" are 3); nothing for any other id.
std::optional<std::uint32_t> workspace_needs_level(std::string_view row_id) noexcept;

// The highest level recorded by the "workspace.needs.<N>" rows of table "setting", rows marked
// deleted included (a requirement is never withdrawn); kBaseLevel when there is none. Ids that
// do not read as a level are ignored. One query.
std::expected<std::uint32_t, store::StoreError> workspace_needs(store::WorkspaceDb& db);

// Nothing when the workspace already records `level` or a higher one; otherwise the put of
// setting "workspace.needs.<level>" (level in decimal, no leading zeros) with the group
// "value" = {"v": feature}. Lower requirement rows are left as they are.
std::expected<std::optional<store::RowChange>, store::StoreError> require_workspace_feature(
    store::WorkspaceDb& db, std::uint32_t level, std::string_view feature);

// The label's name and address lines.
struct LabelIdentity {
  std::string name;
  std::vector<std::string> lines;

  friend bool operator==(const LabelIdentity&, const LabelIdentity&) = default;
};

// Reads "label.name", then "label.address".
std::expected<LabelIdentity, store::StoreError> label_identity(store::WorkspaceDb& db);

// "label.country" trimmed and upper-cased when that is exactly 2 bytes long, else "FR".
std::expected<std::string, store::StoreError> label_country(store::WorkspaceDb& db);

// `text` without the Unicode white space at both ends, with every character replaced by its
// full upper-case mapping (no language rules): " fr " gives "FR", "straße" gives "STRASSE".
// Malformed UTF-8 is kept as U+FFFD. How country settings are compared and shown.
std::string trimmed_upper_case(std::string_view text);

}  // namespace tallyhand::periods
