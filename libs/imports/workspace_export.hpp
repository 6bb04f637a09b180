// The whole-workspace export: everything the workspace holds, as plain files in a dated folder
// that the label can open without the program.
//
//   Tallyhand export YYYY-MM-DD/
//     tables/<table>.csv   one per replicated table but the events-only one, in registry order:
//                          row, group, frozen, deleted, columns (the group's compact JSON); one
//                          record per group of every live row; the portal's "keys" left out
//     statements/          each stored statement's PDF under its file name
//     reports/             per report "<name> (<first 8 id characters>).csv" (its lines) and the
//                          file as received under the same base and its own extension ("bin")
//     documents/           "<first 8 hash characters> <name>" per attachment kept on this computer
//     history.csv          the change history of the whole workspace
//
// Names never collide: a report whose base an earlier report took uses its whole id; an
// attachment whose name another took uses its whole hash; any name still taken in its folder
// gets " (2)", " (3)" ... before its extension; an attachment kept in several messages is
// written once. A name longer than a file system takes is cut to 255 bytes at a character
// boundary, keeping its extension, its id suffix and its counter (imports/export_names.hpp).
// Counts count the files written. Reads the workspace; changes no row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "base/month.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::imports {

struct ExportCounts {
  std::filesystem::path folder;  // the export folder
  std::size_t tables = 0;
  std::size_t statements = 0;
  std::size_t reports = 0;
  std::size_t documents = 0;
  std::size_t history = 0;  // operations in history.csv
};

// The export folder's name for the day: "Tallyhand export 2026-03-05".
std::string export_folder_name(std::int32_t year, unsigned month, unsigned day);

// Writes the export into `folder` (made with its parents when missing; an earlier export of the
// day is written over, file by file). Before it writes, the temporary files that an export killed
// half-way left in the export folder and its four folders are removed, unless another export
// is writing there (base::hold_folder_for_writing); an export folder that is a link is refused.
// The first failure ends it, with what was written so far left on disk: the store's errors, and
// its file error for a folder or file that cannot be made.
std::expected<ExportCounts, store::StoreError> export_workspace(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                const std::filesystem::path& folder,
                                                                std::int32_t year, unsigned month, unsigned day);

}  // namespace tallyhand::imports
