// The sync pass of one stream ("authored" or "derived"): push this computer's unsent ops as
// sealed, signed batches, then pull the batches the relay numbered after the last one recorded
// here, check each against the membership chain and this computer's copy of the relay's log,
// open it and hand its ops to the operation log (store::apply_remote_ops).
//
// Device-local tables: local_log (stream, seq, hash, ops_end), one row per pulled batch recorded,
// and local_sync (stream, seq), the number of the last op taken in. The log hash after batch s is
// BLAKE3(hash(s-1) || be64(s) || BLAKE3(BLAKE3(header) || BLAKE3(body))), 32 zero bytes before
// the first; the ops of batch s are numbered ops_end(s-1)+1 ... ops_end(s).
//
// Batching: an op's size is 32 + |skeleton| + |signature| + sum(16 + |grp| + |salt| + |value|);
// an op over 1,032,192 bytes stays unsent (ops_too_large); a batch is closed before an op that
// would take it past 786,432 bytes. The batch id is the first 16 bytes of BLAKE3 of the op ids
// (BLAKE3 of each skeleton) in order.
//
// A pull answer is kept in a scratch file and checked whole before its batches are taken one at
// a time (relay/pull_answer.hpp): a relay may page by count, and an answer of hundreds of
// megabytes then costs the memory of one batch. A batch's sealed body is dropped once it is
// opened.
//
// An op leaves local_outbox ("waiting to be pushed") when the relay first accepts a batch
// holding it; ops_first_sent counts those. An op pushed again (its batch had not come back in a
// pull yet: the relay keeps it under its first number) is counted by ops_pushed only.
//
// Failures: a push answered Busy or Refused stops pushing, the pull still runs, and the pass then
// fails with the push failure; any other push failure ends the pass at once. A failed batch check
// ends the pass with that failure; the failing batch and those after it are not recorded, and
// the next pass pulls them again. Each applied batch is committed on its own before its log row
// is written, so a stop between the two is healed by the next pass.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/sign.hpp"
#include "relay/client.hpp"
#include "store/db.hpp"
#include "sync/chain.hpp"
#include "sync/keyring.hpp"

namespace tallyhand::relay {

inline constexpr std::uint64_t kOpSizeLimit = 1'032'192;
inline constexpr std::uint64_t kBatchSizeLimit = 786'432;

// What signs and opens on this device's behalf during one pass.
struct DeviceContext {
  const crypto::SigningKey& signing_key;
  const sync::EpochKeys& epoch_keys;
  Id16 device{};
  Id16 incarnation{};
  // Where pull answers are kept while they are read (a folder on the workspace's disk); empty:
  // the system's temporary folder.
  std::filesystem::path scratch;
};

struct SyncPassCounts {
  std::uint64_t ops_pushed = 0;
  std::uint64_t batches_recorded = 0;
  std::uint64_t ops_received = 0;
  std::uint64_t batches_not_applied = 0;
  std::uint64_t ops_too_large = 0;
  std::uint64_t ops_first_sent = 0;  // of ops_pushed, those the relay had not accepted before
  friend bool operator==(const SyncPassCounts&, const SyncPassCounts&) = default;
};

struct LogCheckpoint {
  std::uint64_t seq = 0;
  sync::Bytes32 hash{};
  std::uint64_t ops_end = 0;
};

// How ops of the given size estimates are batched: the positions of each batch's ops in order,
// and the positions left out for their size.
struct BatchPlan {
  std::vector<std::vector<std::size_t>> batches;
  std::vector<std::size_t> too_large;
};
BatchPlan plan_batches(std::span<const std::uint64_t> sizes);

// The latest local_log row of the stream (no `at`), or the row at that seq; nothing when absent.
// A stored hash that is not 32 bytes reads as 32 zero bytes.
std::expected<std::optional<LogCheckpoint>, SyncError> read_log_checkpoint(store::WorkspaceDb& db,
                                                                           std::string_view stream,
                                                                           std::optional<std::uint64_t> at);

// The log hash after a batch.
sync::Bytes32 next_log_hash(const sync::Bytes32& log, std::uint64_t seq, std::span<const std::uint8_t> header,
                            std::span<const std::uint8_t> body);

// One pass over the stream.
std::expected<SyncPassCounts, SyncError> sync_pass(store::WorkspaceDb& db, RelayClient& client,
                                                   const DeviceContext& device, const sync::ChainState& chain,
                                                   std::string_view stream);

}  // namespace tallyhand::relay
