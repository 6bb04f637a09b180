// Upload of pinned blobs: each pinned blob present here and not yet sent goes to the relay once,
// as the encrypted file the blob store holds, under its file name in the store (never the blob
// id). local_blob.uploaded moves once, from 0 to 1 (accepted) or -1 (over 26,214,400 bytes, or
// refused "too_large"), and each move is stored at once; "quota" stops the run normally with the
// blob left at 0 for a later run. Ids that are not 64 lower-case hex digits are passed over.
#pragma once

#include <cstdint>
#include <expected>

#include "relay/client.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::relay {

inline constexpr std::uint64_t kBlobUploadLimit = 26'214'400;

struct PinnedUploadCounts {
  std::uint64_t blobs_uploaded = 0;
  std::uint64_t blobs_refused_for_size = 0;
  bool storage_full = false;
};

std::expected<PinnedUploadCounts, SyncError> upload_pinned_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                 RelayClient& client);

// Pinned blobs marked as refused for their size, whatever their state.
std::expected<std::uint64_t, SyncError> count_blobs_too_large(store::WorkspaceDb& db);

}  // namespace tallyhand::relay
