// The recorded conflicts of the replicated rows (ws_conflict), as the replay left them: for the
// conflict listing operation and for the parts of the program that show or count conflicts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// One recorded conflict. The winning and losing op ids are not part of the listing.
struct ConflictRow {
  std::string tbl;
  std::string row_id;
  std::string grp;   // the column group; empty for a whole-row conflict
  std::string kind;  // "concurrent_edit", "after_freeze" or "stale_freeze"
  std::optional<std::string> loser_value;  // absent when none was stored

  friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

// Every recorded conflict, ordered by table name, row id, group and the losing op's id (all
// bytewise), so the list is the same from one call to the next. A stored value of the wrong type
// fails the whole call with a Database error; no partial list is returned.
std::expected<std::vector<ConflictRow>, StoreError> list_conflicts(WorkspaceDb& db);

}  // namespace tallyhand::store
