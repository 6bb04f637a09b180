/*
 * Stores a report's lines as one or more blobs and reads them back through the ids named in the
 * report's import group. Writing yields a `StoredLinesBlobs`, whose `name_in` records the ids; the
 * readers that take an import group get them back through `lines_blob_ids`. The order of the ids
 * is the order of the lines. Whole lists are loaded through the process-wide cache, while the
 * piecewise walk falls back to reading blob by blob.
 */
#include "lines/report_lines.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "lines/compact_lines.hpp"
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

// "lines_blob" is required even beside the full list and must equal its first entry. With
// "lines_blob" A, the list [A, B] gives both ids, [B, A] gives nothing, and no list at all gives
// just A.
std::optional<std::vector<std::string>> lines_blob_ids(const nlohmann::json& import_group) {
  auto first = lines_blob_id(import_group);
  if (!first) return std::nullopt;
  const auto all = import_group.find("lines_blobs");
  if (all == import_group.end()) return std::vector<std::string>{std::move(*first)};
  if (!all->is_array() || all->empty()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(all->size());
  for (const nlohmann::json& member : *all) {
    auto id = member.is_string() ? store::parse_blob_id(member.get_ref<const std::string&>()) : std::nullopt;
    // One bad id refuses the whole list, since skipping it would silently drop that blob's lines.
    if (!id) return std::nullopt;
    ids.push_back(std::move(*id));
  }
  if (ids.front() != *first) return std::nullopt;
  return ids;
}

std::uint64_t StoredLinesBlobs::bytes() const {
  std::uint64_t total = 0;
  for (const std::uint64_t size : sizes) total += size;
  return total;
}

void StoredLinesBlobs::name_in(nlohmann::json& import_group) const {
  import_group["lines_blob"] = ids.empty() ? std::string() : ids.front();
  if (ids.size() > 1) {
    import_group["lines_blobs"] = ids;
  } else {
    // A list left from an earlier, larger import must go: its first id could differ from the new
    // "lines_blob", and `lines_blob_ids` would then refuse the group.
    import_group.erase("lines_blobs");
  }
}

std::expected<StoredLinesBlobs, StoredLinesError> store_report_lines(const store::BlobStore& blobs,
                                                                     std::span<const reports::Line> lines,
                                                                     std::uint64_t blob_bytes) {
  StoredLinesBlobs stored;
  std::optional<store::StoreError> failure;
  // The writer only learns true or false from this sink, so the store's error is kept in `failure`
  // and returned after the loop.
  CompactLinesWriter writer(blob_bytes, [&](std::vector<std::uint8_t>&& blob) {
    auto id = store::put_blob(blobs, blob);
    if (!id) {
      failure = std::move(id.error());
      return false;
    }
    stored.ids.push_back(std::move(*id));
    stored.sizes.push_back(blob.size());
    return true;
  });
  for (const reports::Line& line : lines) {
    auto added = writer.add(line);
    if (!added) return std::unexpected(StoredLinesError::unwritable(std::move(added.error())));
    if (!*added) break;
  }
  // Finishing can call the sink again, so `failure` is checked once more below; after an earlier
  // failure it is not attempted.
  if (!failure) {
    if (auto done = writer.finish(); !done) return std::unexpected(StoredLinesError::unwritable(std::move(done.error())));
  }
  if (failure) return std::unexpected(StoredLinesError::from_store(std::move(*failure)));
  return stored;
}

std::expected<std::string, StoredLinesError> store_lines(const store::BlobStore& blobs,
                                                         std::span<const reports::Line> lines) {
  // The largest possible limit keeps the lines from being split by size, so one id can stand for
  // them.
  auto stored = store_report_lines(blobs, lines, std::numeric_limits<std::uint64_t>::max());
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::move(stored->ids.front());
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_shared_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group) {
  const auto ids = lines_blob_ids(import_group);
  if (!ids) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::bad_blob_id));
  return LinesCache::process().load(blobs, *ids);
}

std::expected<std::shared_ptr<const LineList>, StoredLinesError> load_unkept_import_lines(
    const store::BlobStore& blobs, const nlohmann::json& import_group) {
  const auto ids = lines_blob_ids(import_group);
  if (!ids) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::bad_blob_id));
  return LinesCache::process().load_unkept(blobs, *ids);
}

namespace {

// The last piece may be shorter, and `std::min` keeps `subspan` within the list. An empty list
// calls `piece` not once and counts as complete.
bool in_pieces(std::span<const reports::Line> lines, const LinePieceSink& piece) {
  for (std::size_t at = 0; at < lines.size(); at += kLinePieceLines) {
    if (!piece(lines.subspan(at, std::min(kLinePieceLines, lines.size() - at)))) return false;
  }
  return true;
}

}  // namespace

// True means the walk reached the end, false that `piece` stopped it. An error in a later blob
// comes after earlier lines were already handed over, so the caller must be ready to discard them.
// Decoded data lives for one blob at a time: `piece` must copy what it wants to keep.
std::expected<bool, StoredLinesError> for_each_import_line_piece(const store::BlobStore& blobs,
                                                                 const nlohmann::json& import_group,
                                                                 const LinePieceSink& piece) {
  const auto ids = lines_blob_ids(import_group);
  if (!ids) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::bad_blob_id));
  if (const auto kept = LinesCache::process().find(blobs, *ids)) return in_pieces(kept->lines(), piece);
  for (const std::string& id : *ids) {
    auto bytes = store::read_blob(blobs, id);
    if (!bytes) return std::unexpected(StoredLinesError::from_store(std::move(bytes.error())));
    const std::span<const std::uint8_t> read(*bytes);
    if (is_compact_lines(read)) {
      auto more = read_compact_pieces(read, piece);
      if (!more) return std::unexpected(StoredLinesError::unreadable(std::move(more.error())));
      // A stop ends the whole walk, not just this blob.
      if (!*more) return false;
      continue;
    }
    auto lines = read_line(read);
    if (!lines) return std::unexpected(StoredLinesError::unreadable(std::move(lines.error())));
    if (!in_pieces(lines->lines(), piece)) return false;
  }
  return true;
}

std::expected<LineList, StoredLinesError> load_import_lines(const store::BlobStore& blobs,
                                                            const nlohmann::json& import_group) {
  auto lines = load_shared_import_lines(blobs, import_group);
  if (!lines) return std::unexpected(std::move(lines.error()));
  // Copies the list, because the cached one is shared and const.
  return **lines;
}

std::expected<LineList, StoredLinesError> load_report_lines(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                            std::string_view report_id) {
  auto row = store::read_row(db, "report", report_id);
  if (!row) return std::unexpected(StoredLinesError::from_store(std::move(row.error())));
  // A missing report row gives the same error as a row without an "import" group; a failed read
  // stays a store error.
  if (!*row) return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::no_import_group));
  const auto group = (*row)->groups.find("import");
  if (group == (*row)->groups.end()) {
    return std::unexpected(StoredLinesError::of(StoredLinesError::Kind::no_import_group));
  }
  return load_import_lines(blobs, group->second);
}

}  // namespace tallyhand::lines
