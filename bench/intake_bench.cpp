// Refusing binary bytes as a report, as the document intake meets a binary attachment: 1, 10 and
// 50 MB of random bytes through open_table_file, with the peak memory it adds, beside the BLAKE3
// hash of the same bytes that the intake takes of every file anyway. (Storing a large attachment
// from dovecot: mail_bench.cpp.)
#include <benchmark/benchmark.h>

#include <vector>

#include "base/blake3.hpp"
#include "bench/bench_support.hpp"
#include "reports/file.hpp"
#include "tests/support/message_file.hpp"

namespace tallyhand {
namespace {

std::vector<std::uint8_t> random_file(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  test::random_bytes(size)(bytes);
  return bytes;
}

void BM_RefuseBinaryReport(benchmark::State& state) {
  const auto bytes = random_file(static_cast<std::size_t>(state.range(0)) * 1'000'000);
  bench::reset_peak_resident_size();
  const long before = bench::status_kib("VmRSS:");
  for (auto _ : state) {
    auto tables = reports::open_table_file(bytes);
    if (tables) state.SkipWithError("random bytes read as a table");
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_over_rss_kib"] = static_cast<double>(bench::status_kib("VmHWM:") - before);
}
BENCHMARK(BM_RefuseBinaryReport)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_HashSameBytes(benchmark::State& state) {
  const auto bytes = random_file(static_cast<std::size_t>(state.range(0)) * 1'000'000);
  for (auto _ : state) benchmark::DoNotOptimize(base::blake3_hash(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashSameBytes)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallyhand
