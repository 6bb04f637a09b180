#include "relay/pinned_upload.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "relay/endpoints.hpp"
#include "store/statement.hpp"

namespace tallyhand::relay {
namespace {

SyncError store_error(const store::StoreError& error) { return SyncError::store(error.message()); }

bool lower_hex_64(std::string_view id) {
  if (id.size() != 64) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, SyncError> mark(store::WorkspaceDb& db, const std::string& id, int value) {
  auto update = db.prepare("UPDATE local_blob SET uploaded = ?2 WHERE id = ?1");
  if (!update) return std::unexpected(store_error(update.error()));
  update->bind_text(1, id).bind_int(2, value);
  if (auto run = update->run(); !run) return std::unexpected(store_error(run.error()));
  return {};
}

}  // namespace

std::expected<PinnedUploadCounts, SyncError> upload_pinned_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                 RelayClient& client) {
  std::vector<std::string> ids;
  {
    auto query = db.prepare("SELECT id FROM local_blob WHERE pinned = 1 AND state = 'present' AND uploaded = 0 ORDER BY id");
    if (!query) return std::unexpected(store_error(query.error()));
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(store_error(row.error()));
      if (!*row) break;
      ids.emplace_back(query->column_text(0));
    }
  }
  PinnedUploadCounts counts;
  for (const std::string& id : ids) {
    if (!lower_hex_64(id)) continue;
    const std::filesystem::path path = store::blob_path(blobs, id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
      return std::unexpected(store_error(store::StoreError::blob_missing()));
    }
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected(store_error(store::StoreError::file(bytes.error().message())));
    int outcome = -1;
    if (bytes->size() <= kBlobUploadLimit) {
      auto sent = upload_blob(client, store::blob_file_name(blobs, id), *bytes);
      if (sent) {
        outcome = 1;
      } else if (sent.error().kind() == SyncError::Kind::refused && sent.error().detail() == "quota") {
        counts.storage_full = true;
        return counts;
      } else if (!(sent.error().kind() == SyncError::Kind::refused && sent.error().detail() == "too_large")) {
        return std::unexpected(sent.error());
      }
    }
    if (auto marked = mark(db, id, outcome); !marked) return std::unexpected(marked.error());
    ++(outcome == 1 ? counts.blobs_uploaded : counts.blobs_refused_for_size);
  }
  return counts;
}

std::expected<std::uint64_t, SyncError> count_blobs_too_large(store::WorkspaceDb& db) {
  auto query = db.prepare("SELECT count(*) FROM local_blob WHERE pinned = 1 AND uploaded = -1");
  if (!query) return std::unexpected(store_error(query.error()));
  auto row = query->step();
  if (!row) return std::unexpected(store_error(row.error()));
  return static_cast<std::uint64_t>(query->column_int(0));
}

}  // namespace tallyhand::relay
