#include "lines/lines_cache.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lines/report_lines.hpp"
#include "lines/tests/lines_test_support.hpp"

namespace tallyhand::lines {
namespace {

using reports::Line;
using Kind = StoredLinesError::Kind;
using testing::isrc_line;
using testing::json;
using testing::sale_line;

std::vector<Line> some_lines(std::uint32_t count, std::string_view isrc) {
  std::vector<Line> lines;
  for (std::uint32_t i = 0; i < count; ++i) lines.push_back(isrc_line(std::string(isrc), i + 2));
  return lines;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LinesCacheTest : public testing::LinesDbTest {
 protected:
  std::string stored(const std::vector<Line>& lines) {
    auto id = store_lines(blobs(), lines);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }

  // The lines of the blob read and parsed afresh, without any cache.
  LineList fresh(const std::string& id) {
    auto bytes = store::read_blob(blobs(), id);
    EXPECT_TRUE(bytes) << bytes.error().message();
    auto lines = read_line(std::span<const std::uint8_t>(*bytes));
    EXPECT_TRUE(lines) << lines.error().message();
    return lines ? std::move(*lines) : LineList();
  }
};

// A computation that reads a report's lines once takes them unkept: read afresh when the cache
// does not hold them, and then not kept (so that they go with the caller's last share), but the
// cache's own list when it holds them.
TEST_F(LinesCacheTest, ListsTakenUnkeptAreReadWithoutBeingKeptAndSharedWhenKept) {
  const std::vector<Line> lines{sale_line(2), isrc_line("FRZ032600001", 3)};
  const std::string id = stored(lines);
  const std::vector<std::string> ids{id};
  LinesCache cache(64 << 20);

  auto unkept = cache.load_unkept(blobs(), ids);
  ASSERT_TRUE(unkept) << unkept.error().message();
  EXPECT_EQ(**unkept, lines);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(unkept->use_count(), 1);  // the caller's alone
  auto again = cache.load_unkept(blobs(), ids);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(unkept->get(), again->get());  // read again
  EXPECT_EQ(cache.misses(), 2u);

  auto kept = cache.load(blobs(), ids);
  ASSERT_TRUE(kept) << kept.error().message();
  auto shared = cache.load_unkept(blobs(), ids);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(kept->get(), shared->get());  // the cache's list, not read again
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.size(), 1u);

  // A blob that does not read fails as `load` fails, and nothing is kept.
  const std::vector<std::string> missing{std::string(64, 'a')};
  EXPECT_FALSE(cache.load_unkept(blobs(), missing));
  EXPECT_EQ(cache.size(), 1u);

  // Through the import group, as a period's computation takes a report's lines.
  LinesCache::process().clear();
  auto through_group = load_unkept_import_lines(blobs(), json{{"lines_blob", id}});
  ASSERT_TRUE(through_group) << through_group.error().message();
  EXPECT_EQ(**through_group, lines);
  EXPECT_FALSE(LinesCache::process().find(blobs(), id));
  EXPECT_EQ(load_unkept_import_lines(blobs(), json{{"lines_blob", 7}}).error().kind(), Kind::bad_blob_id);
}

TEST_F(LinesCacheTest, ACachedListIsTheListAFreshReadGives) {
  const std::vector<Line> lines{sale_line(2), isrc_line("FRZ032600001", 3), isrc_line("FRZ032600002", 4)};
  const std::string id = stored(lines);
  LinesCache cache(64 << 20);

  auto first = cache.load(blobs(), id);
  ASSERT_TRUE(first) << first.error().message();
  auto second = cache.load(blobs(), id);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->get(), second->get());  // the same list, not read again
  EXPECT_EQ(cache.misses(), 1u);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(**second, fresh(id));
  EXPECT_EQ(**second, lines);
  EXPECT_EQ(cache.bytes(), line_list_bytes(**first) + store::blob_path(blobs(), id).native().size());

  // Through the import group, as the loaders of reports take them: a copy equal to a fresh read.
  const json group{{"lines_blob", id}};
  auto copied = load_import_lines(blobs(), group);
  ASSERT_TRUE(copied) << copied.error().message();
  auto again = load_import_lines(blobs(), group);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, fresh(id));
  EXPECT_EQ(*copied, *again);
  ASSERT_TRUE(LinesCache::process().find(blobs(), id));
}

