// The blobs that hold an issued correction's outcome, as its row names them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::periods {

// How the issued correction row's "correction" group names the blobs of the run's outcome (its
// canonical JSON text, royalty/snapshot.hpp): an outcome of one blob as "snapshot_blob", as it
// always was; an outcome of several blobs as "snapshot_blobs", the array of their ids in the
// order of the text (putting their bytes one after the other gives the text), with no
// "snapshot_blob", so that a program that knows only the one blob finds no outcome rather than
// a piece of one.
void name_snapshot_blobs(std::span<const std::string> ids, nlohmann::json& group);
// The ids in order: "snapshot_blobs" when present, which must then be a non-empty array of
// blob ids (64 lower-case hex digits); else "snapshot_blob" alone. Nothing when any of that fails.
std::optional<std::vector<std::string>> snapshot_blob_ids(const nlohmann::json& group);

}  // namespace tallyhand::periods
