// The statements archive: every issued or imported statement with its period, read only. The
// files themselves (a statement's PDF under a safe name) come from the exports' stored files.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The answer of "statements.archive": one object per issued or imported statement that has a
// period, {"account", "correction", "currency", "due" (cents), "id", "imported", "issued",
// "name", "number", "period" {"from", "to"}, "replacedBy", "replaces", "run", "version"}, by
// "number" descending (byte order), then "version" descending, then statement id.
std::expected<nlohmann::json, periods::PeriodsError> statements_archive_view(store::WorkspaceDb& db);

}  // namespace tallyhand::desk
