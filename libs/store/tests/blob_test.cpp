// The encrypted blob store on real files: layout, round trips, every way a file can be damaged,
// registration, and the clean-up of the temporary folder while other writers are at work.
#include "store/blob.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "crypto/bytes.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "store/chunk_stream.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Equal seeds give equal keys, so a test can open a second store with the same key (seed 3, as in
// SetUp) or derive the expected file key itself, without asking the store for it.
crypto::SymmetricKey store_key(std::uint8_t seed) { return crypto::SymmetricKey::copy_of(testing::test_key(seed)); }

// The bytes depend only on the size and the seed, so a test can build the expected content again
// instead of keeping it. For one seed, a shorter result is the beginning of a longer one.
Bytes pattern(std::size_t size, std::uint32_t seed = 1) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte of the state: the low bits of such a generator repeat after very few
    // steps.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also shows
// that the file is there.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content of an existing file. The parent folder has to exist, since a stream
// creates only the file.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts direct children of every type, folders and links included, without going down into them.
// Throws when the folder itself is missing.
std::size_t count_entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Each test gets a fresh store under its own temporary folder. The blobs folder lies two levels
// down, in a "workspace" folder that is not made here, so opening has to create the parents too.
class BlobTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    blobs_dir_ = dir_ / "workspace" / "blobs";
    auto store = open_blob_store(blobs_dir_, store_key(3));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
    // store_ without checking it first.
    ASSERT_TRUE(store) << store.error().message();
    store_.emplace(std::move(*store));
  }

  std::string put(const Bytes& bytes) {
    auto id = put_blob(*store_, bytes);
    // The text after << is evaluated only when the check fails, which is why error() may be called
    // here without a test for the value.
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }

  // Turns a read that should fail into its error kind. If the read succeeds, the test is marked as
  // failed and the kind is `database`, which no caller here expects, so the caller's comparison
  // fails as well.
  StoreError::Kind read_error(std::string_view id) {
    auto read = read_blob(*store_, id);
    EXPECT_FALSE(read) << "read succeeded";
    return read ? StoreError::Kind::database : read.error().kind();
  }

  std::filesystem::path blobs_dir_;
  std::optional<BlobStore> store_;
};

TEST_F(BlobTest, OpenCreatesTheTmpFolderWithParents) {
  EXPECT_TRUE(std::filesystem::is_directory(blobs_dir_ / "tmp"));
  EXPECT_EQ(store_->dir(), blobs_dir_);
}

TEST_F(BlobTest, OpenFailsWithFileErrorWhenTheFolderCannotBeMade) {
  // A regular file stands where a parent folder is needed, so creating "blobs" below it has to
  // fail whatever rights the test runs with.
  write_bytes(dir_ / "plain-file", {1});
  auto store = open_blob_store(dir_ / "plain-file" / "blobs", store_key(3));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), StoreError::Kind::file);
}

