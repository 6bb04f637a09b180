// The PDF of an issued statement with a file name safe to write: the statement's "number", then
// " v" and its "version" from version 2 on, a space, the account's name and ".pdf", with each of
// " * / : < > ? \ | replaced by a hyphen. Reads only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/blob.hpp"
#include "statement_run/run.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

struct StatementFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

using statement_run::safe_file_name;

// Nothing when the "statement" row is missing or not frozen, or its group's "pdf_blob" is no valid blob id
// (64 lower-case hexadecimal digits). A number that is not a text is the statement id; a
// version that is not a whole number 0 or more is 1. Fails when the row, the account's name or
// the blob cannot be read.
std::expected<std::optional<StatementFile>, periods::PeriodsError> statement_pdf_file(store::WorkspaceDb& db,
                                                                                     const store::BlobStore& blobs,
                                                                                     std::string_view statement);

// The answer of "statements.archive": one object per issued or imported statement that has a
// period, {"account", "correction", "currency", "due" (cents), "id", "imported", "issued",
// "name", "number", "period" {"from", "to"}, "replacedBy", "replaces", "run", "version"}, by
// "number" descending (byte order), then "version" descending, then statement id.
std::expected<nlohmann::json, periods::PeriodsError> statements_archive_view(store::WorkspaceDb& db);

}  // namespace tallyhand::desk
