// Upload of pinned blobs: each pinned blob present here and not yet sent goes to the relay once,
// as the encrypted file the blob store holds, under its file name in the store (never the blob
// id). local_blob.uploaded moves once, from 0 to 1 (accepted) or -1 (over 26,214,400 bytes, or
// refused "too_large"), and each move is stored at once; "quota" stops the run normally with the
// blob left at 0 for a later run. Ids that are not 64 lower-case hex digits are passed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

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

// The device-local note that keeps when recheck_sent_blobs last asked the relay, and for which
// blob: "<milliseconds since 1970> <blob id>".
inline constexpr std::string_view kBlobCheckNote = "blob_check";
// How often a round asks the relay whether it still holds the files it took.
inline constexpr std::chrono::milliseconds kBlobCheckInterval{5 * 60 * 1000};

// Whether the relay still holds the files it took (a relay restarted without its stored files
// holds none of them, and no computer would send them again), at most once an `interval`: the
// relay is asked for one pinned blob marked as on the relay (uploaded = 1), the next in id order
// after the one asked last time (round the list again after the last), the transfer ended at its
// first bytes. When it answers "not found", every such blob is asked for, and each one it lacks
// is marked to be sent again (uploaded back to 0), for the upload that follows. How many were
// marked.
std::expected<std::uint64_t, SyncError> recheck_sent_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                           RelayClient& client, std::uint64_t now_millis,
                                                           std::chrono::milliseconds interval = kBlobCheckInterval);

// Pinned blobs marked as refused for their size, whatever their state.
std::expected<std::uint64_t, SyncError> count_blobs_too_large(store::WorkspaceDb& db);

}  // namespace tallyhand::relay
