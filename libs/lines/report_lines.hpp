// A report's stored lines: writing them as the report's lines blobs, and loading them again from
// the report row's "import" group ("lines_blob": the first blob's id; "lines_blobs": all of them).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lines/compact_lines.hpp"
#include "lines/lines_blob.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::lines {

// Why a report's lines could not be stored or loaded.
class StoredLinesError {
 public:
  enum class Kind {
    no_import_group,  // the report row is missing or has no "import" group
    bad_blob_id,      // "lines_blob" is missing or not 64 lower-case hex digits
    store,            // the store failed: reading the row, or a missing, corrupt or unwritable blob
    unreadable,       // the blob's bytes do not read as lines
    unwritable,       // the lines cannot be written as a blob
  };

  static StoredLinesError of(Kind kind) { return StoredLinesError(kind, std::nullopt, {}); }
  static StoredLinesError from_store(store::StoreError error) {
    return StoredLinesError(Kind::store, std::move(error), {});
  }
  static StoredLinesError unreadable(LinesBlobError error) {
    return StoredLinesError(Kind::unreadable, std::nullopt, error.message());
  }
  static StoredLinesError unwritable(LinesBlobError error) {
    return StoredLinesError(Kind::unwritable, std::nullopt, error.message());
  }

  Kind kind() const noexcept { return kind_; }
  // The store's failure, for `store`; null otherwise.
  const store::StoreError* store_error() const noexcept { return store_ ? &*store_ : nullptr; }
  std::string message() const;

 private:
  StoredLinesError(Kind kind, std::optional<store::StoreError> failure, std::string detail)
      : kind_(kind), store_(std::move(failure)), detail_(std::move(detail)) {}

  Kind kind_;
  std::optional<store::StoreError> store_;
  std::string detail_;
};

// The lines blob id of a report row's "import" group: its "lines_blob" member when that is a
// JSON string of exactly 64 characters 0-9 and a-f (capitals refused); nothing otherwise.
std::optional<std::string> lines_blob_id(const nlohmann::json& import_group);

// How a report row names the blobs of its lines. "lines_blob" always holds the first blob's id.
// A report whose lines take several blobs also has "lines_blobs": the array of every one of
// its blobs' ids in the order of its lines, "lines_blob" first; reading them in that order and
// putting their lines one after the other gives the report's lines. A report of one blob has
// no "lines_blobs".
//
// The ids in order: "lines_blobs" when present, which must then be a non-empty array of ids
// (each as `lines_blob_id` checks it) whose first is "lines_blob"; else "lines_blob" alone.
// Nothing when any of that fails.
std::optional<std::vector<std::string>> lines_blob_ids(const nlohmann::json& import_group);

// The most bytes one blob of a report's lines takes: a report's lines go into as many blobs as
// they need, each small enough for the relay to take (a pinned blob's sealed file of 25 MiB at
// most), so that every computer of the workspace gets them.
inline constexpr std::uint64_t kLinesBlobBytes = std::uint64_t{24} << 20;

// The workspace level (periods/label_settings.hpp) of the compact form: an import that writes it
// records the level with the report, so that a program that reads only the JSON form refuses to
// change the workspace instead of failing on its reports.
inline constexpr std::uint32_t kCompactLinesLevel = 5;

// The blobs written for a report's lines, in order, with their sizes.
struct StoredLinesBlobs {
  std::vector<std::string> ids;
  std::vector<std::uint64_t> sizes;
  std::uint64_t bytes() const;
  // The members that name them in the "import" group: "lines_blob", and "lines_blobs" when
  // there are several (as described above).
  void name_in(nlohmann::json& import_group) const;
};

// Writes the lines in the compact form (lines/compact_lines.hpp) as one or more blobs of at most
// `blob_bytes` each and returns their ids. Each blob is content-addressed: the same lines always
// give the same ids, and a blob already stored is not written again. Memory: one chunk's columns
// and one blob. Fails with `unwritable` (a text that is not UTF-8), or `store` with the blob
// store's failure; blobs written before a failure stay (content-addressed and harmless).
std::expected<StoredLinesBlobs, StoredLinesError> store_report_lines(const store::BlobStore& blobs,
                                                                     std::span<const reports::Line> lines,
                                                                     std::uint64_t blob_bytes = kLinesBlobBytes);

// The lines as one compact blob, whatever its size (`store` with blob_too_large past the blob
// limit), and its id: for the tests, tools and benchmarks that write a report row by hand.
std::expected<std::string, StoredLinesError> store_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines);

// The lines of an "import" group: the blob ids are checked before any blob is read
// (`lines_blob_ids`; `bad_blob_id` otherwise, and for a group that is not an object), then the
// lines are taken from the process's cache of parsed lines (lines/lines_cache.hpp), which reads
// the blobs in order (`store` on the store's failure) and their bytes (`unreadable`) when it
// does not hold them. The shared
// list is the cache's own and is never changed; `load_import_lines` answers a copy of it (the
// lines copied, the text pool shared).
std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_shared_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group);
std::expected<LineList, StoredLinesError> load_import_lines(const store::BlobStore& blobs,
                                                            const nlohmann::json& import_group);
// As `load_shared_import_lines`, but lines the cache does not hold are read for the caller alone
// and not kept (`LinesCache::load_unkept`).
std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_unkept_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group);

// The lines of an "import" group handed to `piece` a piece at a time, in stored order, never
// all held at once: the blob ids are checked first (`bad_blob_id`); the list the process's lines
// cache holds is handed on in pieces of `kLinePieceLines`; else each blob is read in turn
// (`store` on the store's failure), a compact one a chunk at a time, one in the JSON form whole,
// and bytes that do not read are `unreadable` (the pieces before the fault were handed on).
// Nothing is kept in the cache. Answers false when `piece` stopped the reading.
inline constexpr std::size_t kLinePieceLines = 16'384;
std::expected<bool, StoredLinesError> for_each_import_line_piece(const store::BlobStore& blobs,
                                                                 const nlohmann::json& import_group,
                                                                 const LinePieceSink& piece);

// The lines of the report row `report_id` of table "report": `no_import_group` when the row does
// not exist or has no "import" group (a deleted row still counts as present), then as
// `load_import_lines`. A failure to read the row is `store` with its error.
std::expected<LineList, StoredLinesError> load_report_lines(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                            std::string_view report_id);

}  // namespace tallyhand::lines
