// Applying a batch of ops from other computers to a fresh workspace database, then reading what
// it made. The input chooses the ops (byte_reader.hpp) and the target builds them: it signs them
// with the keys of two known devices, and can fix the commitments, the chains and the relay
// numbers so that the checks after the signature are reached.
//
// Layout of an input: batch flags; then per op (1 to 4): op flags, relay number, chain
// position, author kind, author name, action, time, changes (0 to 3: table, row id, kind, seen,
// payloads 0 to 2: group, value, salt byte).
//
// Properties: a batch is refused by one of the checks, never by a failing database statement (a
// batch that fails in the database after passing the checks stalls sync for good: the next
// pass meets it again); a refused batch leaves nothing behind; an applied batch can be read back
// by the row, event, history and conflict readers, and the same ops numbered again are all known.
#include <array>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "byte_reader.hpp"
#include "crypto/sign.hpp"
#include "fuzz_support.hpp"
#include "store/apply.hpp"
#include "store/conflicts.hpp"
#include "store/db.hpp"
#include "store/read.hpp"

using namespace tallyhand;

namespace {

namespace fs = std::filesystem;

// Batch flags.
constexpr std::uint8_t kDerived = 1, kSign = 2, kCommit = 4, kChain = 8, kSequence = 16, kOnlyDeviceA = 32;
// Op flags.
constexpr std::uint8_t kDeviceB = 1, kRawSkeleton = 2, kRepeatPayload = 4, kRepeatOther = 8, kOtherWorkspace = 16;

constexpr std::string_view kTables[] = {"track", "release", "contract", "document", "statement", "artist"};
constexpr std::string_view kRows[] = {"t1", "t2", "r1"};
constexpr std::string_view kGroups[] = {"identity", "filing", "file", "frozen", "terms"};
constexpr std::string_view kValues[] = {R"({"title":"T1"})", R"({"title":"Other"})", "{}", "null",
                                        "0000000000000000000000000000000000000000000000000000000000000000"};

store::Id16 id16(std::uint8_t tag) {
  store::Id16 id{};
  id.fill(tag);
  return id;
}

struct Device {
  crypto::SigningKey key;
  store::Id16 id;
  store::Id16 incarnation;
};

Device device(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  return {crypto::signing_key_from_seed(seed), id16(tag), id16(static_cast<std::uint8_t>(tag ^ 0x80))};
}

const fs::path& scratch() {
  static const fs::path path = fuzz::scratch_folder("apply");
  return path;
}

struct Batch {
  store::Stream stream = store::Stream::authored;
  std::vector<store::RemoteOp> ops;
  std::set<store::RowRef> rows;
  store::DeviceKeys keys;
};

std::vector<store::ChangeEntry> read_changes(fuzz::ByteReader& in, std::uint8_t flags, const store::OpId& last,
                                             std::vector<store::RemotePayload>& payloads, std::set<store::RowRef>& rows) {
  std::vector<store::ChangeEntry> changes(in.pick(4));
  for (std::uint32_t c = 0; c < changes.size(); ++c) {
    store::ChangeEntry& change = changes[c];
    change.table = in.word(kTables);
    change.row_id = in.word(kRows);
    change.kind = static_cast<store::ChangeKind>(in.pick(5));
    if (in.byte() & 1) change.seen = last;
    rows.insert({change.table, change.row_id});
    const std::size_t count = in.pick(3);
    for (std::size_t p = 0; p < count; ++p) {
      store::RemotePayload payload;
      payload.change = c;
      payload.grp = in.word(kGroups);
      payload.value = in.word(kValues, 48);
      payload.salt.assign(32, in.byte());
      store::Salt salt{};
      std::copy(payload.salt.begin(), payload.salt.end(), salt.begin());
      store::Commitment commitment{};
      if (flags & kCommit) commitment = store::commitment_of(salt, payload.value);
      change.commitments.push_back({payload.grp, commitment});
      payloads.push_back(std::move(payload));
    }
  }
  return changes;
}

Batch read_batch(fuzz::ByteReader& in, const store::Id16& workspace, const Device& a, const Device& b) {
  Batch batch;
  const std::uint8_t flags = in.byte();
  batch.stream = (flags & kDerived) ? store::Stream::derived : store::Stream::authored;
  batch.keys[{a.id.begin(), a.id.end()}] = a.key.public_key();
  if (!(flags & kOnlyDeviceA)) batch.keys[{b.id.begin(), b.id.end()}] = b.key.public_key();

  std::map<bool, std::pair<std::uint64_t, store::OpId>> chains;  // by device: last n and op id
  store::OpId last{};
  const std::size_t count = 1 + in.pick(4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t op_flags = in.byte();
    const Device& author = (op_flags & kDeviceB) ? b : a;
    store::RemoteOp op;
    op.seq = (flags & kSequence) ? i + 1 : in.byte();
    store::Skeleton skeleton;
    skeleton.workspace = (op_flags & kOtherWorkspace) ? id16(0x77) : workspace;
    skeleton.stream = batch.stream;
    skeleton.device = author.id;
    skeleton.incarnation = author.incarnation;
    auto& chain = chains[(op_flags & kDeviceB) != 0];
    skeleton.n = in.byte();
    if (flags & kChain) {
      skeleton.n = chain.first + 1;
      skeleton.head = chain.second;
    }
    constexpr std::string_view kAuthors[] = {"user", "pipeline"};
    skeleton.author_kind = in.word(kAuthors);
    skeleton.author_name = in.text(16);
    skeleton.action = in.text(16);
    skeleton.time_ms = 1'700'000'000'000 + in.byte() * 1000ull;
    skeleton.changes = read_changes(in, flags, last, op.payloads, batch.rows);
    if (!op.payloads.empty() && (op_flags & kRepeatPayload)) op.payloads.push_back(op.payloads.back());
    if (!op.payloads.empty() && (op_flags & kRepeatOther)) {
      op.payloads.push_back(op.payloads.front());
      op.payloads.back().value += " ";
    }
    if (op_flags & kRawSkeleton) {
      const std::string raw = in.text(200);
      op.skeleton.assign(raw.begin(), raw.end());
    } else {
      op.skeleton = store::encode_skeleton(skeleton);
    }
    const store::OpId id = store::op_id_of(op.skeleton);
    op.signature.assign(64, 0);
    if (flags & kSign) {
      const crypto::Signature signature = store::sign_op(author.key, id);
      op.signature.assign(signature.begin(), signature.end());
    }
    chain = {skeleton.n, id};
    last = id;
    batch.ops.push_back(std::move(op));
  }
  return batch;
}

std::int64_t count_of(store::WorkspaceDb& db, const char* sql) {
  auto query = db.prepare(sql);
  FUZZ_CHECK(query.has_value());
  const auto row = query->step();
  FUZZ_CHECK(row.has_value() && *row);
  return query->column_int(0);
}

void read_back(store::WorkspaceDb& db, const Batch& batch) {
  std::set<std::string> tables;
  for (const store::RowRef& row : batch.rows) {
    tables.insert(row.table);
    FUZZ_CHECK(store::read_row(db, row.table, row.row_id).has_value());
    FUZZ_CHECK(store::read_cells(db, row.table, row.row_id).has_value());
    const auto events = store::read_events(db, row.table, row.row_id);
    FUZZ_CHECK(events.has_value());
    FUZZ_CHECK(store::read_authored_ops(db, row, 20).has_value());
  }
  for (const std::string& table : tables) FUZZ_CHECK(store::list_row_ids(db, table).has_value());
  const auto history = store::read_authored_ops(db, std::nullopt, 100);
  FUZZ_CHECK(history.has_value());
  if (batch.stream == store::Stream::derived) FUZZ_CHECK(history->empty());
  FUZZ_CHECK(store::list_conflicts(db).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  static const Device a = device(1), b = device(2);
  const store::Id16 workspace = id16(0x5A);
  fuzz::ByteReader in(fuzz::Bytes(data, size));
  const Batch batch = read_batch(in, workspace, a, b);

  // A fresh database for every input, copied from one made once: making the schema anew
  // would cost most of the run.
  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  static const fs::path fresh = [&key] {
    const fs::path made = scratch() / "fresh.db";
    FUZZ_CHECK(store::create_workspace_db(made, key).has_value());
    return made;
  }();
  const fs::path path = scratch() / "workspace.db";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  fs::copy_file(fresh, path);
  {
    auto db = store::open_workspace_db(path, key);
    FUZZ_CHECK(db.has_value());
    const auto applied = store::apply_remote_ops(*db, workspace, batch.stream, batch.ops, batch.keys);
    if (!applied) {
      FUZZ_CHECK(std::holds_alternative<store::ApplyError>(applied.error()));
      FUZZ_CHECK(!store::message(applied.error()).empty());
      FUZZ_CHECK(count_of(*db, "SELECT count(*) FROM ws_op") == 0);
      FUZZ_CHECK(count_of(*db, "SELECT count(*) FROM ws_row") == 0);
      FUZZ_CHECK(count_of(*db, "SELECT count(*) FROM ws_op_payload") == 0);
    } else {
      FUZZ_CHECK(*applied <= batch.ops.size());
      FUZZ_CHECK(count_of(*db, "SELECT count(*) FROM ws_op") == static_cast<std::int64_t>(*applied));
      read_back(*db, batch);
      // The same ops again, numbered after the first batch: every one is already held.
      std::vector<store::RemoteOp> again = batch.ops;
      for (std::size_t i = 0; i < again.size(); ++i) again[i].seq = batch.ops.back().seq + 1 + i;
      const auto repeated = store::apply_remote_ops(*db, workspace, batch.stream, again, batch.keys);
      FUZZ_CHECK(repeated.has_value() && *repeated == 0);
    }
  }
  return 0;
}
