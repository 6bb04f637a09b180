// Backup files on a real workspace database and blob store: the round trip of rows and pinned
// blobs, the file's chunk layout, and every way a file can be refused, each with its own text
// and with nothing of the attempted restore left behind.
#include "store/backup.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "store/chunk_stream.hpp"
#include "store/export.hpp"
#include "store/schema.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::test_key;

// A file that cannot be opened reads as empty, so comparing with expected bytes fails instead of
// throwing.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the file can be read or
// restored straight afterwards.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  // The inner copy returns the position just after a, and that is where b is written.
  std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), out.begin()));
  return out;
}

// One plaintext entry: 2-byte name length, name, 8-byte content length, content. Written in
// place into a buffer sized once (inserts into a growing vector trip false bounds warnings of
// g++ 12).
Bytes entry(std::string_view name, const Bytes& content) {
  Bytes out(2 + name.size() + 8 + content.size());
  // Both lengths are written with the high byte first: the 12 letters of "workspace.db" give 00
  // 0C.
  out[0] = static_cast<std::uint8_t>(name.size() >> 8);
  out[1] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), out.begin() + 2);
  const std::size_t length_at = 2 + name.size();
  // The shift runs from 56 down to 0. A content of 300 bytes gives six zero bytes, then 01 (300 >>
  // 8) and 2C.
  for (std::size_t i = 0; i < 8; ++i) out[length_at + i] = static_cast<std::uint8_t>(content.size() >> (56 - 8 * i));
  std::copy(content.begin(), content.end(), out.begin() + static_cast<std::ptrdiff_t>(length_at + 8));
  return out;
}

