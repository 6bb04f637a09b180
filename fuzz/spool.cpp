// The sealed spool that a fetched message passes through: the server's bytes appended in pieces
// of any size, then read back at any offset, across chunk boundaries.
//
// The first byte gives how many times the rest is repeated (1 to 8, so that a short input still
// fills several chunks), the second the pattern of piece sizes; the reads take their offsets from
// the content itself.
//
// Properties: nothing reads back before the end; afterwards the size, the hash and every read are
// exactly those of the bytes appended (fewer bytes only at the end, none past it); nothing more can
// be appended; no file with a name is left in the store's tmp folder, while the spool lives or
// after.
#include <array>
#include <optional>
#include <vector>

#include "base/blake3.hpp"
#include "crypto/key.hpp"
#include "fuzz_support.hpp"
#include "store/blob.hpp"
#include "store/chunk_stream.hpp"
#include "store/spool.hpp"

using namespace tallyhand;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::size_t, 8> kSizes = {1, 7, 4'096, store::kChunkPlainSize - 1, store::kChunkPlainSize,
                                              store::kChunkPlainSize + 1, 100'003, 13};

const store::BlobStore& blobs() {
  static const store::BlobStore store = [] {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    auto opened = store::open_blob_store(fuzz::scratch_folder("spool") / "blobs", crypto::SymmetricKey::copy_of(key));
    FUZZ_CHECK(opened.has_value());
    return std::move(*opened);
  }();
  return store;
}

bool tmp_is_empty() {
  std::error_code error;
  return fs::is_empty(blobs().dir() / "tmp", error) && !error;
}

std::uint64_t number_at(const std::vector<std::uint8_t>& content, std::size_t at) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 4 && at + i < content.size(); ++i) n |= std::uint64_t{content[at + i]} << (8 * i);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t repeats = 1 + data[0] % 8;
  const std::size_t pattern = data[1];
  std::vector<std::uint8_t> content;
  content.reserve((size - 2) * repeats);
  for (std::size_t r = 0; r < repeats; ++r) content.insert(content.end(), data + 2, data + size);

  {
    auto spool = store::SealedSpool::create(blobs());
    FUZZ_CHECK(spool.has_value());
    std::uint8_t probe = 0;
    for (std::size_t at = 0, i = 0; at < content.size(); ++i) {
      const std::size_t n = std::min(kSizes[(pattern + i) % kSizes.size()], content.size() - at);
      FUZZ_CHECK(spool->append(std::span(content.data() + at, n)).has_value());
      at += n;
      FUZZ_CHECK(!spool->read_at(0, std::span(&probe, 1)).has_value());
    }
    FUZZ_CHECK(spool->finish().has_value());
    FUZZ_CHECK(!spool->append(std::span(&probe, 1)).has_value());
    FUZZ_CHECK(spool->size() == content.size());
    FUZZ_CHECK(spool->hash() == base::blake3_hex(content));
    FUZZ_CHECK(tmp_is_empty());

    for (std::size_t k = 0; k < kSizes.size(); ++k) {
      const std::uint64_t offset = number_at(content, 4 * k) % (content.size() + 2);
      std::vector<std::uint8_t> out(kSizes[(pattern + k) % kSizes.size()]);
      const auto got = spool->read_at(offset, out);
      FUZZ_CHECK(got.has_value());
      const std::uint64_t expected = offset >= content.size() ? 0 : std::min<std::uint64_t>(out.size(), content.size() - offset);
      FUZZ_CHECK(*got == expected);
      FUZZ_CHECK(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got),
                            content.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, content.size()))));
    }
  }
  FUZZ_CHECK(tmp_is_empty());
  return 0;
}
