/*
 * Takes a batch of remote ops into the database inside one write transaction. Apply::run reads the
 * stream's last applied number, hands the ops one by one to apply(), then replays the rows
 * gathered in touched_ and records the new number before it commits. For each op, read_skeleton
 * decodes the signed bytes into an OpView, and the signature and payloads are checked against that
 * view before the op is looked up or written. last_applied_ carries the expected relay number from
 * one op to the next, so the ops must come in relay order. An error at any step returns before
 * commit().
 */
#include "store/apply.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/canonical_cbor.hpp"
#include "store/op.hpp"
#include "store/read.hpp"
#include "store/replay.hpp"
#include "store/transaction.hpp"

namespace tallyhand::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = ApplyError::Kind;

constexpr std::string_view kLastApplied = "SELECT seq FROM local_sync WHERE stream = ?1";
constexpr std::string_view kKnownOp = "SELECT seq FROM ws_op WHERE op_id = ?1";
// The seq IS NULL condition keeps the first number an op receives; for an op that has one already,
// nothing is updated.
constexpr std::string_view kNumberOwnOp = "UPDATE ws_op SET seq = ?2 WHERE op_id = ?1 AND seq IS NULL";
constexpr std::string_view kLeaveOutbox = "DELETE FROM local_outbox WHERE op_id = ?1";
// continues_chain reads these columns by position, n as 0 and head as 1, so their order matters.
constexpr std::string_view kChainOf = "SELECT n, head FROM ws_chain WHERE device = ?1 AND incarnation = ?2 AND stream = ?3";
constexpr std::string_view kInsertOp =
    "INSERT INTO ws_op (op_id, stream, seq, device, incarnation, n, skeleton, signature)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kInsertPayload =
    "INSERT INTO ws_op_payload (op_id, change, grp, salt, value) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertOpRow = "INSERT INTO ws_op_row (op_id, change, tbl, row_id) VALUES (?1, ?2, ?3, ?4)";
// A chain never moves backwards: an op older than the chain's last one leaves it as it is.
constexpr std::string_view kAdvanceChain =
    "INSERT INTO ws_chain (device, incarnation, stream, n, head) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT (device, incarnation, stream) DO UPDATE SET n = excluded.n, head = excluded.head"
    " WHERE excluded.n > ws_chain.n";
// Overwrites without a condition, unlike kAdvanceChain. The number cannot fall, because run()
// starts from the stored one and apply() only moves it up by one.
constexpr std::string_view kRecordApplied =
    "INSERT INTO local_sync (stream, seq) VALUES (?1, ?2) ON CONFLICT (stream) DO UPDATE SET seq = excluded.seq";

// Relay numbers and chain counters are unsigned 64-bit; the database keeps signed ones.
std::int64_t stored_number(std::uint64_t value) {
  // Clamps instead of wrapping: 2^63 is stored as INT64_MAX, where a plain cast would give a
  // negative number.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
}

// A change is known by its position in OpView::changes; RemotePayload::change and the change
// column of ws_op_row hold that same index.
struct Change {
  std::string table;
  std::string row_id;
  std::vector<std::pair<std::string, Bytes>> commitments;  // (group, commitment), in entry order
};

// What the applier reads of a skeleton.
struct OpView {
  Bytes device;
  Bytes incarnation;
  // Counts from 1 within a chain, so the default 0 is no valid position for a new op.
  std::uint64_t n = 0;
  // The op id of the chain's previous op, or 32 zero bytes for the first one.
  Bytes head;
  std::vector<Change> changes;
};

// Gives nullopt as soon as one element is absent or of the wrong type. Arrays longer than expected
// are accepted and their extra elements ignored. The strings and bytes are copied, so the result
// does not depend on how long the CBOR value lives.
std::optional<Change> read_change(const base::CborValue& value) {
  if (!value.is_array() || value.as_array().size() < ChangeAt::count) return std::nullopt;
  const CborElements e(value.as_array());
  const std::string* table = e.text_at(ChangeAt::table);
  const std::string* row_id = e.text_at(ChangeAt::row_id);
  const auto commitments = e.array_at(ChangeAt::commitments);
  // The kind must be present as text, but it is not kept: nothing in the applier acts on it.
  if (table == nullptr || row_id == nullptr || e.text_at(ChangeAt::kind) == nullptr || !commitments) {
    return std::nullopt;
  }
  Change change{*table, *row_id, {}};
  for (const base::CborValue& pair : commitments->all()) {
    if (!pair.is_array() || pair.as_array().size() < CommitmentAt::count) return std::nullopt;
    const CborElements p(pair.as_array());
    const std::string* group = p.text_at(CommitmentAt::group);
    const std::vector<std::uint8_t>* commitment = p.bytes_at(CommitmentAt::commitment);
    if (group == nullptr || commitment == nullptr) return std::nullopt;
    change.commitments.emplace_back(*group, *commitment);
  }
  return change;
}