std::size_t files_under(const std::filesystem::path& folder) {
  std::size_t count = 0;
  // With an error code, a folder that does not exist counts as holding no files instead of
  // throwing.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

// Sets up a source workspace in "ws", with a database and a blob store, and an empty blob store in
// "restored" as the target. A test either writes a real backup from the source or crafts a file
// out of chosen plaintext, then restores it and checks the target. Crafted files are sealed
// correctly with the same derived key, so the restore gets past the encryption and judges the
// entries inside. The target database is deliberately not created, because a restore refuses a
// path that is already taken.
class BackupTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Fixed values, so that a test can encode the same header again, derive the same key from it
    // and compare it with the one a restore returns.
    header_.schema = kSchemaVersion;
    header_.created = 1'700'000'123;
    header_.workspace_id = testing::id16(0x57);
    header_.salt.fill(0x33);
    std::filesystem::create_directories(dir_ / "ws");
    device_.emplace(dir_ / "ws" / "workspace.db", header_.workspace_id, 0xA1);
    auto blobs = open_blob_store(dir_ / "ws" / "blobs", workspace_key_);
    ASSERT_TRUE(blobs.has_value());
    blobs_.emplace(std::move(*blobs));
    // Opened with the same workspace key as the source store, because the restored blobs are read
    // back through it.
    auto target = open_blob_store(dir_ / "restored" / "blobs", workspace_key_);
    ASSERT_TRUE(target.has_value());
    target_blobs_.emplace(std::move(*target));

    // Two ops with three rows between them; the restored database is expected to hold 2 ops.
    device_->must_commit({RowChange::put("track", "t1", {{"identity", {{"title", "One"}}}})});
    device_->must_commit({RowChange::put("track", "t2", {{"identity", {{"title", "Two"}}}}),
                          RowChange::put("track", "t3", {{"identity", {{"title", "Three"}}}})});
  }

  // Stores the content as a blob, registered with the pinned flag.
  std::string add_blob(const Bytes& content, bool pinned) {
    // A blob needs both its file in the store and its row in the database. The row holds the
    // pinned flag that decides whether a backup takes the blob along.
    auto id = put_blob(*blobs_, content);
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(register_blob(device_->db(), *id, content.size(), pinned).has_value());
    return *id;
  }

  std::expected<void, StoreError> write(const std::filesystem::path& file, const BackupHeader& header) {
    std::filesystem::create_directories(dir_ / "ws" / "scratch");
    // The writer gets separate paths for its two working files, for the unfinished backup and for
    // the final one. The unfinished one sits beside the final file, under the name the tests look
    // for afterwards.
    const BackupPaths paths{dir_ / "ws" / "scratch" / "copy.db", dir_ / "ws" / "scratch" / "copy.container",
                            file.string() + ".partial", file};
    auto written =
        write_backup(device_->db(), *blobs_, workspace_key_, derive_backup_key(header, workspace_key_), header, paths);
    // Removed after success and failure alike, so that a second write in the same test starts
    // without old working files. Removing a file that is not there does no harm.
    std::filesystem::remove(paths.database_copy);
    std::filesystem::remove(paths.container);
    return written;
  }

  std::filesystem::path written_backup() {
    const auto file = dir_ / "backups" / "good.vmk";
    std::filesystem::create_directories(file.parent_path());
    auto written = write(file, header_);
    // The text after << is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(written.has_value()) << written.error().message();
    return file;
  }

  // A file with the header and the plaintext sealed in chunks as a writer seals them.
  void craft(const std::filesystem::path& file, const Bytes& plaintext, const BackupHeader& header) {
    const auto header_bytes = encode_backup_header(header);
    const crypto::SymmetricKey key = derive_backup_key(header, workspace_key_);
    std::array<std::uint8_t, kNoncePrefixSize> prefix{};
    prefix.fill(0x42);
    // Computes the exact size first, because the sealing loop below writes through a pointer into
    // the buffer and cannot grow it. Each chunk adds its plaintext and one tag: a plaintext 10
    // bytes longer than one chunk gives a full chunk plus tag, then 10 bytes plus tag.
    std::size_t size = header_bytes.size() + prefix.size();
    for (std::size_t left = plaintext.size(); ; left -= kChunkPlainSize) {
      size += std::min(left, kChunkPlainSize) + kChunkTagSize;
      // With <= a plaintext of exactly one chunk stops here and gets no empty chunk after it. An
      // empty plaintext still counts as one chunk, made of the tag alone.
      if (left <= kChunkPlainSize) break;
    }
    Bytes out(size);
    auto at = std::copy(prefix.begin(), prefix.end(), std::copy(header_bytes.begin(), header_bytes.end(), out.begin()));
    std::size_t offset = 0;
    std::uint32_t index = 0;
    // The body runs at least once, which matches the size computed above for an empty plaintext;
    // both loops must arrive at the same number of chunks.
    do {
      const std::size_t length = std::min(kChunkPlainSize, plaintext.size() - offset);
      const bool last = offset + length == plaintext.size();
      // The chunk's index, its last flag and the header bytes all go into the seal. The reader can
      // therefore tell a file cut at a chunk boundary from a complete one.
      seal_chunk(key, prefix, index++, last, header_bytes, std::span(plaintext).subspan(offset, length), &*at);
      at += static_cast<std::ptrdiff_t>(length + kChunkTagSize);
      offset += length;
    } while (offset < plaintext.size());
    write_bytes(file, out);
  }

  // The restored database gets a key of its own, different from the workspace key and from the key
  // derived for the backup.
  std::expected<BackupHeader, StoreError> restore(const std::filesystem::path& file) {
    return restore_backup(file, workspace_key_, target_database(), test_key(0xC0), *target_blobs_, scratch());
  }

  std::filesystem::path target_database() const { return dir_ / "restored" / "workspace.db"; }
  std::filesystem::path scratch() const { return dir_ / "restored" / "scratch"; }

  // What a failed restore must not leave: a database, staged files, blob files.
  void expect_nothing_left() {
    EXPECT_FALSE(std::filesystem::exists(target_database()));
    // SQLite may keep these files beside a database, so each has to be gone as well as the
    // database itself.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(std::filesystem::exists(target_database().string() + suffix)) << suffix;
    }
    EXPECT_EQ(files_under(scratch()), 0u);
    // files_under counts only files, so this also catches empty folders left in the scratch
    // folder. The folder may be missing altogether, and is_empty would throw then.
    if (std::filesystem::exists(scratch())) {
      EXPECT_TRUE(std::filesystem::is_empty(scratch()));
    }
    // Only files count here, as the target store was opened before the restore and may have
    // folders of its own.
    EXPECT_EQ(files_under(dir_ / "restored" / "blobs"), 0u);
  }

  crypto::SymmetricKey workspace_key_ = crypto::SymmetricKey::copy_of(test_key(5));
  BackupHeader header_;
  std::optional<testing::TestDevice> device_;
  std::optional<BlobStore> blobs_;
  std::optional<BlobStore> target_blobs_;
};

TEST_F(BackupTest, RestoresTheRowsAndThePinnedBlobs) {
  Bytes big(200'000);
  // i * 31 alone repeats every 256 bytes. The second term shifts the pattern by one every 512
  // bytes, so neighbouring blocks differ and a swapped or repeated block would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  const std::string report = add_blob(big, true);
  const std::string empty = add_blob({}, true);
  const std::string mail = add_blob(text("raw mail of this computer"), false);
  const auto file = written_backup();
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
  // The header check returns the number of entries. A failure becomes 0 here and so shows up as a
  // mismatch.
  EXPECT_EQ(read_backup_header(file, workspace_key_).value_or(0), 3u) << "the database and two pinned blobs";

  auto restored = restore(file);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(*restored, header_);

  // Opening with the target's key shows that the restore did not leave the database under the key
  // of the backup.
  auto db = open_workspace_db(target_database(), test_key(0xC0));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(testing::derived_state(*db), testing::derived_state(device_->db()));
  EXPECT_EQ(read_row(*db, "track", "t3").value()->groups.at("identity").at("title"), "Three");
  testing::RawDb raw(target_database(), test_key(0xC0));
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM ws_op"), "2");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM local_outbox"), "0") << "device-local rows stay behind";
  const std::string pinned = raw.scalar(
      "SELECT group_concat(id || ':' || size || ':' || state || ':' || pinned, ',') FROM"
      " (SELECT * FROM local_blob ORDER BY id)");
  // The query sorts by id, and which of the two ids is smaller is not obvious from their contents,
  // so the expected text is put in the same order. The results refer to report and empty, which
  // outlive them.
  const auto [first, second] = std::minmax(report, empty);
  const auto size_of = [&](const std::string& id) { return id == report ? "200000" : "0"; };
  // Comparing the whole list also shows that the unpinned mail has no row in the restored
  // database.
  EXPECT_EQ(pinned, fmt::format("{}:{}:present:1,{}:{}:present:1", first, size_of(first), second, size_of(second)));

  EXPECT_EQ(read_blob(*target_blobs_, report).value_or(Bytes{}), big);
  auto restored_empty = read_blob(*target_blobs_, empty);
  // An empty blob must come back as present with no content, which is not the same as missing.
  ASSERT_TRUE(restored_empty.has_value());
  EXPECT_TRUE(restored_empty->empty());
  EXPECT_EQ(read_blob(*target_blobs_, mail).error().kind(), StoreError::Kind::blob_missing);
  EXPECT_EQ(files_under(scratch()), 0u) << "staged files are removed";
}

