// The operation log's two write paths on real workspace databases (durable settings as the
// program uses them):
//   BM_LocalCommit       one action putting one group of one row, committed as a signed op;
//   BM_ApplyRemoteOps/N  another computer's ops applied in batches of 100 on a database that has
//                        applied N ops of that computer already. The rate must not fall as N grows.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include <fmt/core.h>

#include "crypto/sign.hpp"
#include "store/apply.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace {

using namespace tallyhand;

constexpr std::size_t kBatch = 100;
constexpr int kBatchesPerRun = 40;
constexpr std::size_t kLongestLog = 40'000;

template <typename T, typename E>
T must(std::expected<T, E> value, std::string_view what) {
  if (!value) {
    fmt::print(stderr, "{} failed\n", what);
    std::abort();
  }
  return std::move(*value);
}

store::Id16 id16(std::uint8_t tag) {
  store::Id16 id{};
  id.fill(tag);
  return id;
}

store::DeviceIdentity identity(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  return store::DeviceIdentity{crypto::signing_key_from_seed(seed), id16(0x57), id16(tag),
                               id16(static_cast<std::uint8_t>(tag ^ 0x80)), {}};
}

store::DatabaseKey key_of(std::uint8_t tag) {
  static std::array<std::array<std::uint8_t, 32>, 256> keys{};
  keys[tag].fill(tag);
  return keys[tag];
}

store::RowChange one_put(std::size_t i) {
  return store::RowChange::put("track", fmt::format("track-{:07}", i),
                               {{"identity", {{"title", fmt::format("Title {}", i)}, {"isrc", "FRXXX2400001"}}}});
}

// A folder for the run's databases, removed at exit.
bench::ScratchFolder& folder() {
  static bench::ScratchFolder f("tallyhand-commit-bench");
  return f;
}

// The other computer's log: kLongestLog + the ops of one run, committed once (without syncing
// its database, which only serves as the source) and kept as the relay would send them.
class RemoteLog {
 public:
  static RemoteLog& get() {
    static RemoteLog log;
    return log;
  }
  const std::vector<store::RemoteOp>& ops() const { return ops_; }
  const store::DeviceKeys& keys() const { return keys_; }

 private:
  RemoteLog() {
    const store::DeviceIdentity author = identity(0xA1);
    keys_[std::vector<std::uint8_t>(author.device.begin(), author.device.end())] = author.signing_key.public_key();
    auto db = must(store::create_workspace_db(folder().path() / "author.db", key_of(0xA1)), "create");
    (void)db.execute("PRAGMA synchronous = OFF;");
    const std::size_t total = kLongestLog + kBatch * kBatchesPerRun;
    const store::OpAuthor by{store::OpAuthor::Kind::user, "bench"};
    for (std::size_t i = 0; i < total; ++i) {
      const store::RowChange change = one_put(i);
      must(store::commit_changes(db, author, store::Stream::authored, by, "track.put", 1'700'000'000'000 + i,
                                 std::span(&change, 1)),
           "commit");
    }
    auto head = must(db.prepare("SELECT op_id, skeleton, signature FROM ws_op ORDER BY n"), "prepare");
    auto payloads = must(db.prepare("SELECT change, grp, salt, value FROM ws_op_payload WHERE op_id = ?1 ORDER BY change, grp"),
                         "prepare");
    while (must(head.step(), "step")) {
      store::RemoteOp op;
      op.seq = ops_.size() + 1;
      const auto skeleton = head.column_blob(1);
      const auto signature = head.column_blob(2);
      op.skeleton.assign(skeleton.begin(), skeleton.end());
      op.signature.assign(signature.begin(), signature.end());
      payloads.reset();
      payloads.bind_blob(1, head.column_blob(0));
      while (must(payloads.step(), "step")) {
        const auto salt = payloads.column_blob(2);
        op.payloads.push_back({std::string(payloads.column_text(1)), {salt.begin(), salt.end()},
                               static_cast<std::uint32_t>(payloads.column_int(0)), std::string(payloads.column_text(3))});
      }
      ops_.push_back(std::move(op));
    }
  }

  std::vector<store::RemoteOp> ops_;
  store::DeviceKeys keys_;
};

void BM_LocalCommit(benchmark::State& state) {
  auto db = must(store::create_workspace_db(folder().path() / fmt::format("local-{}.db", ::rand()), key_of(0xB2)),
                 "create");
  const store::DeviceIdentity me = identity(0xB2);
  const store::OpAuthor by{store::OpAuthor::Kind::user, "bench"};
  std::size_t i = 0;
  for (auto _ : state) {
    const store::RowChange change = one_put(i++);
    must(store::commit_changes(db, me, store::Stream::authored, by, "track.put", 1'700'000'000'000 + i,
                               std::span(&change, 1)),
         "commit");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LocalCommit)->UseRealTime()->Unit(benchmark::kMicrosecond);

// BM_CommitAction/N: one action that puts N rows at once (a period's statements, say: each row
// one group of about 600 bytes), committed as one signed op: the op's skeleton holds N change
// entries and every row is replayed from it. The time per row must not grow with N.
void BM_CommitAction(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  auto db = must(store::create_workspace_db(folder().path() / fmt::format("action-{}-{}.db", rows, ::rand()),
                                            key_of(0xB3)),
                 "create");
  const store::DeviceIdentity me = identity(0xB3);
  const store::OpAuthor by{store::OpAuthor::Kind::user, "bench"};
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<store::RowChange> changes;
    changes.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      nlohmann::json statement{{"account", fmt::format("acc-{:05}", i)},
                               {"run", fmt::format("run-{:04}", round)},
                               {"pdf_blob", std::string(64, 'a')},
                               {"snapshot_blob", std::string(64, 'b')},
                               {"figures", {{"earned", "1234.56"}, {"recouped", "0.00"}, {"due", "1234.56"}}},
                               {"note", std::string(300, 'n')}};
      changes.push_back(store::RowChange::put("statement", fmt::format("st-{:04}-{:05}", round, i),
                                              {{"statement", std::move(statement)}}));
    }
    ++round;
    state.ResumeTiming();
    must(store::commit_changes(db, me, store::Stream::authored, by, "statements.issue", 1'700'000'000'000 + round,
                               changes),
         "commit");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CommitAction)->Arg(100)->Arg(1000)->Arg(3000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ApplyRemoteOps(benchmark::State& state) {
  const RemoteLog& log = RemoteLog::get();
  const auto applied_before = static_cast<std::size_t>(state.range(0));
  const auto path = folder().path() / fmt::format("apply-{}-{}.db", applied_before, ::rand());
  auto db = must(store::create_workspace_db(path, key_of(0xB2)), "create");
  const std::span<const store::RemoteOp> ops(log.ops());
  for (std::size_t at = 0; at < applied_before; at += 1000) {
    const std::size_t count = std::min<std::size_t>(1000, applied_before - at);
    must(store::apply_remote_ops(db, id16(0x57), store::Stream::authored, ops.subspan(at, count), log.keys()), "apply");
  }
  std::size_t at = applied_before;
  for (auto _ : state) {
    must(store::apply_remote_ops(db, id16(0x57), store::Stream::authored, ops.subspan(at, kBatch), log.keys()),
         "apply");
    at += kBatch;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.counters["log_before"] = static_cast<double>(applied_before);
}
BENCHMARK(BM_ApplyRemoteOps)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(static_cast<std::int64_t>(kLongestLog))
    ->Iterations(kBatchesPerRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
