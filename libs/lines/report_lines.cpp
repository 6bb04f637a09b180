#include "lines/report_lines.hpp"

#include <nlohmann/json.hpp>

#include "lines/lines_cache.hpp"
#include "store/read.hpp"

namespace tallyhand::lines {

std::string StoredLinesError::message() const {
  switch (kind_) {
    case Kind::no_import_group: return "the report has no import group";
    case Kind::bad_blob_id: return "the report's lines blob id is not 64 lower-case hex digits";
    case Kind::store: return store_->message();
    case Kind::unreadable:
    case Kind::unwritable: return detail_;
  }
  return detail_;
}

std::optional<std::string> lines_blob_id(const nlohmann::json& import_group) {
  if (!import_group.is_object()) return std::nullopt;
  const auto member = import_group.find("lines_blob");
  if (member == import_group.end() || !member->is_string()) return std::nullopt;
  return store::parse_blob_id(member->get_ref<const std::string&>());
}

std::expected<std::string, StoredLinesError> store_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines) {
  auto measured = measure_lines(lines, store::kBlobSizeLimit);
  if (!measured) return std::unexpected(StoredLinesError::unwritable(std::move(measured.error())));
  if (measured->over_limit) return std::unexpected(StoredLinesError::from_store(store::StoreError::blob_too_large()));
  if (auto put = put_measured_lines(blobs, lines, *measured); !put) return std::unexpected(std::move(put.error()));
  return std::move(measured->id);
}

std::expected<void, StoredLinesError> put_measured_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines,
                                                         const LinesMeasure& measured) {
  auto put = store::put_produced_blob(blobs, measured.id, measured.bytes, [&](const store::BlobSink& sink) {
    auto whole = write_lines_in_pieces(lines, [&](std::string_view piece) {
      return sink(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    });
    return whole && *whole;
  });
  if (!put) return std::unexpected(StoredLinesError::from_store(std::move(put.error())));
  return {};
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_shared_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group) {
  const auto id = lines_blob_id(import_group);
  if (!id) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::bad_blob_id));
  return LinesCache::process().load(blobs, *id);
}

std::expected<LineList, StoredLinesError> load_import_lines(const store::BlobStore& blobs,
                                                            const nlohmann::json& import_group) {
  auto lines = load_shared_import_lines(blobs, import_group);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return **lines;
}

std::expected<LineList, StoredLinesError> load_report_lines(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                            std::string_view report_id) {
  auto row = store::read_row(db, "report", report_id);
  if (!row) return std::unexpected(StoredLinesError::from_store(std::move(row.error())));
  if (!*row) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::no_import_group));
  const auto group = (*row)->groups.find("import");
  if (group == (*row)->groups.end()) {
    return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::no_import_group));
  }
  return load_import_lines(blobs, group->second);
}

}  // namespace tallyhand::lines