// The chain position of the op: its device, incarnation, n and head, in the applier's stream.
bool read_chain_position(const CborElements& e, Stream stream, OpView& op) {
  const std::string* stream_text = e.text_at(SkeletonAt::stream);
  const std::vector<std::uint8_t>* device = e.bytes_at(SkeletonAt::device);
  const std::vector<std::uint8_t>* incarnation = e.bytes_at(SkeletonAt::incarnation);
  const auto n = e.unsigned_at(SkeletonAt::n);
  const std::vector<std::uint8_t>* head = e.bytes_at(SkeletonAt::head);
  if (stream_text == nullptr || device == nullptr || incarnation == nullptr || !n || head == nullptr) return false;
  // An op of another stream fails here, and read_skeleton reports it as undecodable. All checks
  // come before the first assignment, so `op` is left unchanged on failure.
  if (*stream_text != stream_name(stream)) return false;
  op.device = *device;
  op.incarnation = *incarnation;
  op.n = *n;
  op.head = *head;
  return true;
}

// Decodes in a fixed order that decides which error is reported: version first, then workspace,
// then changes, then the chain position. An op that has both another version and another workspace
// is therefore undecodable, not other_workspace.
std::expected<OpView, ApplyError> read_skeleton(std::span<const std::uint8_t> bytes, const Id16& workspace_id,
                                                Stream stream) {
  const ApplyError undecodable(Kind::undecodable);
  const auto view = SkeletonView::decode(bytes);
  if (!view || view->elements().size() == 0) return std::unexpected(undecodable);
  const CborElements e = view->elements();
  // An absent version compares unequal to the constant as well, so it is refused by the same test.
  if (e.unsigned_at(SkeletonAt::version) != kSkeletonVersion) return std::unexpected(undecodable);

  const std::vector<std::uint8_t>* workspace = e.bytes_at(SkeletonAt::workspace);
  // The comparison covers the lengths too, so a workspace id that is merely a prefix of the right
  // one does not match.
  if (workspace == nullptr || !std::ranges::equal(*workspace, workspace_id)) {
    return std::unexpected(ApplyError(Kind::other_workspace));
  }

  const auto changes = view->changes();
  if (!changes) return std::unexpected(undecodable);
  OpView op;
  for (const base::CborValue& entry : changes->all()) {
    auto change = read_change(entry);
    if (!change) return std::unexpected(undecodable);
    op.changes.push_back(std::move(*change));
  }
  if (!read_chain_position(e, stream, op)) return std::unexpected(undecodable);
  return op;
}

// Recomputes the commitment from each payload's salt and value and compares it with the signed
// one. The loop runs over the payloads, so a commitment for which no payload came is not an error.
bool payloads_match(const OpView& op, std::span<const RemotePayload> payloads) {
  for (const RemotePayload& payload : payloads) {
    // Must come before the index is used: with two changes, 0 and 1 are valid and 2 is refused.
    if (payload.change >= op.changes.size()) return false;
    const auto& commitments = op.changes[payload.change].commitments;
    const auto entry = std::ranges::find(commitments, payload.grp, &std::pair<std::string, Bytes>::first);
    if (entry == commitments.end()) return false;
    // The copy below writes as many bytes as payload.salt holds into a fixed-size salt, so the
    // length has to be settled first.
    if (payload.salt.size() != 32 || entry->second.size() != 32) return false;
    Salt salt{};
    std::ranges::copy(payload.salt, salt.begin());
    if (!std::ranges::equal(commitment_of(salt, payload.value), entry->second)) return false;
  }
  return true;
}