TEST_F(BlobTest, RoundTripsAndLaysOutChunksAsSpecified) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;  // plaintext bytes of each chunk
  };
  // Sizes on both sides of the chunk limit. Empty content still has one chunk, with no plaintext;
  // 65,536 bytes fill exactly one chunk with no empty one after it; 65,537 need a second chunk of
  // one byte; 5 MiB is 80 full chunks.
  const std::vector<Case> cases = {
      {0, {0}},
      {1, {1}},
      {65'536, {65'536}},
      {65'537, {65'536, 1}},
      {5 * 1024 * 1024, std::vector<std::size_t>(80, 65'536)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes content = pattern(c.size, static_cast<std::uint32_t>(c.size));
    const std::string id = put(content);
    // The id is the hash of the plaintext alone, so neither the store key nor the random salt has
    // a part in it.
    EXPECT_EQ(id, base::blake3_hex(content));
    auto read = read_blob(*store_, id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content);

    // The file: salt, nonce prefix, and each chunk sealed with its index and last flag under the
    // key derived from the salt, with the id as associated data.
    const Bytes file = file_bytes(blob_path(*store_, id));
    // Header, plaintext and one tag per chunk account for the whole file. For 65,537 bytes that is
    // the header, 65,536 bytes and a tag, then 1 byte and a tag.
    std::size_t expected_size = kBlobHeaderSize;
    for (std::size_t plain : c.chunks) expected_size += plain + kChunkTagSize;
    ASSERT_EQ(file.size(), expected_size);
    // The test derives the key and opens the chunks itself instead of using read_blob. A change
    // made to the writer and the reader alike would still pass the round trip above, but it would
    // fail here.
    const auto file_key =
        crypto::derive_key(store_key(3), "blob", std::span<const std::uint8_t>(file.data(), 32));
    const auto prefix = std::span<const std::uint8_t, kNoncePrefixSize>(file.data() + 32, kNoncePrefixSize);
    std::size_t offset = kBlobHeaderSize;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const std::size_t sealed = c.chunks[i] + kChunkTagSize;
      const bool last = i + 1 == c.chunks.size();
      Bytes plain(c.chunks[i]);
      EXPECT_TRUE(open_chunk(file_key, prefix, static_cast<std::uint32_t>(i), last, crypto::text_bytes(id),
                             {file.data() + offset, sealed}, plain.data()))
          << "chunk " << i;
      // The last flag is part of what the tag covers. Without that, a file cut at a chunk boundary
      // would still open chunk by chunk. For 65,537 bytes, chunk 0 opens only as "not last" and
      // chunk 1 only as "last".
      EXPECT_FALSE(open_chunk(file_key, prefix, static_cast<std::uint32_t>(i), !last, crypto::text_bytes(id),
                              {file.data() + offset, sealed}, plain.data()))
          << "chunk " << i << " opened with the wrong last flag";
      offset += sealed;
    }
  }
}

