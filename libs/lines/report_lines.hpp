// A report's stored lines: writing them as the report's lines blob, and loading them again from
// the report row's "import" group ("lines_blob": the blob id).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// Writes the lines as one lines blob and returns its id (the "lines_blob" value). The blob is
// content-addressed: the same lines always give the same id, and a blob already stored is not
// written again. Fails with `unwritable`, or `store` with the blob store's failure.
// The text is never held whole: it is written twice in pieces, once to take its size and id
// (`measure_lines`, which stops once the size passes the blob limit: `store` with
// blob_too_large), and once as it is sealed (`put_measured_lines`).
std::expected<std::string, StoredLinesError> store_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines);

// Stores the lines as the blob that `measured` (their `measure_lines` within the blob limit)
// names, written piece by piece as it is sealed; nothing is written when the blob exists.
// Fails with `store` and the blob store's failure.
std::expected<void, StoredLinesError> put_measured_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines,
                                                         const LinesMeasure& measured);

// The lines of an "import" group: the blob id is checked before any blob is read (`bad_blob_id`
// otherwise, and for a group that is not an object), then the lines are taken from the
// process's cache of parsed lines (lines/lines_cache.hpp), which reads the blob (`store` on the
// store's failure) and its bytes whole (`unreadable`) when it does not hold them. The shared
// list is the cache's own and is never changed; `load_import_lines` answers a copy of it (the
// lines copied, the text pool shared).
std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_shared_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group);
std::expected<LineList, StoredLinesError> load_import_lines(const store::BlobStore& blobs,
                                                            const nlohmann::json& import_group);

// The lines of the report row `report_id` of table "report": `no_import_group` when the row does
// not exist or has no "import" group (a deleted row still counts as present), then as
// `load_import_lines`. A failure to read the row is `store` with its error.
std::expected<LineList, StoredLinesError> load_report_lines(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                            std::string_view report_id);

}  // namespace tallyhand::lines
