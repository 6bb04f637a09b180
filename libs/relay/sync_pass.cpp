/*
 * Runs one sync pass over one stream: ops without a seq are sealed into batches and pushed, then
 * the batches after the last recorded checkpoint are pulled, checked, applied and recorded in
 * order. A Reading, loaded from the newest local_log row, carries the position through both
 * halves: outgoing headers quote it and each pulled batch moves it on by one. A batch is written
 * to local_log only after its ops are dealt with, so a pass that stops midway resumes from the
 * last recorded batch. A push that is busy or refused does not stop the pull; its error is
 * returned at the end.
 */
#include "relay/sync_pass.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/blake3.hpp"
#include "crypto/seal.hpp"
#include "relay/endpoints.hpp"
#include "relay/pull_answer.hpp"
#include "store/apply.hpp"
#include "store/statement.hpp"
#include "store/transaction.hpp"
#include "sync/batch.hpp"
#include "sync/wire.hpp"

namespace tallyhand::relay {
namespace {

using sync::Bytes32;

SyncError store_error(const store::StoreError& error) { return SyncError::store(error.message()); }

// Numbers above the signed 64-bit range are stored as its largest value.
std::int64_t clamped(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The minimum is taken before the cast, so 2^63 becomes 2^63 - 1 and not a negative number.
  return static_cast<std::int64_t>(std::min(value, kMax));
}

// A negative column value reads as 0; a bare cast would turn -1 into 2^64 - 1 and put every
// position after it out of reach.
std::uint64_t unsigned_of(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// The id is kept beside the wire form because leave_outbox deletes by id once the batch is
// accepted. The size only steers the batch planning.
struct UnsentOp {
  std::vector<std::uint8_t> op_id;
  sync::Wire wire;
  std::uint64_t size = 0;
};

// Selects by the missing seq and not by the outbox, so an op that was pushed but has no number yet
// is read and sent again. leave_outbox tells first sendings from repeated ones.
std::expected<std::vector<UnsentOp>, SyncError> read_unsent(store::WorkspaceDb& db, std::string_view stream) {
  auto ops = db.prepare("SELECT op_id, skeleton, signature FROM ws_op WHERE stream = ?1 AND seq IS NULL ORDER BY n");
  if (!ops) return std::unexpected(store_error(ops.error()));
  auto payloads = db.prepare("SELECT change, grp, salt, value FROM ws_op_payload WHERE op_id = ?1 ORDER BY change, grp");
  if (!payloads) return std::unexpected(store_error(payloads.error()));
  ops->bind_text(1, stream);
  std::vector<UnsentOp> out;
  while (true) {
    auto row = ops->step();
    if (!row) return std::unexpected(store_error(row.error()));
    if (!*row) break;
    UnsentOp op;
    const auto op_id = ops->column_blob(0);
    const auto skeleton = ops->column_blob(1);
    const auto signature = ops->column_blob(2);
    op.op_id.assign(op_id.begin(), op_id.end());
    op.wire.skeleton.assign(skeleton.begin(), skeleton.end());
    op.wire.signature.assign(signature.begin(), signature.end());
    // A fixed 32 is added per op and 16 per payload on top of the bytes held. A skeleton of 200
    // and a signature of 64 give 296; a payload with a group of 4, a salt of 16 and a value of 100
    // adds 136, making 432.
    op.size = 32 + op.wire.skeleton.size() + op.wire.signature.size();
    // One prepared statement serves every op, so it has to be reset before the next id can be
    // bound.
    payloads->reset();
    payloads->bind_blob(1, op_id);
    while (true) {
      auto payload = payloads->step();
      if (!payload) return std::unexpected(store_error(payload.error()));
      if (!*payload) break;
      sync::WirePayload p;
      p.change = static_cast<std::uint32_t>(payloads->column_int(0));
      p.group = std::string(payloads->column_text(1));
      const auto salt = payloads->column_blob(2);
      p.salt.assign(salt.begin(), salt.end());
      p.value = std::string(payloads->column_text(3));
      op.size += 16 + p.group.size() + p.salt.size() + p.value.size();
      op.wire.payloads.push_back(std::move(p));
    }
    out.push_back(std::move(op));
  }
  return out;
}

// One batch to push: its ops and their ids.
struct OutgoingBatch {
  std::vector<sync::Wire> ops;
  std::vector<std::vector<std::uint8_t>> op_ids;
};

// Batches of ops in order, by the size rules; the count of ops left out.
std::vector<OutgoingBatch> form_batches(std::vector<UnsentOp> ops, std::uint64_t& too_large) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(ops.size());
  // sizes runs parallel to ops, so the positions in the plan index straight into ops.
  for (const UnsentOp& op : ops) sizes.push_back(op.size);
  const BatchPlan plan = plan_batches(sizes);
  // Added to the caller's count, not assigned. The ops left out stay in the database untouched.
  too_large += plan.too_large.size();
  std::vector<OutgoingBatch> batches;
  batches.reserve(plan.batches.size());
  for (const auto& positions : plan.batches) {
    OutgoingBatch batch;
    batch.ops.reserve(positions.size());
    batch.op_ids.reserve(positions.size());
    for (const std::size_t i : positions) {
      // Moving out of ops is sound because plan_batches puts a position in at most one batch.
      batch.ops.push_back(std::move(ops[i].wire));
      batch.op_ids.push_back(std::move(ops[i].op_id));
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

// The ops of a batch the relay accepted leave the outbox, in one transaction; how many were
// still in it (sent for the first time).
std::expected<std::uint64_t, SyncError> leave_outbox(store::WorkspaceDb& db,
                                                     const std::vector<std::vector<std::uint8_t>>& op_ids) {
  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(store_error(transaction.error()));
  auto remove = db.prepare("DELETE FROM local_outbox WHERE op_id = ?1 RETURNING 1");
  if (!remove) return std::unexpected(store_error(remove.error()));
  std::uint64_t left = 0;
  for (const auto& op_id : op_ids) {
    remove->reset();
    remove->bind_blob(1, op_id);
    auto row = remove->step();
    if (!row) return std::unexpected(store_error(row.error()));
    // RETURNING yields a row only if the id was still in the outbox. An op sent before deletes
    // nothing and is not counted, which is not an error.
    if (*row) {
      ++left;
      if (auto rest = remove->run(); !rest) return std::unexpected(store_error(rest.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(store_error(committed.error()));
  return left;
}

// Each skeleton is hashed to a fixed length first, so the boundaries between ops count: "ab", "c"
// and "a", "bc" give different ids. The same ops in the same order give the same id, so a batch
// sent again unchanged carries the id it had before. Payloads and signatures do not enter into it.
Id16 batch_id_of(const std::vector<sync::Wire>& ops) {
  base::Blake3Hasher hasher;
  for (const sync::Wire& op : ops) hasher.update(base::blake3_hash(op.skeleton));
  const auto digest = hasher.finalize();
  Id16 id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

// These two kinds end the pushing but let the pull go ahead; any other push error ends the pass at
// once.
bool is_push_pause(const SyncError& error) {
  return error.kind() == SyncError::Kind::busy || error.kind() == SyncError::Kind::refused;
}

// The last entry that has begun by seq wins, so entries must be ordered by rising from. With
// entries from 1 and from 10, batch 9 gets the first role and batch 10 the second. Before the
// first entry there is no role, which take_batch does not treat as read-only.
std::optional<sync::Role> role_at(const std::vector<sync::RoleEntry>& entries, std::uint64_t seq) {
  std::optional<sync::Role> role;
  for (const sync::RoleEntry& entry : entries) {
    if (entry.from <= seq) role = entry.role;
  }
  return role;
}

// Members that have been cut are included, since their batches from before the cut are still
// applied.
store::DeviceKeys device_keys_of(const sync::ChainState& chain) {
  store::DeviceKeys keys;
  for (const auto& [id, member] : chain.members) keys.emplace(std::vector<std::uint8_t>(id.begin(), id.end()), member.sign);
  return keys;
}

// The highest op number dealt with in this stream, or 0 when it has no row yet. take_batch skips
// ops up to this number.
std::expected<std::uint64_t, SyncError> applied_seq(store::WorkspaceDb& db, std::string_view stream) {
  auto statement = db.prepare("SELECT seq FROM local_sync WHERE stream = ?1");
  if (!statement) return std::unexpected(store_error(statement.error()));
  statement->bind_text(1, stream);
  auto row = statement->step();
  if (!row) return std::unexpected(store_error(row.error()));
  return *row ? unsigned_of(statement->column_int(0)) : 0;
}

// The ops of a pulled batch: its body opened under the epoch's batch key and read as an op list.
// The sealed body is let go once it is opened, and the plaintext once the ops are read out of it,
// so that no more than two forms of the batch are ever held at once.
std::expected<std::vector<sync::Wire>, SyncError> open_ops(const crypto::SymmetricKey& epoch_key,
                                                           const sync::BatchHeader& header, PulledBatch& batch) {
  // The lambda keeps the derived batch key alive only for the opening itself.
  auto plaintext = [&] {
    const crypto::SymmetricKey key = sync::derive_batch_key(epoch_key, header.stream, header.workspace);
    return crypto::open_sealed(key, batch.header, batch.body);
  }();
  // Swapping with an empty value gives the memory back, which clear() would not do. From here on
  // batch.body is empty, so whatever hashes or verifies it must have run already.
  Bytes().swap(batch.body);
  if (!plaintext) return std::unexpected(SyncError::crypto(plaintext.error()));
  return sync::read_batch_plaintext(plaintext->bytes());
}

// The position in the stream: prev is the last recorded batch, end the number of the last op up to
// it, log the chained hash up to it. The zeros stand for an empty log, so the first batch must
// have seq 1.
struct Reading {
  std::uint64_t prev = 0;
  std::uint64_t end = 0;
  Bytes32 log{};
};

// Checks, opens, applies and records one pulled batch (steps 1 to 13 of a pulled batch).
std::expected<void, SyncError> take_batch(store::WorkspaceDb& db, const DeviceContext& device,
                                          const sync::ChainState& chain, std::string_view stream,
                                          store::Stream stream_kind, const store::DeviceKeys& keys,
                                          PulledBatch batch, Reading& reading, SyncPassCounts& counts) {
  // With prev at 7 only batch 8 passes: a gap, a repeat or a step back is refused, because both
  // the hash chain and the op numbers build on the batch before.
  if (batch.seq != reading.prev + 1) {
    return std::unexpected(
        SyncError::log_refused(fmt::format("batch {} does not follow batch {}", batch.seq, reading.prev)));
  }
  auto header = sync::decode_wire(batch.header);
  if (!header) return std::unexpected(header.error());
  if (header->workspace != chain.workspace || header->stream != stream) {
    return std::unexpected(SyncError::log_refused("a batch belongs to another workspace or stream"));
  }
  const auto member = chain.members.find(header->device);
  if (member == chain.members.end()) {
    return std::unexpected(SyncError::log_refused("a batch comes from a device that was never a member"));
  }
  // The fixed-size span below requires exactly 64 bytes, so the length is settled before it is
  // built.
  if (batch.signature.size() != 64) {
    return std::unexpected(SyncError::log_refused("a batch signature has the wrong length"));
  }
  if (!crypto::verify_with_context(member->second.sign, "batch", sync::batch_signed_message(batch.header, batch.body),
                                   std::span<const std::uint8_t, 64>(batch.signature.data(), 64))) {
    return std::unexpected(SyncError::log_refused("a batch is not signed by the device it names"));
  }
  // The sender states the log hash it had at seen_seq, and ours at the same batch must match, or
  // the two devices were shown different histories. Zero means the sender had no log yet; where we
  // hold no row for that number there is nothing to compare.
  if (header->seen_seq != 0) {
    auto seen = read_log_checkpoint(db, stream, header->seen_seq);
    if (!seen) return std::unexpected(seen.error());
    if (*seen && (*seen)->hash != header->seen_log_hash) {
      return std::unexpected(
          SyncError::log_refused(fmt::format("the log forked at or before batch {}", header->seen_seq)));
    }
  }
  // Computed here because open_ops empties batch.body further down.
  const Bytes32 next_log = next_log_hash(reading.log, batch.seq, batch.header, batch.body);
  // Ops are numbered by the header's count even if the batch is not applied: with end at 40 and a
  // count of 3 they are 41 to 43, and the next batch starts at 44.
  const std::uint64_t next_end = reading.end + header->count;

  const bool authored = stream == "authored";
  const auto& cut = authored ? member->second.cut : member->second.derived_cut;
  const auto& roles = authored ? member->second.roles : member->second.derived_roles;
  const auto role = role_at(roles, batch.seq);
  // The cut is the first batch that no longer counts: with a cut of 10, batch 9 is applied and
  // batch 10 is not.
  if ((cut && batch.seq >= *cut) || role == sync::Role::read_only) {
    // The ops are passed over but their numbers are used up, so the stream's position moves past
    // them. max() keeps a position that is already further on. The batch is still recorded below,
    // which keeps the hash chain unbroken.
    auto raised = db.prepare(
        "INSERT INTO local_sync (stream, seq) VALUES (?1, ?2) ON CONFLICT (stream) DO UPDATE SET seq = "
        "max(seq, excluded.seq)");
    if (!raised) return std::unexpected(store_error(raised.error()));
    raised->bind_text(1, stream).bind_int(2, clamped(next_end));
    if (auto run = raised->run(); !run) return std::unexpected(store_error(run.error()));
    ++counts.batches_not_applied;
  } else {
    // The key is looked up only for a batch to be applied; one that is passed over needs none.
    const auto epoch_key = device.epoch_keys.find(header->epoch);
    if (epoch_key == device.epoch_keys.end()) {
      return std::unexpected(SyncError::log_refused(
          fmt::format("no key for epoch {}: the membership chain must be read first", header->epoch)));
    }
    auto ops = open_ops(epoch_key->second, *header, batch);
    if (!ops) return std::unexpected(ops.error());
    // next_end was taken from the header's count, so a different number of ops would shift the
    // number of every later op.
    if (ops->size() != header->count) {
      return std::unexpected(SyncError::log_refused("a batch does not hold the number of ops its header says"));
    }
    auto applied = applied_seq(db, stream);
    if (!applied) return std::unexpected(applied.error());
    std::vector<store::RemoteOp> remote;
    remote.reserve(ops->size());
    for (std::size_t i = 0; i < ops->size(); ++i) {
      const std::uint64_t number = reading.end + 1 + i;
      // Happens when an earlier pass applied ops but stopped before recording their batch. With
      // end at 40, three ops and 42 already applied, only op 43 is handed on.
      if (number <= *applied) continue;
      sync::Wire& op = (*ops)[i];
      store::RemoteOp r;
      r.seq = number;
      r.skeleton = std::move(op.skeleton);
      r.signature = std::move(op.signature);
      for (sync::WirePayload& p : op.payloads) {
        r.payloads.push_back(store::RemotePayload{std::move(p.group), std::move(p.salt), p.change, std::move(p.value)});
      }
      remote.push_back(std::move(r));
    }
    // The contents were moved into remote; this frees the emptied vector before the apply.
    std::vector<sync::Wire>().swap(*ops);
    auto received = store::apply_remote_ops(db, chain.workspace, stream_kind, std::move(remote), keys);
    if (!received) {
      // Ops that the store refuses make the log refused, while a failure of the database itself
      // stays a store error.
      if (const auto* refused = std::get_if<store::ApplyError>(&received.error())) {
        return std::unexpected(SyncError::log_refused(refused->message()));
      }
      return std::unexpected(store_error(std::get<store::StoreError>(received.error())));
    }
    counts.ops_received += *received;
  }

  // Written after the ops are applied. In the opposite order, a stop in between would leave a
  // batch marked as read with its ops missing.
  auto record = db.prepare("INSERT OR REPLACE INTO local_log (stream, seq, hash, ops_end) VALUES (?1, ?2, ?3, ?4)");
  if (!record) return std::unexpected(store_error(record.error()));
  record->bind_text(1, stream).bind_int(2, clamped(batch.seq)).bind_blob(3, next_log).bind_int(4, clamped(next_end));
  if (auto run = record->run(); !run) return std::unexpected(store_error(run.error()));
  ++counts.batches_recorded;
  // Moved on only once the row is written, so after an error the reading still matches local_log.
  reading.prev = batch.seq;
  reading.log = next_log;
  reading.end = next_end;
  return {};
}

}  // namespace

// Fills batches greedily and keeps the order. With a batch limit of 100, sizes 60, 40 and 1 give
// {0, 1} and {2}: reaching the limit exactly is allowed. An op over its own limit is set aside
// without closing the batch being filled.
BatchPlan plan_batches(std::span<const std::uint64_t> sizes) {
  BatchPlan plan;
  std::vector<std::size_t> current;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > kOpSizeLimit) {
      plan.too_large.push_back(i);
      continue;
    }
    // The check for an empty batch keeps an op that alone exceeds the batch limit from producing
    // an empty batch; it goes out by itself.
    if (!current.empty() && size + sizes[i] > kBatchSizeLimit) {
      plan.batches.push_back(std::move(current));
      // A moved-from vector has no specified contents, so it is cleared before it is used again.
      current.clear();
      size = 0;
    }
    current.push_back(i);
    size += sizes[i];
  }
  if (!current.empty()) plan.batches.push_back(std::move(current));
  return plan;
}

std::expected<std::optional<LogCheckpoint>, SyncError> read_log_checkpoint(store::WorkspaceDb& db,
                                                                           std::string_view stream,
                                                                           std::optional<std::uint64_t> at) {
  // Without a number the newest row is wanted. Its "?2 = ?2" keeps the second parameter in use so
  // that one bind line serves both queries; it is bound to 0 because NULL = NULL would match no
  // row.
  auto statement =
      at ? db.prepare("SELECT seq, hash, ops_end FROM local_log WHERE stream = ?1 AND seq = ?2")
         : db.prepare("SELECT seq, hash, ops_end FROM local_log WHERE stream = ?1 AND ?2 = ?2 ORDER BY seq DESC LIMIT 1");
  if (!statement) return std::unexpected(store_error(statement.error()));
  statement->bind_text(1, stream).bind_int(2, at ? clamped(*at) : 0);
  auto row = statement->step();
  if (!row) return std::unexpected(store_error(row.error()));
  if (!*row) return std::optional<LogCheckpoint>();
  LogCheckpoint checkpoint;
  checkpoint.seq = unsigned_of(statement->column_int(0));
  const auto hash = statement->column_blob(1);
  // Copied only at the exact length, so a stored blob of another size cannot overrun the array.
  if (hash.size() == checkpoint.hash.size()) std::copy(hash.begin(), hash.end(), checkpoint.hash.begin());
  checkpoint.ops_end = unsigned_of(statement->column_int(2));
  return std::optional<LogCheckpoint>(checkpoint);
}

// Hashes the previous log hash, the batch number and the hash of the signed message, so one value
// vouches for every batch before it. The number goes in as eight bytes, highest first: 258 ends in
// 1, 2. Changing the order or the width would break the match with hashes already stored and with
// those of other devices.
Bytes32 next_log_hash(const Bytes32& log, std::uint64_t seq, std::span<const std::uint8_t> header,
                      std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, 8> number{};
  for (int i = 0; i < 8; ++i) number[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  base::Blake3Hasher hasher;
  hasher.update(log).update(number).update(base::blake3_hash(sync::batch_signed_message(header, body)));
  return hasher.finalize();
}

std::expected<SyncPassCounts, SyncError> sync_pass(store::WorkspaceDb& db, RelayClient& client,
                                                   const DeviceContext& device, const sync::ChainState& chain,
                                                   std::string_view stream) {
  const store::Stream stream_kind = stream == "derived" ? store::Stream::derived : store::Stream::authored;
  SyncPassCounts counts;
  Reading reading;
  auto latest = read_log_checkpoint(db, stream, std::nullopt);
  if (!latest) return std::unexpected(latest.error());
  // The fields are given in Reading's order (prev, end, log), which is not the order in which the
  // checkpoint's columns are read.
  if (*latest) reading = Reading{(*latest)->seq, (*latest)->ops_end, (*latest)->hash};

  std::optional<SyncError> push_failure;
  const auto self = chain.members.find(device.device);
  // A device that is not a member, has been cut, or whose latest role is read-only just pulls. A
  // member without any role entry may push.
  const bool pushes = self != chain.members.end() && !self->second.cut &&
                      (self->second.roles.empty() || self->second.roles.back().role != sync::Role::read_only);
  if (pushes) {
    auto unsent = read_unsent(db, stream);
    if (!unsent) return std::unexpected(unsent.error());
    const auto batches = form_batches(std::move(*unsent), counts.ops_too_large);
    for (const OutgoingBatch& batch : batches) {
      const std::vector<sync::Wire>& ops = batch.ops;
      // rbegin() on an empty map would be undefined, and the count has to fit the header's 32
      // bits.
      if (device.epoch_keys.empty() || ops.size() > 0xffffffffULL) return std::unexpected(SyncError::undecodable());
      const auto& [epoch, epoch_key] = *device.epoch_keys.rbegin();
      sync::BatchHeader header;
      header.workspace = chain.workspace;
      header.stream = std::string(stream);
      header.epoch = epoch;
      header.device = device.device;
      header.incarnation = device.incarnation;
      header.batch_id = batch_id_of(ops);
      header.count = static_cast<std::uint32_t>(ops.size());
      header.membership_head = chain.head;
      // The position from before the pull, the same for every batch of this pass; receivers
      // compare it with their own log in take_batch.
      header.seen_seq = reading.prev;
      header.seen_log_hash = reading.log;
      auto sealed = sync::crypt_batch(header, ops, epoch_key, device.signing_key);
      if (!sealed) return std::unexpected(sealed.error());
      auto pushed = push_batches(client, stream, header.batch_id, sealed->header, sealed->body, sealed->signature);
      if (!pushed) {
        if (!is_push_pause(pushed.error())) return std::unexpected(pushed.error());
        // Kept for after the pull. The batches not yet sent still have no seq, so a later pass
        // reads them again.
        push_failure = pushed.error();
        break;
      }
      counts.ops_pushed += ops.size();
      // Done only after the relay has accepted the batch. ops_pushed includes repeated sendings,
      // ops_first_sent does not.
      auto first = leave_outbox(db, batch.op_ids);
      if (!first) return std::unexpected(first.error());
      counts.ops_first_sent += *first;
    }
  }

  auto pulled = pull_batches_paged(client, stream, reading.prev, device.scratch);
  // When both halves fail, the earlier push error is the one reported.
  if (!pulled) return std::unexpected(push_failure ? *push_failure : pulled.error());
  const store::DeviceKeys keys = device_keys_of(chain);
  while (true) {
    auto batch = pulled->next();
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) break;
    if (auto taken = take_batch(db, device, chain, stream, stream_kind, keys, std::move(**batch), reading, counts);
        !taken) {
      return std::unexpected(taken.error());
    }
  }
  // The counts are dropped here, but the batches pulled above stay applied and recorded.
  if (push_failure) return std::unexpected(*push_failure);
  return counts;
}

}  // namespace tallyhand::relay
