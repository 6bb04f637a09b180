// BLAKE3 throughput of the one-shot hash, the keyed hash and the incremental hasher.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/blake3.hpp"

namespace {

// Each byte depends only on its index, so every run hashes the same data. 131 is odd, so the bytes
// take all 256 values before repeating: 7, 138, then 269 cut to 13.
std::vector<std::uint8_t> input_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

void BM_Blake3Hash(benchmark::State& state) {
  // Built before the loop, so filling the buffer is not timed.
  const auto input = input_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto digest = tallyhand::base::blake3_hash(input);
    // Keeps the compiler from dropping a hash whose result is otherwise unused.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Hash)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_Blake3KeyedHash(benchmark::State& state) {
  const auto input = input_of(static_cast<std::size_t>(state.range(0)));
  const std::array<std::uint8_t, 32> key{};
  for (auto _ : state) {
    auto digest = tallyhand::base::blake3_keyed_hash(key, input);
    benchmark::DoNotOptimize(digest);
  }
  // Total bytes over all iterations, from which the library reports bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3KeyedHash)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Fed in 64 KiB pieces, as a file is read.
void BM_Blake3Incremental(benchmark::State& state) {
  const auto input = input_of(static_cast<std::size_t>(state.range(0)));
  const std::span<const std::uint8_t> all(input);
  for (auto _ : state) {
    // A new hasher for each pass, so its set-up is part of the time.
    tallyhand::base::Blake3Hasher hasher;
    for (std::size_t at = 0; at < all.size(); at += 64 << 10) {
      // The min keeps the last piece inside the input: 1 KiB goes in one short update, 1 MiB in 16
      // full ones.
      hasher.update(all.subspan(at, std::min<std::size_t>(64 << 10, all.size() - at)));
    }
    auto digest = hasher.finalize();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Incremental)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