// The payloads with every exact repeat of a (change, group) payload left out, or the first
// (change, group) that is given twice with another salt or value.
std::expected<std::vector<RemotePayload>, ApplyError> distinct_payloads(std::span<const RemotePayload> payloads) {
  std::vector<RemotePayload> distinct;
  distinct.reserve(payloads.size());
  // The keys view the group names in `payloads` and the values point at its elements. Both stay
  // valid because `payloads` is not changed here, whereas `distinct` is still growing.
  std::map<std::pair<std::uint32_t, std::string_view>, const RemotePayload*> seen;
  for (const RemotePayload& payload : payloads) {
    // try_emplace leaves an existing entry alone, so later repeats are compared with the first
    // payload of that key. Given (0, "a") three times with values x, x and y, the first is kept,
    // the second dropped and the third refused.
    const auto [at, first] = seen.try_emplace({payload.change, payload.grp}, &payload);
    if (first) {
      distinct.push_back(payload);
      continue;
    }
    const RemotePayload& earlier = *at->second;
    if (earlier.salt != payload.salt || earlier.value != payload.value) {
      return std::unexpected(ApplyError::repeated_value(payload.change, payload.grp));
    }
  }
  return distinct;
}

// Serves one batch: last_applied_ is set at the start of run(), but new_ops_ and touched_ only
// grow. The object keeps references to the database, the workspace id and the device keys, which
// must outlive it; both callers build it and run it in a single expression.
class Apply {
 public:
  Apply(WorkspaceDb& db, const Id16& workspace_id, Stream stream, const DeviceKeys& device_keys)
      : db_(db), workspace_id_(workspace_id), stream_(stream), stream_text_(stream_name(stream)), device_keys_(device_keys) {}

