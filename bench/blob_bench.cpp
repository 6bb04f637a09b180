// Blob store throughput next to the cipher alone, on the same data (MB/s as bytes per second):
//   BM_BlobPut/N     put_blob of N bytes: hashing, sealing in 64 KiB chunks, writing, syncing and
//                    renaming a new file each time;
//   BM_BlobRead/N    read_blob of a stored blob of N bytes: every tag and the content hash checked;
//   BM_RawSeal/N     XChaCha20-Poly1305 alone over the same N bytes in the same 64 KiB chunks;
//   BM_RawOpen/N     opening those chunks again.
// The store aims at no less than half the raw figures.
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "crypto/key.hpp"
#include "store/blob.hpp"

namespace {

using namespace tallyhand;

constexpr std::size_t kChunk = 65'536;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::vector<std::uint8_t> content_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A blob store in a folder of its own, removed at exit.
class StoreFixture {
 public:
  static StoreFixture& get() {
    static StoreFixture fixture;
    return fixture;
  }
  const store::BlobStore& blobs() const { return *blobs_; }

 private:
  StoreFixture() : dir_(std::filesystem::temp_directory_path() / fmt::format("tallyhand-blob-bench-{}", ::getpid())) {
    std::filesystem::remove_all(dir_);
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    auto blobs = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(key));
    if (!blobs) {
      fmt::print(stderr, "{}\n", blobs.error().message());
      std::abort();
    }
    blobs_.emplace(std::move(*blobs));
  }
  ~StoreFixture() { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::optional<store::BlobStore> blobs_;
};

void BM_BlobPut(benchmark::State& state) {
  std::vector<std::uint8_t> content = content_of(static_cast<std::size_t>(state.range(0)));
  // Counted across every run of the benchmark in the process (the library calls this function
  // several times per size): a counter that started again at 0 would make later runs put blobs
  // the store already holds, which only hashes them.
  static std::uint64_t counter = 0;
  static std::set<std::string> put_ids;
  for (auto _ : state) {
    // Other bytes each time, so that every put writes a new file.
    ++counter;
    for (std::size_t i = 0; i < 8 && i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    auto id = store::put_blob(StoreFixture::get().blobs(), content);
    if (!id) {
      state.SkipWithError(id.error().message().c_str());
      break;
    }
    // A blob put before is found stored and only hashed: the figure would not be a put's.
    if (!put_ids.insert(std::move(*id)).second) {
      state.SkipWithError("a put found its blob already stored");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BlobRead(benchmark::State& state) {
  const std::vector<std::uint8_t> content = content_of(static_cast<std::size_t>(state.range(0)));
  auto id = store::put_blob(StoreFixture::get().blobs(), content);
  if (!id) {
    state.SkipWithError(id.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto read = store::read_blob(StoreFixture::get().blobs(), *id);
    if (!read) state.SkipWithError(read.error().message().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

struct RawChunks {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 24> nonce{};
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> sealed;

  explicit RawChunks(std::size_t size) : plain(content_of(size)) {
    key.fill(7);
    const std::size_t chunks = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
    sealed.resize(size + chunks * kTag);
  }

  void seal() {
    std::size_t in = 0;
    std::size_t out = 0;
    std::uint32_t index = 0;
    do {
      const std::size_t length = std::min(kChunk, plain.size() - in);
      nonce[19] = static_cast<std::uint8_t>(index >> 24);
      nonce[22] = static_cast<std::uint8_t>(index++);
      nonce[23] = in + length == plain.size() ? 1 : 0;
      unsigned long long written = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + out, &written, plain.data() + in, length, nullptr, 0,
                                                 nullptr, nonce.data(), key.data());
      in += length;
      out += written;
    } while (in < plain.size());
  }

  bool open() {
    std::size_t in = 0;
    std::size_t out = 0;
    std::uint32_t index = 0;
    do {
      const std::size_t length = std::min(kChunk, plain.size() - out);
      nonce[19] = static_cast<std::uint8_t>(index >> 24);
      nonce[22] = static_cast<std::uint8_t>(index++);
      nonce[23] = out + length == plain.size() ? 1 : 0;
      unsigned long long opened = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data() + out, &opened, nullptr, sealed.data() + in,
                                                     length + kTag, nullptr, 0, nonce.data(), key.data()) != 0) {
        return false;
      }
      in += length + kTag;
      out += opened;
    } while (out < plain.size());
    return true;
  }
};

void BM_RawSeal(benchmark::State& state) {
  RawChunks raw(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    raw.seal();
    benchmark::DoNotOptimize(raw.sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RawOpen(benchmark::State& state) {
  RawChunks raw(static_cast<std::size_t>(state.range(0)));
  raw.seal();
  for (auto _ : state) {
    if (!raw.open()) state.SkipWithError("a chunk did not open");
    benchmark::DoNotOptimize(raw.plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_BlobPut)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSeal)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpen)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
