// The shapes of the answers that several reads share (rows, history entries, events, search
// results, conflicts), and `write_output_file`, the writer of generated files.
//
// Every object is a key-sorted JSON map; byte identifiers are lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/conflicts.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"
#include "store/search.hpp"

namespace tallyhand::tools {

// {"table", "row", "groups", "deleted", "frozen", "content"} of the row as the store reads it;
// nothing when the store has no such row; the store's failure otherwise.
std::expected<std::optional<nlohmann::json>, store::StoreError> row_answer(store::WorkspaceDb& db,
                                                                           std::string_view table,
                                                                           std::string_view row_id);

// The same object for a row already read.
nlohmann::json row_object(std::string_view table, std::string_view row_id, const store::RowView& row);

// [{"op": 64 hex, "at_ms", "device": 32 hex, "actor", "act", "rows": [{"table", "row"}]}].
nlohmann::json history_answer(std::span<const store::HistoryEntry> entries);

// [{"kind", "value"}].
nlohmann::json events_answer(std::span<const store::Event> events);

// [{"table", "row", "group", "kind", "other_value": text or null}].
nlohmann::json conflicts_answer(std::span<const store::ConflictRow> conflicts);

// [{"kind", "ref", "title", "snippet"}].
nlohmann::json search_answer(std::span<const store::SearchHit> hits);

// Why a generated file could not be written; the operations answer every one with "file".
class OutputFileError {
 public:
  enum class Kind {
    bad_name,  // empty, ".", "..", or holding "/", "\" or NUL
    folder,    // the output folder could not be made, tightened or trusted
    write,     // writing, flushing or renaming the file failed
  };
  OutputFileError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// Writes `bytes` as the file `name` of the program's private temporary folder (see
// base/folders.hpp: created 0700, never a link, owned by this user; an existing folder of this
// user with wider permissions is tightened to 0700 first) and gives the file's full path. The
// file (mode 0600) is written under a temporary name beside it, flushed to disk and renamed, so
// the final name holds either the earlier whole file or the new whole file, never a part.
std::expected<std::filesystem::path, OutputFileError> write_output_file(std::string_view name,
                                                                        std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::tools
