// Device-local notes: a key/value store of texts in local_note for the settings and memories of
// this computer alone (its role in the workspace, whether native notifications or automatic
// update checks are on, which notifications were already posted, ...). Notes are never
// replicated and never go into backups. Keys are chosen by the callers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// The note's value; nothing when the key has no note (an empty value is a note like any other).
std::expected<std::optional<std::string>, StoreError> get_note(WorkspaceDb& db, std::string_view key);

// Writes the note, replacing any earlier value of the key. Runs in the caller's transaction when
// it holds one.
std::expected<void, StoreError> set_note(WorkspaceDb& db, std::string_view key, std::string_view value);

// Removes the key's note; a key without one counts as done.
std::expected<void, StoreError> remove_note(WorkspaceDb& db, std::string_view key);

}  // namespace tallyhand::store
