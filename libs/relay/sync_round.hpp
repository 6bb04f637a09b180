// One sync round of a linked workspace: the verified (and if need be founded) membership chain,
// the epoch keys brought up to the chain's epoch, this device's role noted, the "authored" pass,
// the "derived" pass, the check that the relay still holds the files it took (those it lost
// are sent again: relay/pinned_upload.hpp), the upload of pinned blobs, the fetch of the files rows name and this
// computer lacks (at most kRoundFetchBytes a round; relay/blob_fetch.hpp) and the count of blobs
// refused for their size. Pull answers are kept in the blob store's tmp folder while they are
// read.
//
// The round works on the open workspace it is given (its own handle on the folder) and takes no
// lock: two rounds on one folder must be kept apart by the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "relay/blob_fetch.hpp"
#include "relay/client.hpp"
#include "relay/failure.hpp"
#include "relay/sync_pass.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::relay {

struct SyncOutcome {
  std::optional<RelayFailure> first_error;  // the first failure of the passes, the upload and the count
  SyncPassCounts authored;                  // zero when the pass failed
  SyncPassCounts derived;
  std::uint64_t files_sent = 0;
  std::uint64_t files_too_large = 0;
  std::uint64_t oversized_ops = 0;
  sync::Role role = sync::Role::read_only;
  bool quota_full = false;
  bool upload_completed = false;
  bool new_key = false;
  BlobFetchCounts fetched;  // zero when the fetch failed
};

inline constexpr std::string_view kOtherWorkspaceChain = "the relay served another workspace's chain";
inline constexpr std::string_view kNotGivenNewKey = "this device was not given the new key: it has been removed";

// The round; a failure of the steps before the passes (chain, keys, role note) fails it whole.
std::expected<SyncOutcome, RelayFailure> sync_workspace(workspace::OpenWorkspace& open,
                                                        const workspace::RootKeyStore& keychain, RelayClient& client,
                                                        std::uint64_t fetch_bytes = kRoundFetchBytes);

}  // namespace tallyhand::relay