  // `owned`, when given, holds the ops of `ops` and is emptied once they are stored.
  std::expected<std::uint64_t, ApplyFailure> run(std::span<const RemoteOp> ops, std::vector<RemoteOp>* owned = nullptr) {
    // The write transaction starts before the last number is read, so no other writer can move
    // that number between the read and the update.
    auto transaction = WriteTransaction::begin(db_);
    if (!transaction) return std::unexpected(transaction.error());
    auto last = last_applied();
    if (!last) return std::unexpected(last.error());
    last_applied_ = *last;

    for (const RemoteOp& op : ops) {
      if (auto applied = apply(op); !applied) return std::unexpected(applied.error());
    }
    // Swapping with an empty vector releases the memory, which clear() would not do. From here on
    // `ops` refers to freed elements, so the steps below work from touched_ and last_applied_
    // alone.
    if (owned != nullptr) std::vector<RemoteOp>().swap(*owned);
    // One memo is handed to every replay of the batch.
    ReplayMemo memo;
    // Runs after the whole batch is stored, so a row named by several ops is rebuilt from all of
    // them together.
    for (const RowRef& row : touched_) {
      if (auto done = replay_row(db_, row.table, row.row_id, memo); !done) return std::unexpected(done.error());
    }
    auto recorded = db_.run_cached(kRecordApplied, [&](Statement& s) {
      s.bind_text(1, stream_text_).bind_int(2, stored_number(last_applied_));
    });
    if (!recorded) return std::unexpected(recorded.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return new_ops_;
  }

 private:
  std::expected<std::uint64_t, StoreError> last_applied() {
    auto query = db_.cached(kLastApplied);
    if (!query) return std::unexpected(query.error());
    (*query)->bind_text(1, stream_text_);
    auto found = (*query)->step();
    if (!found) return std::unexpected(found.error());
    // A stream without a row counts from 0, so its first op must have number 1.
    if (!*found) return 0;
    // A negative stored number would become a huge unsigned one, so it is read as 0.
    return static_cast<std::uint64_t>(std::max<std::int64_t>((*query)->column_int(0), 0));
  }

  // Checks one op, then writes it. Everything that can be decided from the op itself and the
  // device keys comes before the first query. last_applied_ moves last, when the op has been taken
  // in full.
  std::expected<void, ApplyFailure> apply(const RemoteOp& remote) {
    // With 41 applied, only 42 is accepted; 41 again or 43 ends the batch.
    if (remote.seq != last_applied_ + 1) return std::unexpected(ApplyError::sequence_gap(remote.seq));
    auto op = read_skeleton(remote.skeleton, workspace_id_, stream_);
    if (!op) return std::unexpected(op.error());
    const OpId op_id = op_id_of(remote.skeleton);

    // The key is chosen by the device named in the skeleton, so the skeleton has to be decoded
    // before its signature can be checked.
    const auto key = device_keys_.find(op->device);
    if (key == device_keys_.end()) return std::unexpected(ApplyError(Kind::foreign_device));
    // The length test guards the fixed 64-byte span built in the next operand, which does not
    // check the length itself.
    if (remote.signature.size() != 64 ||
        !verify_op_signature(key->second, op_id, std::span<const std::uint8_t, 64>(remote.signature.data(), 64))) {
      return std::unexpected(ApplyError(Kind::bad_signature));
    }
    // Runs before payloads_match, so that exact repeats are hashed and stored once and a
    // conflicting repeat is reported as repeated_value rather than value_mismatch.
    auto payloads = distinct_payloads(remote.payloads);
    if (!payloads) return std::unexpected(payloads.error());
    if (!payloads_match(*op, *payloads)) return std::unexpected(ApplyError(Kind::value_mismatch));

    auto known = is_known(op_id);
    if (!known) return std::unexpected(known.error());
    // A known op skips the chain check, which it could fail without being wrong: with the chain at
    // n = 7, a known op with n = 5 is not the next one.
    if (*known) {
      if (auto done = take_relay_number(op_id, remote.seq); !done) return std::unexpected(done.error());
    } else {
      if (auto done = store_new(op_id, *op, remote, *payloads); !done) return done;
      ++new_ops_;
    }
    // The op's id becomes the head that the chain's next op must name. For a known op at or behind
    // the chain's last position, the statement changes nothing.
    auto advanced = db_.run_cached(kAdvanceChain, [&](Statement& s) {
      s.bind_blob(1, op->device)
          .bind_blob(2, op->incarnation)
          .bind_text(3, stream_text_)
          .bind_int(4, stored_number(op->n))
          .bind_blob(5, op_id);
    });
    if (!advanced) return std::unexpected(advanced.error());
    // Rows of known ops are added too, not just those of new ones.
    for (const Change& change : op->changes) touched_.insert({change.table, change.row_id});
    last_applied_ = remote.seq;
    return {};
  }

  std::expected<bool, StoreError> is_known(const OpId& op_id) {
    auto query = db_.cached(kKnownOp);
    if (!query) return std::unexpected(query.error());
    (*query)->bind_blob(1, op_id);
    // Whether a row was found is the whole answer; the selected seq is not read.
    return (*query)->step();
  }

  // An op this computer holds already, most often its own coming back from the relay.
  std::expected<void, StoreError> take_relay_number(const OpId& op_id, std::uint64_t seq) {
    // Only the number and the outbox entry change; the payloads and rows stored with the op stay
    // as they are.
    auto numbered = db_.run_cached(kNumberOwnOp,
                               [&](Statement& s) { s.bind_blob(1, op_id).bind_int(2, stored_number(seq)); });
    if (!numbered) return numbered;
    return db_.run_cached(kLeaveOutbox, [&](Statement& s) { s.bind_blob(1, op_id); });
  }

  // Whether the op is the next one of its chain, as far as this computer has seen it.
  std::expected<bool, StoreError> continues_chain(const OpView& op) {
    auto query = db_.cached(kChainOf);
    if (!query) return std::unexpected(query.error());
    (*query)->bind_blob(1, op.device).bind_blob(2, op.incarnation).bind_text(3, stream_text_);
    auto found = (*query)->step();
    if (!found) return std::unexpected(found.error());
    // The size test is needed beside all_of, which is true for an empty head.
    if (!*found) return op.n == 1 && op.head.size() == 32 && std::ranges::all_of(op.head, [](auto b) { return b == 0; });
    const std::int64_t stored = (*query)->column_int(0);
    // With 4 stored, only n = 5 continues the chain. The sign is tested first because a negative
    // number would turn into a large one in the cast.
    if (stored < 0 || op.n != static_cast<std::uint64_t>(stored) + 1) return false;
    return std::ranges::equal(op.head, (*query)->column_blob(1));
  }

  // Writes the op, its payloads and one row per change, after the chain check has passed.
  // `payloads` is the list without repeats from apply(), which is why it is passed beside
  // `remote`.
  std::expected<void, ApplyFailure> store_new(const OpId& op_id, const OpView& op, const RemoteOp& remote,
                                              std::span<const RemotePayload> payloads) {
    auto continues = continues_chain(op);
    if (!continues) return std::unexpected(continues.error());
    if (!*continues) return std::unexpected(ApplyError(Kind::chain_broken));

    auto inserted = db_.run_cached(kInsertOp, [&](Statement& s) {
      s.bind_blob(1, op_id)
          .bind_text(2, stream_text_)
          .bind_int(3, stored_number(remote.seq))
          .bind_blob(4, op.device)
          .bind_blob(5, op.incarnation)
          .bind_int(6, stored_number(op.n))
          .bind_blob(7, remote.skeleton)
          .bind_blob(8, remote.signature);
    });
    if (!inserted) return std::unexpected(inserted.error());
    for (const RemotePayload& payload : payloads) {
      auto done = db_.run_cached(kInsertPayload, [&](Statement& s) {
        s.bind_blob(1, op_id).bind_int(2, payload.change).bind_text(3, payload.grp).bind_blob(4, payload.salt).bind_text(5, payload.value);
      });
      if (!done) return std::unexpected(done.error());
    }
    // Each change gets its row here, also one that came without any payload, so the op can be
    // found from all the rows it names.
    for (std::size_t i = 0; i < op.changes.size(); ++i) {
      auto done = db_.run_cached(kInsertOpRow, [&](Statement& s) {
        s.bind_blob(1, op_id)
            .bind_int(2, static_cast<std::int64_t>(i))
            .bind_text(3, op.changes[i].table)
            .bind_text(4, op.changes[i].row_id);
      });
      if (!done) return std::unexpected(done.error());
    }
    return {};
  }

  WorkspaceDb& db_;
  const Id16& workspace_id_;
  Stream stream_;
  std::string_view stream_text_;
  const DeviceKeys& device_keys_;
  // Replaced by the stored number before the first op is looked at, then raised op by op.
  std::uint64_t last_applied_ = 0;
  std::uint64_t new_ops_ = 0;
  // A set, so that a row touched many times in a batch is held once.
  std::set<RowRef> touched_;
};

}  // namespace

