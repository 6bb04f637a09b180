// Fetching the files that replicated rows name and this computer lacks. The computer that made a
// file uploaded it to the relay (relay/pinned_upload.hpp); every other computer fetches it from
// there under the same name ("/blobs/get/" + the blob's file name in the store), checks it
// against the blob id as the blob store reads every blob (store::receive_blob_file: a wrong file
// is refused and never stored, and is asked for again the next time), and keeps it as the
// computer that made it does: pinned (a row names it, so backups carry it) and marked as on the
// relay already (never uploaded again).
//
// The named files, in the order they are fetched: each statement's PDF and snapshot (table
// "statement", group "statement": "pdf_blob", "snapshot_blob"), each correction's outcome
// ("correction", "correction": "snapshot_blob", or "snapshot_blobs" for one of several blobs),
// each report's lines and their totals ("report", "import": "lines_blob", "lines_blobs",
// "line_totals_blob"), then each report's file
// ("file_blob"); rows by id, deleted rows
// left out, each file once. A file the relay does not hold yet (404) is passed over until the
// next time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "relay/client.hpp"
#include "relay/pinned_upload.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::relay {

// The bytes a sync round fetches at most: it starts no further file once it has received them.
inline constexpr std::uint64_t kRoundFetchBytes = std::uint64_t{256} << 20;
// The largest file the relay can hold for a blob: the upload's limit.
inline constexpr std::uint64_t kBlobFetchLimit = kBlobUploadLimit;

struct BlobFetchCounts {
  std::uint64_t received = 0;   // files checked and stored
  std::uint64_t bytes = 0;      // their bytes as the relay sent them
  std::uint64_t not_there = 0;  // files the relay does not hold yet (or refused to give)
  std::uint64_t refused = 0;    // files that did not check against their blob id: not stored
  std::uint64_t left = 0;       // files not asked for because the bytes allowed were reached
  friend bool operator==(const BlobFetchCounts&, const BlobFetchCounts&) = default;
};

// The ids of the blobs live rows name whose file is not in the store, in the fetching order.
std::expected<std::vector<std::string>, SyncError> missing_named_blobs(store::WorkspaceDb& db,
                                                                       const store::BlobStore& blobs);

// What a caller waiting for some of the files gives the fetch: `first`, asked before each file,
// the ids to fetch before the others when they are still to come (in that order); `received`,
// told of each file once it is stored.
struct BlobFetchHooks {
  std::function<std::vector<std::string>()> first;
  std::function<void(const std::string&)> received;
};

// Fetches the missing named blobs in order (the hooks' first ones before the others) until
// `byte_budget` bytes were received. A file that
// does not check (or is longer than kBlobFetchLimit) is counted as refused and the run goes on;
// so does a 404 or another refusal of the relay (not_there). Busy, Unreachable or a store
// failure end the run with that failure; what was stored before stays.
std::expected<BlobFetchCounts, SyncError> fetch_missing_blobs(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                              RelayClient& client, std::uint64_t byte_budget,
                                                              const BlobFetchHooks& hooks = {});

}  // namespace tallyhand::relay