TEST_F(BackupTest, FileLayoutAndChunking) {
  const auto file = written_backup();
  const Bytes bytes = file_bytes(file);
  const auto header = encode_backup_header(header_);
  // 88 bytes are the encoded header and the nonce prefix; the sealed chunks follow directly.
  ASSERT_GT(bytes.size(), 88u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  // The length is given so that exactly five bytes are compared: the four letters of the magic and
  // the version byte 1. The refusal cases change positions 3 and 4 of these.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("VMK1\x01", 5));
  EXPECT_EQ(read_backup_header(file, workspace_key_).value_or(0), 1u) << "no pinned blob: one entry";

  // A stream of exactly one chunk's length is one full chunk marked last, with no empty chunk.
  Bytes stream = entry("workspace.db", Bytes(kChunkPlainSize - 22, 7));
  // The 22 bytes taken off above are what the entry adds around its content: 2 for the name
  // length, 12 for "workspace.db" and 8 for the content length.
  ASSERT_EQ(stream.size(), kChunkPlainSize);
  craft(dir_ / "one-chunk.vmk", stream, header_);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "one-chunk.vmk"), 88u + kChunkSealedSize);
  // The content is only a run of sevens, so this check counts the entries without opening the
  // database.
  EXPECT_EQ(read_backup_header(dir_ / "one-chunk.vmk", workspace_key_).value_or(0), 1u);
}

// Every refusal: the reason the restore gives and that it leaves nothing behind.
TEST_F(BackupTest, EveryDamagedOrForeignFileIsRefusedAndLeavesNothing) {
  add_blob(text("a pinned report"), true);
  const auto good_file = written_backup();
  const Bytes good = file_bytes(good_file);
  // Divides rounding up, so a shorter last chunk counts too: two full sealed chunks and 10 bytes
  // give 3.
  const std::size_t chunks = (good.size() - 88 + kChunkSealedSize - 1) / kChunkSealedSize;
  // Cutting off the last chunk must leave at least one whole chunk, or that case would test an
  // empty file body instead.
  ASSERT_GE(chunks, 2u) << "the database copy spans more than one chunk";
  const std::string id = std::string(64, 'a');

  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
  };
  // Each case edits a fresh copy of the good file. The returned function keeps its own copy of the
  // edit, whose parameter is gone by the time the case runs; good outlives the table and is held
  // by reference.
  const auto with = [&](std::function<void(Bytes&)> edit) {
    return [&good, edit](const std::filesystem::path& file) {
      Bytes bytes = good;
      edit(bytes);
      write_bytes(file, bytes);
    };
  };
  // The stream and header are copied into the function for the same reason.
  const auto crafted = [&](Bytes stream, BackupHeader header) {
    return [this, stream, header](const std::filesystem::path& file) { craft(file, stream, header); };
  };
  BackupHeader newer = header_;
  newer.schema = 11;
  // The content is no database, yet the cases with a bad entry after it expect the message about
  // that entry. The database is opened only once all entries have been read.
  const Bytes database = entry("workspace.db", text("not read before the end"));

  // The first group damages a real file from outside. Cutting to 88 + 15 bytes leaves less than a
  // tag, while (chunks - 1) * kChunkSealedSize ends exactly between chunks, where only the missing
  // last mark gives the cut away. The crafted cases are sealed correctly and are wrong only in
  // their entries.
  const std::vector<Case> cases = {
      {"68 bytes", with([](Bytes& b) { b.resize(68); }), "the backup file is not valid: the file is too short"},
      {"another magic", with([](Bytes& b) { b[3] = '2'; }), "the backup file is not valid: not a Veldmark backup"},
      {"format version 2", with([](Bytes& b) { b[4] = 2; }), "the backup file is not valid: written by a newer Veldmark"},
      {"no whole nonce prefix", with([](Bytes& b) { b.resize(80); }), "the data is too short or malformed"},
      {"a chunk shorter than its tag", with([](Bytes& b) { b.resize(88 + 15); }), "the data is too short or malformed"},
      {"a flipped byte in a chunk", with([](Bytes& b) { b[b.size() / 2] ^= 0x01; }), "the data could not be opened"},
      {"a flipped byte in the header", with([](Bytes& b) { b[20] ^= 0x80; }), "the data could not be opened"},
      {"the last chunk cut off", with([chunks](Bytes& b) { b.resize(88 + (chunks - 1) * kChunkSealedSize); }),
       "the data could not be opened"},
      {"cut inside the last chunk", with([](Bytes& b) { b.resize(b.size() - 1); }), "the data could not be opened"},
      {"a byte appended", with([](Bytes& b) { b.push_back(0); }), "the data could not be opened"},
      {"schema 11", [&](const std::filesystem::path& file) { ASSERT_TRUE(write(file, newer).has_value()); },
       "this workspace was written by a newer Veldmark (schema 11, this app knows 10): update Veldmark"},
      {"ends inside an entry", crafted(Bytes(database.begin(), database.end() - 3), header_),
       "the backup file is not valid: the file ends in the middle of an entry"},
      {"an unknown entry", crafted(database + entry("notes.txt", text("x")), header_),
       "the backup file is not valid: an entry has an unknown name"},
      {"a blob entry in capitals", crafted(database + entry("blob/" + std::string(64, 'A'), {}), header_),
       "the backup file is not valid: an entry has an unknown name"},
      {"no database", crafted(entry("blob/" + id, {}), header_),
       "the backup file is not valid: the backup holds no database"},
      {"a database that is none", crafted(database, header_), "the database cannot be opened with this key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir_ / "bad.vmk";
    c.make(file);
    auto restored = restore(file);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().message(), c.message);
    // Checked after each case, which also means the next one starts with no database at the
    // target.
    expect_nothing_left();
    std::filesystem::remove(file);
  }

  // Another workspace's key fails at the first chunk.
  auto foreign = restore_backup(good_file, crypto::SymmetricKey::copy_of(test_key(6)), target_database(),
                                test_key(0xC0), *target_blobs_, scratch());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message(), "the data could not be opened");
  expect_nothing_left();
}