// Fills in the number that message() prints; for the other kinds seq() stays 0.
ApplyError ApplyError::sequence_gap(std::uint64_t seq) {
  ApplyError error(Kind::sequence_gap);
  error.seq_ = seq;
  return error;
}

// The change index and group are set only here, and message() reads them only for this kind.
ApplyError ApplyError::repeated_value(std::uint32_t change, std::string group) {
  ApplyError error(Kind::repeated_value);
  error.change_ = change;
  error.group_ = std::move(group);
  return error;
}

// The switch covers all the kinds without a default, so the empty text at the end is reached only
// by a value that is no enumerator.
std::string ApplyError::message() const {
  switch (kind_) {
    case Kind::undecodable: return "an op cannot be decoded";
    case Kind::other_workspace: return "an op is for another workspace";
    case Kind::foreign_device: return "an op is signed by a device this workspace does not know";
    case Kind::bad_signature: return "an op's signature does not verify";
    case Kind::value_mismatch: return "a value does not match what was signed";
    case Kind::sequence_gap: return fmt::format("the relay's numbering has a gap or a repeat at {}", seq_);
    case Kind::chain_broken: return "a device's chain is broken: an op is missing or was replaced";
    case Kind::repeated_value:
      return fmt::format("an op gives the value of group {} of change {} twice, differently", group_, change_);
  }
  return {};
}

// The variant has two alternatives, so whatever is not an ApplyError must be a StoreError.
std::string message(const ApplyFailure& failure) {
  if (const auto* refusal = std::get_if<ApplyError>(&failure)) return refusal->message();
  return std::get<StoreError>(failure).message();
}

// Leaves the ops with the caller: without an owner to empty, run() keeps them in memory through
// the replay.
std::expected<std::uint64_t, ApplyFailure> apply_remote_ops(WorkspaceDb& db, const Id16& workspace_id, Stream stream,
                                                            std::span<const RemoteOp> ops,
                                                            const DeviceKeys& device_keys) {
  return Apply(db, workspace_id, stream, device_keys).run(ops);
}

std::expected<std::uint64_t, ApplyFailure> apply_remote_ops(WorkspaceDb& db, const Id16& workspace_id, Stream stream,
                                                            std::vector<RemoteOp>&& ops,
                                                            const DeviceKeys& device_keys) {
  // The ops move into a local that run() can empty halfway. They are gone for the caller after a
  // refusal too, since the local ends with this call.
  std::vector<RemoteOp> taken = std::move(ops);
  return Apply(db, workspace_id, stream, device_keys).run(taken, &taken);
}

}  // namespace tallyhand::store
