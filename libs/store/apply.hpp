// Applying the ops of other computers: `apply_remote_ops` takes one batch of one stream, as the
// relay numbered it, checks every op, stores the new ones, and rebuilds the rows they touch.
//
// Every op of the batch is checked in turn, in this order:
// 1. its relay number follows the last one applied for the stream (sequence_gap otherwise);
// 2. its skeleton decodes as CBOR into the op format (Undecodable), is for this workspace
//    (other_workspace) and for the stream being applied (undecodable);
// 3. its author device is one of `device_keys` (foreign_device) and the signature over the op id,
//    the BLAKE3 hash of the skeleton as received, verifies under that key (bad_signature);
// 4. every payload matches a commitment of its change (value_mismatch); a payload given twice
//    for one (change, group) is the same fact when salt and value are the same too, and is taken
//    once; given twice with another salt or value, it is refused (repeated_value);
// 5. a new op continues its device's chain for the stream (chain_broken): n one more than the
//    last op seen from that (device, incarnation, stream), its head naming that op; the first
//    op of a chain has n = 1 and a head of 32 zero bytes.
// An op this computer already holds (its own ops coming back from the relay) only receives its
// relay number, if it had none, and leaves the outbox; a new op is stored with its payloads and
// the rows it names. Then every row touched by the batch is replayed once (store/replay.hpp) and
// the stream's last applied relay number is recorded in local_sync.
//
// The changes are not checked against the table registry, nor against the signer's role in the
// workspace: the replay acts on what the log holds, identically on every computer.
//
// The whole batch is one "BEGIN IMMEDIATE" transaction: one bad op, or a failing statement,
// rejects the batch and leaves nothing of it (no op, payload, chain move, outbox removal,
// replay or local_sync change), so the next pass starts again from the same relay number.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/sign.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/op.hpp"

namespace tallyhand::store {

// One group value of one change of a pulled op.
struct RemotePayload {
  std::string grp;
  std::vector<std::uint8_t> salt;  // the commitment's salt; must be 32 bytes
  std::uint32_t change = 0;        // index of the change in the skeleton
  std::string value;               // the group's value text, exactly as committed
};

// One pulled op.
struct RemoteOp {
  std::uint64_t seq = 0;                // the relay's number of the op within its stream
  std::vector<std::uint8_t> skeleton;   // the bytes the author hashed and signed
  std::vector<std::uint8_t> signature;  // must be 64 bytes
  std::vector<RemotePayload> payloads;
};

// The verifying key of every device of the workspace, by device id (compared bytewise).
using DeviceKeys = std::map<std::vector<std::uint8_t>, crypto::PublicKey>;

// Why a batch was refused.
class ApplyError {
 public:
  enum class Kind {
    undecodable,      // "an op cannot be decoded"
    other_workspace,  // "an op is for another workspace"
    foreign_device,   // "an op is signed by a device this workspace does not know"
    bad_signature,    // "an op's signature does not verify"
    value_mismatch,   // "a value does not match what was signed"
    sequence_gap,     // "the relay's numbering has a gap or a repeat at {seq}"
    chain_broken,     // "a device's chain is broken: an op is missing or was replaced"
    repeated_value,   // "an op gives the value of group {group} of change {change} twice, differently"
  };

  explicit ApplyError(Kind kind) : kind_(kind) {}
  static ApplyError sequence_gap(std::uint64_t seq);
  static ApplyError repeated_value(std::uint32_t change, std::string group);

  Kind kind() const noexcept { return kind_; }
  // sequence_gap: the offending relay number.
  std::uint64_t seq() const noexcept { return seq_; }
  // repeated_value: the change index and the group whose value is given twice.
  std::uint32_t change() const noexcept { return change_; }
  const std::string& group() const noexcept { return group_; }
  std::string message() const;

 private:
  Kind kind_;
  std::uint64_t seq_ = 0;
  std::uint32_t change_ = 0;
  std::string group_;
};

// A refused batch (ApplyError) or a failed database (StoreError); either way nothing was applied.
using ApplyFailure = std::variant<ApplyError, StoreError>;

std::string message(const ApplyFailure& failure);

// Applies `ops` (in relay order) of `stream` to the workspace `workspace_id`, and returns how
// many of them were new to this computer. An empty batch changes nothing but creates the
// stream's local_sync row (at 0) when it is missing. Runs on the caller's connection, which must
// not be inside a transaction.
std::expected<std::uint64_t, ApplyFailure> apply_remote_ops(WorkspaceDb& db, const Id16& workspace_id, Stream stream,
                                                            std::span<const RemoteOp> ops,
                                                            const DeviceKeys& device_keys);

// The same, taking the ops over: they are let go once they are stored, before the rows they
// touch are replayed, so that a batch of large values is not held twice while the rows are
// rebuilt.
std::expected<std::uint64_t, ApplyFailure> apply_remote_ops(WorkspaceDb& db, const Id16& workspace_id, Stream stream,
                                                            std::vector<RemoteOp>&& ops,
                                                            const DeviceKeys& device_keys);

}  // namespace tallyhand::store
