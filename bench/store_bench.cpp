// Row reads on a workspace database of 100,000 rows (two column groups each), the way domain
// code reads one record at a time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "store/db.hpp"
#include "store/read.hpp"

namespace {

using namespace tallyhand;

// Sets how many rows fill() inserts, the range of the random picks and the item count of the
// listing benchmark, so the three stay in step.
constexpr int kRows = 100000;

// Pads to six digits, so 42 becomes "track-000042". fill() and BM_ReadRow both build ids here,
// which is what makes every lookup name a stored row.
std::string row_id(int i) { return fmt::format("track-{:06}", i); }

// One database for the whole run, filled once, removed at exit.
class Fixture {
 public:
  // The static is built on the first call. Both benchmarks call this before their timed loop, so
  // filling the database is not measured.
  static Fixture& get() {
    static Fixture fixture;
    return fixture;
  }
  store::WorkspaceDb& db() { return *db_; }

 private:
  Fixture() {
    // The process id keeps runs at the same time apart; anything left under that name is cleared
    // first.
    dir_ = std::filesystem::temp_directory_path() / fmt::format("tallyhand-store-bench-{}", ::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::array<std::uint8_t, 32> key{};
    key.fill(0x5A);
    auto db = store::create_workspace_db(dir_ / "workspace.db", key);
    if (!db) {
      fmt::print(stderr, "{}\n", db.error().message());
      std::abort();
    }
    db_ = std::make_unique<store::WorkspaceDb>(std::move(*db));
    fill();
  }
  ~Fixture() {
    // Members are destroyed only after this body, so the database is released by hand before its
    // directory goes.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void fill() {
    const std::array<std::uint8_t, 32> op{};
    auto check = [](const auto& result) {
      if (!result) {
        fmt::print(stderr, "{}\n", result.error().message());
        std::abort();
      }
    };
    // One transaction spans all 300,000 inserts: one row and two cells for each id.
    check(db_->execute("BEGIN"));
    // ?2 appears twice, so a single bind fills both created_op and last_op.
    auto row = db_->prepare("INSERT INTO ws_row (tbl, row_id, created_op, last_op) VALUES ('track', ?1, ?2, ?2)");
    auto cell = db_->prepare("INSERT INTO ws_cell (tbl, row_id, grp, value, op_id) VALUES ('track', ?1, ?2, ?3, ?4)");
    check(row);
    check(cell);
    for (int i = 0; i < kRows; ++i) {
      const std::string id = row_id(i);
      row->bind_text(1, id).bind_blob(2, op);
      check(row->run());
      // Each prepared statement is reset after its run so that it can be bound and run again.
      row->reset();
      cell->bind_text(1, id).bind_text(2, "identity").bind_blob(4, op);
      cell->bind_text(3, fmt::format(R"({{"artist":"Artist {}","title":"Track number {}","version":"Radio edit"}})", i % 500, i));
      check(cell->run());
      cell->reset();
      cell->bind_text(1, id).bind_text(2, "codes").bind_blob(4, op);
      cell->bind_text(3, fmt::format(R"({{"isrc":"GBXYZ26{:05}","upc":null}})", i));
      check(cell->run());
      cell->reset();
    }
    check(db_->execute("COMMIT"));
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::WorkspaceDb> db_;
};

void BM_ReadRow(benchmark::State& state) {
  store::WorkspaceDb& db = Fixture::get().db();
  // The state must not be zero, because xorshift maps zero to itself.
  std::uint64_t x = 88172645463325252ull;  // xorshift: a fixed, spread-out sequence of rows
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    auto row = store::read_row(db, "track", row_id(static_cast<int>(x % kRows)));
    // Two layers are tested: the read failed, or it succeeded and found no row.
    if (!row || !row->has_value()) {
      state.SkipWithError("row missing");
      break;
    }
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRow);

void BM_ListRowIds(benchmark::State& state) {
  store::WorkspaceDb& db = Fixture::get().db();
  for (auto _ : state) {
    auto ids = store::list_row_ids(db, "track");
    benchmark::DoNotOptimize(ids);
  }
  // One iteration lists the whole table, so it counts as kRows items and the rate is ids a second.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListRowIds)->Unit(benchmark::kMillisecond);

}  // namespace
