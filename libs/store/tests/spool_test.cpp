// The sealed spool: bytes appended in pieces of any size read back at any offset, across chunks,
// with nothing named left in the blob store's tmp folder and nothing readable before the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/blake3.hpp"
#include "store/chunk_stream.hpp"
#include "store/spool.hpp"
#include "store/tests/blob_fixture.hpp"

namespace tallyhand::store {
namespace {

using Spool = testing::WithBlobStore<testing::TempDirTest>;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 2'463'534'242u;
  for (std::uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

TEST_F(Spool, ReadsBackWhatWasAppendedAtAnyOffset) {
  const std::vector<std::uint8_t> bytes = pattern(3 * kChunkPlainSize + 1'234);
  auto spool = SealedSpool::create(blobs());
  ASSERT_TRUE(spool.has_value()) << spool.error().message();
  for (std::size_t at = 0; at < bytes.size(); at += 7'777) {
    const std::size_t n = std::min<std::size_t>(7'777, bytes.size() - at);
    ASSERT_TRUE(spool->append(std::span(bytes.data() + at, n)).has_value());
  }
  std::uint8_t one = 0;
  EXPECT_FALSE(spool->read_at(0, std::span(&one, 1)));  // not before the end
  ASSERT_TRUE(spool->finish().has_value());
  EXPECT_FALSE(spool->append(std::span(&one, 1)).has_value());
  EXPECT_EQ(spool->size(), bytes.size());
  EXPECT_EQ(spool->hash(), base::blake3_hex(bytes));
  // Nothing under a name, while it lives.
  EXPECT_TRUE(std::filesystem::is_empty(blobs().dir() / "tmp"));

  struct Read {
    std::uint64_t offset;
    std::size_t size;
    std::size_t expected;
  };
  const Read reads[] = {{0, 10, 10},
                        {kChunkPlainSize - 3, 10, 10},                  // across a chunk boundary
                        {5, 2 * kChunkPlainSize + 100, 2 * kChunkPlainSize + 100},  // across three
                        {bytes.size() - 4, 10, 4},                      // the end
                        {bytes.size(), 10, 0},
                        {bytes.size() + 10, 10, 0}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.offset);
    std::vector<std::uint8_t> out(r.size);
    const auto got = spool->read_at(r.offset, out);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, r.expected);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(r.offset, bytes.size()))));
  }

  auto empty = SealedSpool::create(blobs());
  ASSERT_TRUE(empty && empty->finish());
  EXPECT_EQ(empty->hash(), base::blake3_hex(std::string_view()));
  EXPECT_EQ(empty->read_at(0, std::span(&one, 1)), 0u);
}

}  // namespace
}  // namespace tallyhand::store
