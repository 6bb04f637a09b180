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

#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

struct StatementFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// `text` with each of the nine characters above replaced by a hyphen.
std::string safe_file_name(std::string_view text);

// Nothing when the "statement" row is missing or not frozen, or its group's "pdf_blob" is no valid blob id
// (64 lower-case hexadecimal digits). A number that is not a text is the statement id; a
// version that is not a whole number 0 or more is 1. Fails when the row, the account's name or
// the blob cannot be read.
std::expected<std::optional<StatementFile>, periods::PeriodsError> statement_pdf_file(store::WorkspaceDb& db,
                                                                                     const store::BlobStore& blobs,
                                                                                     std::string_view statement);

}  // namespace tallyhand::desk