TEST_F(BackupTest, ABlobThatFailsItsCheckUndoesTheWholeRestore) {
  // A valid database copy and blob, then the same blob file under another id.
  const std::string real = add_blob(text("the real content"), true);
  // The blob file as it lies in the store, which is also the form a backup entry carries.
  const Bytes stored = file_bytes(blob_path(*blobs_, real));
  const auto copy_path = dir_ / "copy.db";
  // The copy must be under the key that craft derives from the same header, or the restore could
  // not open it and would fail before the blobs matter.
  ASSERT_TRUE(export_database(device_->db(), copy_path, derive_backup_key(header_, workspace_key_).bytes(), "ws_")
                  .has_value());
  // A real hash, so the name passes the check on entry names and only the content can fail to
  // match it.
  const std::string other = base::blake3_hex(text("other content"));
  craft(dir_ / "mixed.vmk",
        entry("workspace.db", file_bytes(copy_path)) + entry("blob/" + real, stored) + entry("blob/" + other, stored),
        header_);
  auto restored = restore(dir_ / "mixed.vmk");
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message(), "a blob failed its integrity check");
  expect_nothing_left();  // the good blob placed before it is gone again
}

TEST_F(BackupTest, RestoringOverAnExistingDatabaseTouchesNothing) {
  const auto file = written_backup();
  std::filesystem::create_directories(target_database().parent_path());
  // These bytes are not a database, so the refusal must come from the path being taken and not
  // from opening the file.
  write_bytes(target_database(), text("someone else's"));
  auto restored = restore(file);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message(), "a database already exists at this path");
  EXPECT_EQ(file_bytes(target_database()), text("someone else's"));
  // The refusal comes before anything is staged, so not even the scratch folder is created.
  EXPECT_FALSE(std::filesystem::exists(scratch()));
}

TEST_F(BackupTest, AFailedWriteLeavesTheFinalFileAlone) {
  const auto file = written_backup();
  const Bytes before = file_bytes(file);
  // A pinned blob whose file is gone.
  const std::string id = add_blob(text("soon gone"), true);
  // The row still says the blob is pinned, so the writer looks for the file and fails partway
  // through.
  std::filesystem::remove(blob_path(*blobs_, id));
  auto written = write(file, header_);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), StoreError::Kind::blob_missing);
  // The earlier backup has to survive byte for byte: a write reaches the final path only once it
  // has succeeded.
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

}  // namespace
}  // namespace tallyhand::store
