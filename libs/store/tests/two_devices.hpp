// A workspace on several computers in one test: each computer ("device") has its own real
// workspace database and signing key, and a relay stand-in between them numbers the ops that
// the devices push, stream by stream from 1, and hands each device the ops it has not applied
// yet, the way the sync pass does (push the outbox, pull what the relay numbered after
// local_sync, apply it as one batch).
//
//   TwoDevicesTest: a fixture with devices a() and b() and relay(); add_device() makes more.
//   derived_state(): the replay's tables as text, to compare what two computers derived.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "store/apply.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::store::testing {

inline Id16 id16(std::uint8_t tag) {
  Id16 id{};
  id.fill(tag);
  return id;
}

inline std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The stored op as the sync pass sends it: skeleton, signature, and its payloads by change, then
// group.
inline RemoteOp export_op(WorkspaceDb& db, const OpId& op_id, std::uint64_t seq) {
  RemoteOp op;
  op.seq = seq;
  auto head = db.prepare("SELECT skeleton, signature FROM ws_op WHERE op_id = ?1");
  EXPECT_TRUE(head.has_value());
  head->bind_blob(1, op_id);
  auto found = head->step();
  EXPECT_TRUE(found.has_value() && *found) << "no op to export";
  if (!found || !*found) return op;
  op.skeleton = bytes_of(head->column_blob(0));
  op.signature = bytes_of(head->column_blob(1));
  auto payloads = db.prepare("SELECT change, grp, salt, value FROM ws_op_payload WHERE op_id = ?1 ORDER BY change, grp");
  payloads->bind_blob(1, op_id);
  while (payloads->step().value_or(false)) {
    op.payloads.push_back({std::string(payloads->column_text(1)), bytes_of(payloads->column_blob(2)),
                           static_cast<std::uint32_t>(payloads->column_int(0)), std::string(payloads->column_text(3))});
  }
  return op;
}

// A random source whose bytes count up from a seed: salts that a test can predict.
inline RandomSource counting_random(std::uint8_t seed) {
  auto next = std::make_shared<std::uint8_t>(seed);
  return [next](std::span<std::uint8_t> out) -> std::expected<void, crypto::CryptoError> {
    for (auto& b : out) b = (*next)++;
    return {};
  };
}

inline DeviceIdentity test_identity(const Id16& workspace, std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  return DeviceIdentity{crypto::signing_key_from_seed(seed), workspace, id16(tag),
                        id16(static_cast<std::uint8_t>(tag ^ 0x80)), {}};
}

// One computer of the workspace.
class TestDevice {
 public:
  TestDevice(const std::filesystem::path& db_path, const Id16& workspace, std::uint8_t tag)
      : identity_(test_identity(workspace, tag)) {
    auto db = create_workspace_db(db_path, test_key(tag));
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    if (db) db_.emplace(std::move(*db));
  }

  WorkspaceDb& db() { return *db_; }
  const DeviceIdentity& identity() const { return identity_; }
  const Id16& id() const { return identity_.device; }

  std::expected<OpId, CommitError> commit(const std::vector<RowChange>& changes, Stream stream = Stream::authored) {
    const OpAuthor author{stream == Stream::authored ? OpAuthor::Kind::user : OpAuthor::Kind::pipeline, "tester"};
    return commit_changes(*db_, identity_, stream, author, "test.change", ++clock_, changes);
  }

  // A commit that the test expects to succeed.
  OpId must_commit(const std::vector<RowChange>& changes, Stream stream = Stream::authored) {
    auto committed = commit(changes, stream);
    EXPECT_TRUE(committed.has_value()) << (committed ? "" : message(committed.error()));
    return committed.value_or(OpId{});
  }

  std::optional<RowView> row(std::string_view table, std::string_view row_id) {
    auto read = read_row(*db_, table, row_id);
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::nullopt);
  }

  // The relay number up to which the stream has been applied here.
  std::uint64_t applied(Stream stream) {
    auto query = db_->prepare("SELECT seq FROM local_sync WHERE stream = ?1");
    query->bind_text(1, stream_name(stream));
    return query->step().value_or(false) ? static_cast<std::uint64_t>(query->column_int(0)) : 0;
  }

 private:
  DeviceIdentity identity_;
  std::optional<WorkspaceDb> db_;
  std::uint64_t clock_ = 1'700'000'000'000;
};

// Stands in for the relay: numbers each stream's pushed ops from 1, in push order.
class TestRelay {
 public:
  void add_device(const TestDevice& device) {
    keys_[bytes_of(device.id())] = device.identity().signing_key.public_key();
  }
  const DeviceKeys& keys() const { return keys_; }

  // Sends the device's ops that are in its outbox and not on the relay yet, each stream in chain
  // order; returns how many were sent.
  std::size_t push(TestDevice& device) {
    std::size_t sent = 0;
    for (Stream stream : {Stream::authored, Stream::derived}) {
      auto query = device.db().prepare(
          "SELECT o.op_id FROM local_outbox x JOIN ws_op o ON o.op_id = x.op_id WHERE o.stream = ?1 ORDER BY o.n");
      query->bind_text(1, stream_name(stream));
      std::vector<OpId> ids;
      while (query->step().value_or(false)) {
        OpId id{};
        std::ranges::copy(query->column_blob(0), id.begin());
        ids.push_back(id);
      }
      for (const OpId& id : ids) {
        if (!pushed_.insert(id).second) continue;
        auto& log = log_[stream];
        log.push_back(export_op(device.db(), id, log.size() + 1));
        ++sent;
      }
    }
    return sent;
  }