TEST_F(LinesCacheTest, ABlobThatFailsToReadIsNeverCached) {
  LinesCache cache(64 << 20);
  const std::string good = stored({sale_line(2), sale_line(3)});
  const std::filesystem::path path = store::blob_path(blobs(), good);
  const std::string sealed = file_bytes(path);

  // Missing, then corrupt: each call reads the file again and fails; nothing is kept.
  std::filesystem::remove(path);
  for (int round = 0; round < 2; ++round) {
    auto missing = cache.load(blobs(), good);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().store_error()->kind(), store::StoreError::Kind::blob_missing);
  }
  std::string flipped = sealed;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  write_file(path, flipped);
  auto corrupt = cache.load(blobs(), good);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().store_error()->kind(), store::StoreError::Kind::blob_corrupt);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(cache.find(blobs(), good));

  // Bytes that are no lines: refused on every call, never kept.
  const std::string not_lines = put_bytes(R"([{"row_no":1}])");
  for (int round = 0; round < 2; ++round) {
    auto unreadable = cache.load(blobs(), not_lines);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), Kind::unreadable);
  }
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.misses(), 5u);
  EXPECT_EQ(cache.hits(), 0u);

  // The same file mended reads and is kept from then on.
  write_file(path, sealed);
  auto mended = cache.load(blobs(), good);
  ASSERT_TRUE(mended) << mended.error().message();
  EXPECT_EQ(**mended, fresh(good));
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(LinesCacheTest, AnotherStoreWithoutTheBlobStillFails) {
  const std::string id = stored({sale_line(2)});
  LinesCache cache(64 << 20);
  ASSERT_TRUE(cache.load(blobs(), id));
  auto other = store::open_blob_store(dir_ / "other-blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(5)));
  ASSERT_TRUE(other) << other.error().message();
  auto missing = cache.load(*other, id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().store_error()->kind(), store::StoreError::Kind::blob_missing);

  // The same folder opened under another key cannot open the blob, cached or not.
  auto rekeyed = store::open_blob_store(blobs().dir(), crypto::SymmetricKey::copy_of(store::testing::test_key(6)));
  ASSERT_TRUE(rekeyed) << rekeyed.error().message();
  EXPECT_FALSE(cache.find(*rekeyed, id));
  EXPECT_FALSE(cache.load(*rekeyed, id));
}

TEST_F(LinesCacheTest, KeepsTheMostRecentlyUsedWithinItsBytes) {
  const std::string a = stored(some_lines(40, "FRZ032600001"));
  const std::string b = stored(some_lines(40, "FRZ032600002"));
  const std::string c = stored(some_lines(40, "FRZ032600003"));
  const std::string big = stored(some_lines(20000, "FRZ032600004"));
  LinesCache probe(1 << 30);
  ASSERT_TRUE(probe.load(blobs(), a));
  const std::uint64_t one = probe.bytes();
  ASSERT_TRUE(probe.load(blobs(), big));
  ASSERT_GT(probe.bytes() - one, 3 * one);

  LinesCache cache(2 * one + one / 2);  // room for two of the small lists
  ASSERT_TRUE(cache.load(blobs(), a));
  ASSERT_TRUE(cache.load(blobs(), b));
  ASSERT_TRUE(cache.load(blobs(), a));  // a is now the most recent
  ASSERT_TRUE(cache.load(blobs(), c));  // b goes
  EXPECT_TRUE(cache.find(blobs(), a));
  EXPECT_FALSE(cache.find(blobs(), b));
  EXPECT_TRUE(cache.find(blobs(), c));
  EXPECT_LE(cache.bytes(), cache.capacity());

  // A list bigger than the whole bound is answered but not kept, and displaces nothing.
  auto large = cache.load(blobs(), big);
  ASSERT_TRUE(large);
  EXPECT_EQ((*large)->size(), 20000u);
  EXPECT_FALSE(cache.find(blobs(), big));
  EXPECT_EQ(cache.size(), 2u);

  cache.set_capacity(one + one / 2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find(blobs(), c));  // found last above, so the most recent
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST_F(LinesCacheTest, ThreadsShareOneCache) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(stored(some_lines(50 + i, "FRZ03260000" + std::to_string(i))));
  LinesCache cache(64 << 20);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const std::size_t which = static_cast<std::size_t>((t + round) % 4);
        auto lines = cache.load(blobs(), ids[which]);
        if (!lines || (*lines)->size() != 50 + which) ++wrong[static_cast<std::size_t>(t)];
        if (round % 17 == 0) cache.set_capacity(round % 2 == 0 ? 64 << 20 : 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  EXPECT_EQ(cache.hits() + cache.misses(), 400u);
}

TEST(LinesCacheDefault, IsAtMostHalfAGibibyteOrAQuarterOfMemory) {
  const std::uint64_t capacity = LinesCache::default_capacity();
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(capacity, std::uint64_t{512} << 20);
  EXPECT_EQ(LinesCache::process().capacity(), capacity);
}

}  // namespace
}  // namespace tallyhand::lines