// Content handed over in pieces of any size makes the same blob as the bytes given whole.
TEST_F(BlobTest, AProducedBlobIsTheBlobOfItsBytes) {
  // Empty content never reaches the sink at all. The others fill one chunk exactly, pass it by one
  // byte, and make four full chunks with 37,857 bytes left over.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{65'537}, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    const Bytes content = pattern(size, static_cast<std::uint32_t>(size + 1));
    const std::string id = base::blake3_hex(content);
    std::size_t calls = 0;
    // Pieces of 7,777 bytes do not line up with chunks: the ninth covers bytes 62,216 to 69,992
    // and so crosses the boundary at 65,536. A false from the sink ends the production and is
    // passed on.
    const auto produce = [&](const BlobSink& sink) {
      ++calls;
      for (std::size_t at = 0; at < content.size(); at += 7'777) {
        if (!sink(std::span(content).subspan(at, std::min<std::size_t>(7'777, content.size() - at)))) return false;
      }
      return true;
    };
    ASSERT_TRUE(put_produced_blob(*store_, id, content.size(), produce));
    auto read = read_blob(*store_, id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content);
    // Stored already: the producer is not asked again.
    ASSERT_TRUE(put_produced_blob(*store_, id, content.size(), produce));
    // The counter starts at zero for each size, so one call after two puts means that the second
    // put never ran the producer.
    EXPECT_EQ(calls, 1u);
  }
}

TEST_F(BlobTest, AProducedBlobWhoseBytesAreNotItsIdLeavesNothing) {
  const Bytes content = pattern(100'000, 9);
  const std::string id = base::blake3_hex(content);
  // The returned producer holds a reference to the bytes and hands them over in a single call, so
  // the vector has to outlive the put that uses it.
  const auto giving = [](const Bytes& bytes) {
    return [&bytes](const BlobSink& sink) { return sink(bytes); };
  };
  // Right length, one bit changed: only the hash can tell it from the real content.
  Bytes other = content;
  other[50'000] ^= 1;
  const Bytes shorter(content.begin(), content.end() - 1);
  EXPECT_EQ(put_produced_blob(*store_, id, content.size(), giving(other)).error().kind(), StoreError::Kind::blob_corrupt);
  EXPECT_EQ(put_produced_blob(*store_, id, content.size(), giving(shorter)).error().kind(), StoreError::Kind::blob_corrupt);
  // The opposite of the shorter content: 99,999 bytes are announced and 100,000 arrive. The
  // content does match the id, yet the put is refused because the size is wrong.
  EXPECT_EQ(put_produced_blob(*store_, id, content.size() - 1, giving(content)).error().kind(),
            StoreError::Kind::blob_corrupt);
  // A producer that gives up without handing over anything is reported as corrupt too, not as an
  // error kind of its own.
  EXPECT_EQ(put_produced_blob(*store_, id, content.size(), [](const BlobSink&) { return false; }).error().kind(),
            StoreError::Kind::blob_corrupt);
  EXPECT_EQ(put_produced_blob(*store_, "ABC", 3, giving(content)).error().kind(), StoreError::Kind::blob_corrupt);
  // The announced size alone is enough for this refusal; the bytes the producer would give are
  // well below the limit.
  EXPECT_EQ(put_produced_blob(*store_, id, kBlobSizeLimit + 1, giving(content)).error().kind(),
            StoreError::Kind::blob_too_large);
  // None of the refused puts may leave a file under the blob's name or in the temporary folder. A
  // leftover under the name could be taken for a stored blob by the next put.
  EXPECT_EQ(read_error(id), StoreError::Kind::blob_missing);
  EXPECT_TRUE(std::filesystem::is_empty(blobs_dir_ / "tmp"));
}

TEST_F(BlobTest, EmptyBlobIsOneTagOfSixtySevenBytes) {
  const std::string id = put({});
  EXPECT_EQ(id, base::blake3_hex(std::string_view()));
  // Empty content is still sealed as one chunk, which is only a tag. The header and that tag
  // together make the 67 bytes, so even an empty blob is authenticated.
  EXPECT_EQ(std::filesystem::file_size(blob_path(*store_, id)), 67u);
  auto read = read_blob(*store_, id);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST_F(BlobTest, FileNameIsTheKeyedHashOfTheIdInASubfolderOfItsFirstTwoDigits) {
  const std::string id = put(pattern(10));
  const std::string name = blob_file_name(*store_, id);
  // The expected name is computed here from the store key: a key derived for "blob-name" hashes
  // the text of the id. Changing either step would leave the files of existing stores unfindable
  // under their new names.
  EXPECT_EQ(name, base::hex_encode(base::blake3_keyed_hash(
                      crypto::derive_key(store_key(3), "blob-name", {}).bytes(), crypto::text_bytes(id))));
  // The id is the plain hash of the content, so a file named by it would tell anyone who has the
  // same content that it is stored here.
  EXPECT_NE(name, id);
  EXPECT_EQ(blob_path(*store_, id), blobs_dir_ / name.substr(0, 2) / name);
  EXPECT_TRUE(std::filesystem::is_regular_file(blob_path(*store_, id)));
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
}

TEST_F(BlobTest, AFileMadeByOneStoreOpensInAnotherWithTheSameKey) {
  const Bytes content = pattern(70'000);
  const std::string id = put(content);
  auto other = open_blob_store(dir_ / "elsewhere" / "blobs", store_key(3));
  ASSERT_TRUE(other);
  // The two-digit subfolder does not exist yet in the new store, and copy_file does not create
  // parent folders.
  std::filesystem::create_directories(blob_path(*other, id).parent_path());
  std::filesystem::copy_file(blob_path(*store_, id), blob_path(*other, id));
  auto read = read_blob(*other, id);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, content);

  auto stranger = open_blob_store(dir_ / "stranger" / "blobs", store_key(4));
  ASSERT_TRUE(stranger);
  // With another key even the name differs, so that store would look for the blob at a path where
  // no such file lies.
  EXPECT_NE(blob_file_name(*stranger, id), blob_file_name(*store_, id));
}

TEST_F(BlobTest, StoringTheSameBytesAgainWritesNothing) {
  const Bytes content = pattern(1000);
  const std::string id = put(content);
  const auto path = blob_path(*store_, id);
  const Bytes before = file_bytes(path);
  // The time is compared as well as the bytes, because it also shows a rewrite that happened to
  // produce the same content.
  const auto time_before = std::filesystem::last_write_time(path);
  EXPECT_EQ(put(content), id);
  EXPECT_EQ(file_bytes(path), before);  // a new write would have drawn a new salt
  EXPECT_EQ(std::filesystem::last_write_time(path), time_before);
}

TEST_F(BlobTest, EveryDamageToTheFileIsCorrupt) {
  // Two chunks, one full and one of 100 bytes, so that damage can be placed in the first, in the
  // last and at the boundary between them.
  const Bytes content = pattern(65'536 + 100);
  const std::string id = put(content);
  const auto path = blob_path(*store_, id);
  const Bytes good = file_bytes(path);
  const std::size_t first_chunk_end = kBlobHeaderSize + kChunkSealedSize;

  struct Case {
    std::string what;
    Bytes file;
  };
  std::vector<Case> cases;
  // Offsets 0 and 31 are the ends of the salt, and 32 is the first byte of the nonce prefix. The
  // last three are the final byte of the first sealed chunk, the first byte of the second, and the
  // end of the file.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{50}, std::size_t{51},
                         first_chunk_end - 1, first_chunk_end, good.size() - 1}) {
    Bytes flipped = good;
    flipped[at] ^= 0x01;
    cases.push_back({"flipped byte " + std::to_string(at), flipped});
  }
  // What remains ends exactly after a whole, undamaged chunk. That chunk was sealed as "not last",
  // so it does not open as the end of the file.
  cases.push_back({"last chunk cut off", Bytes(good.begin(), good.begin() + first_chunk_end)});
  cases.push_back({"one byte short", Bytes(good.begin(), good.end() - 1)});
  cases.push_back({"tag only partly there", Bytes(good.begin(), good.begin() + first_chunk_end + 10)});
  Bytes appended = good;
  appended.push_back(0);
  cases.push_back({"one byte appended", appended});
  // The appended piece is itself genuine, sealed under the same file key, but it was sealed for
  // index 0 and stands in the wrong place.
  Bytes chunk_appended = good;
  chunk_appended.insert(chunk_appended.end(), good.begin() + kBlobHeaderSize, good.begin() + first_chunk_end);
  cases.push_back({"first chunk repeated at the end", chunk_appended});
  cases.push_back({"salt only", Bytes(good.begin(), good.begin() + 32)});
  cases.push_back({"shorter than a salt", Bytes(good.begin(), good.begin() + 20)});
  cases.push_back({"no chunk", Bytes(good.begin(), good.begin() + kBlobHeaderSize)});
  cases.push_back({"empty file", {}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is a complete file built from the good bytes and replaces the one before, so the
    // damages do not add up. Even an empty file has to read as corrupt and not as missing.
    write_bytes(path, c.file);
    EXPECT_EQ(read_error(id), StoreError::Kind::blob_corrupt);
  }
  // With the good bytes back the blob reads again, so the errors came from the files and not from
  // anything the store remembered.
  write_bytes(path, good);
  EXPECT_TRUE(read_blob(*store_, id));
}

TEST_F(BlobTest, AFileCopiedToAnotherIdsPathIsCorrupt) {
  // Both files have the same size and belong to the same store key; what differs is the id that
  // each was sealed for.
  const std::string first = put(pattern(500, 1));
  const std::string second = put(pattern(500, 2));
  std::filesystem::copy_file(blob_path(*store_, first), blob_path(*store_, second),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(read_error(second), StoreError::Kind::blob_corrupt);
  EXPECT_TRUE(read_blob(*store_, first));
}

TEST_F(BlobTest, ContentWhoseHashIsNotTheIdIsCorrupt) {
  // A file sealed correctly for an id that is not the hash of its content (as if made by a
  // faulty writer): every tag opens, only the hash check can catch it.
  const Bytes content = pattern(300);
  // Has the form of a valid id, so the refusal cannot come from the id's syntax.
  const std::string wrong_id(64, 'a');
  const auto path = blob_path(*store_, wrong_id);
  std::filesystem::create_directories(path.parent_path());
  // Fixed bytes do for the salt and the nonce prefix: a reader takes both from the file, and the
  // key is derived from this same salt below.
  Bytes file(32, 7);
  file.resize(kBlobHeaderSize, 9);
  const auto file_key = crypto::derive_key(store_key(3), "blob", std::span<const std::uint8_t>(file.data(), 32));
  Bytes sealed(content.size() + kChunkTagSize);
  // The 300 bytes fit in one chunk, so it has index 0 and is also the last.
  seal_chunk(file_key, std::span<const std::uint8_t, kNoncePrefixSize>(file.data() + 32, kNoncePrefixSize), 0, true,
             crypto::text_bytes(wrong_id), content, sealed.data());
  file.insert(file.end(), sealed.begin(), sealed.end());
  write_bytes(path, file);
  EXPECT_EQ(read_error(wrong_id), StoreError::Kind::blob_corrupt);
}

TEST_F(BlobTest, MissingWhenNoRegularFileIsThere) {
  const std::string id = base::blake3_hex(std::string_view("never stored"));
  EXPECT_EQ(read_error(id), StoreError::Kind::blob_missing);

  const auto path = blob_path(*store_, id);
  std::filesystem::create_directories(path);  // a folder in its place
  EXPECT_EQ(read_error(id), StoreError::Kind::blob_missing);
  // The link below takes the same path, and creating a link fails where something already exists.
  std::filesystem::remove(path);

  // A link to a valid blob file is not a blob file.
  const std::string real = put(pattern(20));
  std::filesystem::create_symlink(blob_path(*store_, real), path);
  // The kind matters here. Following the link would reach a file sealed for a different id, which
  // would be reported as corrupt, not as missing.
  EXPECT_EQ(read_error(id), StoreError::Kind::blob_missing);
}

TEST_F(BlobTest, SizeLimitIsTwoHundredMebibytes) {
  // One byte over the limit. The refused put must not even create the blob's two-digit subfolder,
  // which the entry count below shows.
  Bytes too_large(kBlobSizeLimit + 1, 0x11);
  auto refused = put_blob(*store_, too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::blob_too_large);
  EXPECT_EQ(refused.error().message(), "the file is larger than a blob may be");
  EXPECT_EQ(count_entries(blobs_dir_), 1u);  // only "tmp"
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);

  // Now the content is exactly as large as the limit, which is still allowed.
  too_large.pop_back();
  const std::string id = put(too_large);
  auto size = check_blob_file(*store_, blob_path(*store_, id), id);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, kBlobSizeLimit);
}

TEST_F(BlobTest, CheckReturnsTheSizeAndFailsLikeRead) {
  const std::string id = put(pattern(200'000));
  // The path and the id are passed separately, so a file can be checked against any id. The answer
  // is the size of the plaintext, not that of the file with its header and tags.
  auto size = check_blob_file(*store_, blob_path(*store_, id), id);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 200'000u);
  const std::string other = base::blake3_hex(std::string_view("x"));
  // An undamaged file checked against the id of other content fails with the same kind as a
  // damaged one.
  auto wrong = check_blob_file(*store_, blob_path(*store_, id), other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), StoreError::Kind::blob_corrupt);
}

TEST_F(BlobTest, FailedWritesLeaveNothingBehind) {
  const Bytes content = pattern(100);
  {
    // Random bytes fail only while this object lives; the block ends before the next attempts so
    // that those fail for their own reasons.
    crypto::detail::ScopedRandomFailureForTesting no_random;
    auto failed = put_blob(*store_, content);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreError::Kind::crypto);
    EXPECT_EQ(failed.error().message(), "the system could not provide random bytes");
  }
  // The failed put returned no id, so it is computed from the content to find where the file would
  // have been.
  const std::string id = base::blake3_hex(content);
  EXPECT_FALSE(std::filesystem::exists(blob_path(*store_, id)));
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);

  // The blob's subfolder cannot be made: a file stands where it should be.
  const auto folder = blob_path(*store_, id).parent_path();
  write_bytes(folder, {1});
  auto failed = put_blob(*store_, content);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::file);
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
  // Clears the first obstacle, so that the next failure can only come from the missing tmp folder.
  std::filesystem::remove(folder);

  // The tmp folder is made when a store is opened. A put that finds it gone later fails and does
  // not create it again.
  std::filesystem::remove_all(blobs_dir_ / "tmp");
  failed = put_blob(*store_, content);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::file);
  EXPECT_FALSE(std::filesystem::exists(blob_path(*store_, id)));
}

TEST_F(BlobTest, ParseBlobIdTakesOnlySixtyFourLowerCaseHexDigits) {
  const std::string good = base::blake3_hex(std::string_view("x"));
  EXPECT_EQ(parse_blob_id(good), good);
  std::string capital = good;
  // Needs a letter in the digest to change. The hashed text is constant, so the digest is the same
  // in every run.
  capital[capital.find_first_of("abcdef")] = 'A';
  // One digit too few, one too many, a capital, and last characters outside the digits. In ASCII,
  // 'g' comes right after 'f' and '/' right before '0', so both catch a range check that is off by
  // one.
  for (const std::string& bad : {good.substr(1), good + "0", capital, std::string(63, '0') + "g",
                                 std::string(63, '0') + " ", std::string(), std::string(63, '0') + "/"}) {
    EXPECT_EQ(parse_blob_id(bad), std::nullopt) << bad;
  }
}

// Adds a workspace database next to the blob store. Registration works on table rows only: the ids
// used below are made up, and no blob file exists for them.
class BlobRegistrationTest : public BlobTest {
 protected:
  void SetUp() override {
    BlobTest::SetUp();
    auto db = create_workspace_db(dir_ / "workspace.db", testing::test_key(1));
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  // Gives size, state, pinned and uploaded as texts, in that order. The result is empty when there
  // is no such row or the step fails, so index into it only when the row is known to exist.
  std::vector<std::string> row(std::string_view id) {
    auto query = db_->prepare("SELECT size, state, pinned, uploaded FROM local_blob WHERE id = ?1");
    EXPECT_TRUE(query);
    query->bind_text(1, id);
    auto found = query->step();
    if (!found || !*found) return {};
    return {std::to_string(query->column_int(0)), std::string(query->column_text(1)),
            std::to_string(query->column_int(2)), std::to_string(query->column_int(3))};
  }
  std::optional<WorkspaceDb> db_;
};

TEST_F(BlobRegistrationTest, PinnedOnlyRisesAndAnExistingRowKeepsSizeAndUpload) {
  const std::string id(64, 'a');
  ASSERT_TRUE(register_blob(*db_, id, 100, true));
  EXPECT_EQ(row(id), (std::vector<std::string>{"100", "present", "1", "0"}));

  // Puts the row into the state of a blob that was uploaded and is no longer held locally.
  ASSERT_TRUE(db_->execute("UPDATE local_blob SET state = 'remote_only', uploaded = 1;"));
  // Registering again sets the state back to present but ignores the size 999, and pinned = false
  // does not take away the earlier pin. The upload mark stays as well.
  ASSERT_TRUE(register_blob(*db_, id, 999, false));
  EXPECT_EQ(row(id), (std::vector<std::string>{"100", "present", "1", "1"}));

  const std::string other(64, 'b');
  ASSERT_TRUE(register_blob(*db_, other, 5, false));
  EXPECT_EQ(row(other), (std::vector<std::string>{"5", "present", "0", "0"}));
  ASSERT_TRUE(register_blob(*db_, other, 5, true));
  EXPECT_EQ(row(other)[2], "1");

  // A size beyond the signed range is kept as the signed maximum.
  const std::string huge(64, 'c');
  // SQLite integers are signed with 64 bits. A plain conversion of this value would store -1.
  ASSERT_TRUE(register_blob(*db_, huge, UINT64_MAX, false));
  EXPECT_EQ(row(huge)[0], std::to_string(INT64_MAX));
}

// ---- the temporary folder ----

TEST_F(BlobTest, ClearRemovesLeftoversAndCountsThem) {
  for (int i = 0; i < 3; ++i) write_bytes(blobs_dir_ / "tmp" / ("left-" + std::to_string(i)), pattern(10));
  // The link points to nothing. It has to be removed and counted as an entry itself, which makes
  // four with the three files.
  std::filesystem::create_symlink(dir_ / "nowhere", blobs_dir_ / "tmp" / "link");
  auto cleared = clear_blob_tmp(blobs_dir_);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, 4u);
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
  EXPECT_EQ(*clear_blob_tmp(blobs_dir_), 0u);
}

TEST_F(BlobTest, ClearFailsWithFileErrorOnAFolderOrAMissingTmp) {
  // put_blob leaves only files here, so a folder is an error and is neither skipped nor deleted
  // with its content.
  std::filesystem::create_directories(blobs_dir_ / "tmp" / "sub");
  auto failed = clear_blob_tmp(blobs_dir_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::file);

  std::filesystem::remove_all(blobs_dir_ / "tmp");
  failed = clear_blob_tmp(blobs_dir_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::file);
}

TEST_F(BlobTest, ClearSparesAFileWhoseWriterHoldsItsLock) {
  // What a put_blob on another handle does while it writes: its temporary file is locked.
  const auto writing = blobs_dir_ / "tmp" / "0123456789abcdef0123456789abcdef";
  const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to this open of the file. Another open of the same file conflicts with it even
  // within one process, so the clear below meets the lock just as it would from another program.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Written and closed without a lock, which is how a file looks after its writer has died.
  write_bytes(blobs_dir_ / "tmp" / "crashed", pattern(10));

  auto cleared = clear_blob_tmp(blobs_dir_);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, 1u);
  EXPECT_TRUE(std::filesystem::exists(writing));
  EXPECT_FALSE(std::filesystem::exists(blobs_dir_ / "tmp" / "crashed"));

  ::close(fd);  // the writer is gone without renaming: now it is a leftover
  EXPECT_EQ(*clear_blob_tmp(blobs_dir_), 1u);
  EXPECT_FALSE(std::filesystem::exists(writing));
}

// Whether the folder's file system makes unnamed files, which put_blob locks before they get a
// name; elsewhere a clear may still remove a writer's file before its lock (the writer then
// starts over under another name, so no blob is lost either way).
bool makes_unnamed_files(const std::filesystem::path& folder) {
  // With O_TMPFILE the path names a folder, and the file made in it never gets a name. It
  // disappears on close, so the probe leaves nothing in the folder that is being tested.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(BlobTest, ClearingWhileAnotherStoreWritesLosesNoBlob) {
  // A second handle with the same folder and key, so the writer thread does not share store_ with
  // the main thread.
  auto writer_store = open_blob_store(blobs_dir_, store_key(3));
  ASSERT_TRUE(writer_store);
  const bool never_unlocked = makes_unnamed_files(blobs_dir_ / "tmp");
  std::atomic<bool> done = false;
  // Both lists are filled by the writer thread and read only after the join, so they need no lock.
  // Only `done` is used by both threads at the same time.
  std::vector<std::string> ids;
  std::vector<std::string> failures;
  std::thread writer([&] {
    for (std::uint32_t i = 0; i < 40; ++i) {
      // The seeds run from 1000 to 1039, so each content is new and each put has to write a file;
      // a repeated content would be skipped as already stored.
      auto id = put_blob(*writer_store, pattern(300'000, 1000 + i));
      if (id) {
        ids.push_back(*id);
      } else {
        failures.push_back(id.error().message());
      }
    }
    done = true;
  });
  // Checked after the join: an assertion must not leave the writer running.
  std::size_t rounds = 0;
  std::size_t removed = 0;
  std::optional<std::string> clear_failure;
  while (!done) {
    auto cleared = clear_blob_tmp(blobs_dir_);
    // Leaves the loop while the writer may still be running. The failure is kept and reported only
    // after the join.
    if (!cleared) {
      clear_failure = cleared.error().message();
      break;
    }
    removed += *cleared;
    ++rounds;
  }
  writer.join();
  ASSERT_FALSE(clear_failure.has_value()) << *clear_failure;
  // Where unnamed files exist, a file in tmp is locked before the clear can see it, so nothing may
  // be removed. Elsewhere a removal is allowed, and only the loss of a blob counts as a failure.
  if (never_unlocked) {
    EXPECT_EQ(removed, 0u) << "a file being written was removed";
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Fatal, because the loop below pairs position i with seed 1000 + i. That holds only if no put
  // is missing from the list.
  ASSERT_EQ(ids.size(), 40u);
  for (std::uint32_t i = 0; i < ids.size(); ++i) {
    auto read = read_blob(*store_, ids[i]);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, pattern(300'000, 1000 + i));
  }
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
  // At least one clear has to have run beside the writer; otherwise the test has shown nothing.
  EXPECT_GT(rounds, 0u);
}

// A blob's file received from another computer of the workspace (same store key) is kept only
// once it checks as the blob asked for; any other file is refused and leaves nothing behind, in
// the tmp folder or at the blob's path, so that it is asked for again later.
TEST_F(BlobTest, AReceivedFileIsKeptOnlyWhenItChecks) {
  auto other = open_blob_store(dir_ / "other" / "blobs", store_key(3));
  ASSERT_TRUE(other.has_value());
  // Three full chunks and a short one of 11 bytes, so the file has inner chunks as well as a last
  // one.
  const Bytes content = pattern(3 * kChunkPlainSize + 11);
  const std::string id = *put_blob(*other, content);
  const Bytes file = file_bytes(blob_path(*other, id));
  // Stored in the receiving store, but its content is not that of the incoming file.
  const std::string another_id = put(pattern(100, 2));
  Bytes one_bit = file;
  one_bit[file.size() / 2] ^= 1;
  const Bytes cut(file.begin(), file.end() - 1);
  auto foreign = open_blob_store(dir_ / "foreign" / "blobs", store_key(9));
  ASSERT_TRUE(foreign.has_value());
  // The same content and so the same id, but sealed under another key: only the encryption can
  // give this file away.
  const Bytes foreign_file = file_bytes(blob_path(*foreign, *put_blob(*foreign, content)));

  struct Case {
    const char* what;
    std::string id;
    Bytes bytes;
  };
  const Case refused[] = {
      {"one bit changed", id, one_bit},
      {"its last byte gone", id, cut},
      {"nothing at all", id, {}},
      {"another blob's file", another_id, file},
      {"a file sealed under another store key", id, foreign_file},
  };
  for (const Case& c : refused) {
    auto incoming = receive_blob_file(*store_, c.id);
    ASSERT_TRUE(incoming.has_value()) << c.what;
    ASSERT_TRUE(incoming->write(c.bytes).has_value()) << c.what;
    // Checking happens in keep(). The writes before it accept any bytes, even none, and succeed.
    auto kept = incoming->keep();
    ASSERT_FALSE(kept.has_value()) << c.what;
    EXPECT_EQ(kept.error().kind(), StoreError::Kind::blob_corrupt) << c.what;
    EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 1u) << c.what << ": the file is held until the value goes";
    // Assigning the error destroys the receiving value, and that removes its temporary file.
    incoming = std::unexpected(kept.error());
    EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(blob_path(*store_, id))) << c.what;
  }
  // Given up half-way (the transfer broke): nothing either.
  {
    auto incoming = receive_blob_file(*store_, id);
    ASSERT_TRUE(incoming.has_value());
    // The value goes out of scope without keep(), which has to clean up just as after a refusal.
    ASSERT_TRUE(incoming->write(std::span(file).first(100)).has_value());
  }
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
  EXPECT_EQ(receive_blob_file(*store_, "ABC").error().kind(), StoreError::Kind::blob_corrupt);

  // The right file, in pieces: kept under the blob's name, read back whole.
  auto incoming = receive_blob_file(*store_, id);
  ASSERT_TRUE(incoming.has_value());
  // Pieces of 4,093 bytes take no account of the header or the chunks, much as data from a network
  // would arrive.
  for (std::size_t at = 0; at < file.size(); at += 4093) {
    ASSERT_TRUE(incoming->write(std::span(file).subspan(at, std::min<std::size_t>(4093, file.size() - at))).has_value());
  }
  auto kept = incoming->keep();
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  // The answer is the size of the plaintext, 3 * kChunkPlainSize + 11, and not the number of bytes
  // received.
  EXPECT_EQ(*kept, content.size());
  EXPECT_EQ(read_blob(*store_, id).value(), content);
  // The file is kept byte for byte. Sealing the content again would have drawn a new salt.
  EXPECT_EQ(file_bytes(blob_path(*store_, id)), file);
  EXPECT_EQ(count_entries(blobs_dir_ / "tmp"), 0u);
}

}  // namespace
}  // namespace tallyhand::store