  // The stream's ops numbered after `after`, at most `limit` of them.
  std::vector<RemoteOp> ops_after(Stream stream, std::uint64_t after,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max()) const {
    std::vector<RemoteOp> out;
    const auto found = log_.find(stream);
    if (found == log_.end()) return out;
    for (std::uint64_t i = after; i < found->second.size() && out.size() < limit; ++i) out.push_back(found->second[i]);
    return out;
  }

  // Applies what the device has not applied yet of the stream, in batches of at most `batch`
  // ops; returns the number of ops that were new to it.
  std::expected<std::uint64_t, ApplyFailure> pull(TestDevice& device, Stream stream,
                                                  std::size_t batch = std::numeric_limits<std::size_t>::max()) {
    std::uint64_t fresh = 0;
    while (true) {
      const auto ops = ops_after(stream, device.applied(stream), batch);
      if (ops.empty()) return fresh;
      auto applied = apply_remote_ops(device.db(), device.identity().workspace, stream, ops, keys_);
      if (!applied) return applied;
      fresh += *applied;
    }
  }

  // Both streams; a failure is a test failure.
  void pull_all(TestDevice& device, std::size_t batch = std::numeric_limits<std::size_t>::max()) {
    for (Stream stream : {Stream::authored, Stream::derived}) {
      auto pulled = pull(device, stream, batch);
      EXPECT_TRUE(pulled.has_value()) << (pulled ? "" : message(pulled.error()));
    }
  }

  // Pushes the device's ops and pulls everything, its own ops included.
  void sync(TestDevice& device) {
    push(device);
    pull_all(device);
  }

 private:
  std::map<Stream, std::vector<RemoteOp>> log_;
  std::set<OpId> pushed_;
  DeviceKeys keys_;
};

// One row of ws_conflict.
struct ConflictRow {
  std::string group;
  std::string kind;
  OpId winner{};
  OpId loser{};
  std::optional<std::string> loser_value;

  friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ConflictRow& c) {
    return out << "{" << c.group << ", " << c.kind << ", winner " << base::hex_encode(c.winner).substr(0, 8)
               << ", loser " << base::hex_encode(c.loser).substr(0, 8) << ", " << c.loser_value.value_or("NULL")
               << "}";
  }
};

// The row's conflicts, by group, then loser op.
inline std::vector<ConflictRow> conflicts_of(WorkspaceDb& db, std::string_view table, std::string_view row_id) {
  auto query = db.prepare(
      "SELECT grp, kind, winner_op, loser_op, loser_value FROM ws_conflict WHERE tbl = ?1 AND row_id = ?2"
      " ORDER BY grp, loser_op");
  query->bind_text(1, table).bind_text(2, row_id);
  std::vector<ConflictRow> out;
  while (query->step().value_or(false)) {
    ConflictRow row{std::string(query->column_text(0)), std::string(query->column_text(1)), {}, {}, std::nullopt};
    std::ranges::copy(query->column_blob(2).first(32), row.winner.begin());
    std::ranges::copy(query->column_blob(3).first(32), row.loser.begin());
    if (!query->column_is_null(4)) row.loser_value = std::string(query->column_text(4));
    out.push_back(std::move(row));
  }
  return out;
}

// Every row of the four tables the replay writes, one line each, in a fixed order: equal texts
// mean that two computers derived the same state.
inline std::string derived_state(WorkspaceDb& db) {
  std::string out;
  for (const char* sql : {"SELECT * FROM ws_row ORDER BY tbl, row_id",
                          "SELECT * FROM ws_cell ORDER BY tbl, row_id, grp",
                          "SELECT * FROM ws_event ORDER BY tbl, row_id, op_id, change",
                          "SELECT * FROM ws_conflict ORDER BY tbl, row_id, grp, loser_op"}) {
    out += sql;
    out += '\n';
    auto query = db.prepare(sql);
    sqlite3_stmt* statement = query->handle();
    while (query->step().value_or(false)) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: out += "NULL"; break;
          case SQLITE_INTEGER: out += std::to_string(query->column_int(i)); break;
          case SQLITE_BLOB: out += "x" + base::hex_encode(query->column_blob(i)); break;
          default: out += fmt::format("'{}'", query->column_text(i)); break;
        }
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

// A workspace on two computers, a() and b(), with the relay between them.
class TwoDevicesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    a_ = &add_device(0xA1);
    b_ = &add_device(0xB2);
  }
  void TearDown() override {
    devices_.clear();
    TempDirTest::TearDown();
  }

  // Another computer of the same workspace, known to the relay and to every device's keys.
  TestDevice& add_device(std::uint8_t tag) {
    devices_.push_back(std::make_unique<TestDevice>(dir_ / fmt::format("device-{:02x}.db", tag), workspace_, tag));
    relay_.add_device(*devices_.back());
    return *devices_.back();
  }

  TestDevice& a() { return *a_; }
  TestDevice& b() { return *b_; }
  TestRelay& relay() { return relay_; }
  const Id16& workspace() const { return workspace_; }

 private:
  Id16 workspace_ = id16(0x57);
  std::vector<std::unique_ptr<TestDevice>> devices_;
  TestDevice* a_ = nullptr;
  TestDevice* b_ = nullptr;
  TestRelay relay_;
};

}  // namespace tallyhand::store::testing
