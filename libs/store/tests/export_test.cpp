// Encrypted copies of a workspace database: which tables keep their rows, the copy's key and
// version, awkward target paths, and that an emptied search index leaves none of its words in
// the copy's pages, free ones included.
#include "store/export.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/blob.hpp"
#include "store/notes.hpp"
#include "store/schema.hpp"
#include "store/search.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::store {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RawDb;
using testing::test_key;

constexpr const char* kSecretWord = "quokkazanzibar";

Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The pages of a SQLCipher 4 file keyed with a raw key, decrypted as they lie on disk, free pages
// included: 4096-byte pages whose last 80 bytes are the IV (16) and the HMAC (64); page 1 starts
// with the 16-byte salt. AES-256-CBC without padding under the raw key.
Bytes decrypted_pages(const std::filesystem::path& path, const std::array<std::uint8_t, 32>& key) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kReserve = 80;
  const Bytes file = file_bytes(path);
  EXPECT_EQ(file.size() % kPage, 0u);
  Bytes plain;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (std::size_t page = 0; page + kPage <= file.size(); page += kPage) {
    const std::size_t skip = page == 0 ? 16 : 0;
    const std::uint8_t* in = file.data() + page + skip;
    const int length = static_cast<int>(kPage - kReserve - skip);
    const std::uint8_t* iv = file.data() + page + kPage - kReserve;
    Bytes out(static_cast<std::size_t>(length) + 32);
    int written = 0;
    int tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv), 1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(EVP_DecryptUpdate(context, out.data(), &written, in, length), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(context, out.data() + written, &tail), 1);
    plain.insert(plain.end(), out.begin(), out.begin() + written + tail);
  }
  EVP_CIPHER_CTX_free(context);
  return plain;
}

bool contains(const Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class ExportTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    device_.emplace(dir_ / "workspace.db", testing::id16(0x57), 0xA1);
    WorkspaceDb& db = device_->db();
    device_->must_commit({RowChange::put("track", "t1", {{"identity", {{"title", "OctarineSunrise"}}}})});
    device_->must_commit({RowChange::put("track", "t2", {{"identity", {{"title", "Two"}}}})});
    ASSERT_TRUE(set_note(db, "role", "plumquartz").has_value());
    ASSERT_TRUE(register_blob(db, std::string(64, 'a'), 10, true).has_value());
    // Enough text that the index spans several pages, so removing it leaves free pages behind.
    std::string body;
    for (int i = 0; i < 400; ++i) body += fmt::format("statement line {} of the mail with {} inside ", i, kSecretWord);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(index_for_search(db, "message", fmt::format("m{}", i), "Royalties", body).has_value());
    }
  }

  WorkspaceDb& source() { return device_->db(); }

  std::optional<testing::TestDevice> device_;
};

TEST_F(ExportTest, BackupPrefixKeepsReplicatedRowsAndEmptiesEveryLocalTable) {
  const auto target = dir_ / "copy.db";
  ASSERT_TRUE(export_database(source(), target, test_key(9), "ws_").has_value());

  auto copy = open_workspace_db(target, test_key(9));
  ASSERT_TRUE(copy.has_value()) << copy.error().message();
  EXPECT_EQ(copy->user_version().value_or(0), kSchemaVersion);
  EXPECT_EQ(testing::derived_state(*copy), testing::derived_state(source()));

  RawDb raw_source(dir_ / "workspace.db", test_key(0xA1));
  RawDb raw_copy(target, test_key(9));
  for (const auto& row : raw_copy.rows("SELECT name FROM sqlite_master WHERE type = 'table'"
                                       " AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'local_search%'")) {
    const std::string count = "SELECT count(*) FROM \"" + row[0] + "\"";
    if (row[0].starts_with("ws_")) {
      EXPECT_EQ(raw_copy.scalar(count), raw_source.scalar(count)) << row[0];
    } else {
      EXPECT_EQ(raw_copy.scalar(count), "0") << row[0];
    }
  }
  EXPECT_EQ(raw_source.scalar("SELECT count(*) FROM local_note"), "1");
  EXPECT_EQ(raw_source.scalar("SELECT count(*) FROM local_outbox"), "2");
  EXPECT_TRUE(search_workspace(*copy, kSecretWord, 10).value().empty());
  EXPECT_EQ(search_workspace(source(), kSecretWord, 10).value().size(), 8u) << "the source is not changed";
}

TEST_F(ExportTest, EmptyPrefixCopiesEverything) {
  const auto target = dir_ / "full.db";
  ASSERT_TRUE(export_database(source(), target, test_key(9), "").has_value());
  RawDb raw_source(dir_ / "workspace.db", test_key(0xA1));
  RawDb raw_copy(target, test_key(9));
  for (const char* table : {"ws_op", "ws_row", "local_note", "local_blob", "local_outbox", "local_chain"}) {
    const std::string count = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(raw_copy.scalar(count), raw_source.scalar(count)) << table;
  }
  auto copy = open_workspace_db(target, test_key(9));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(search_workspace(*copy, kSecretWord, 10).value().size(), 8u);
}

// An indexed word must not survive anywhere in a backup's copy: not in the index's segments,
// not in the content table, not in a free page. The full copy shows that the word can be found
// this way at all.
TEST_F(ExportTest, AnIndexedWordIsAbsentFromEveryPageOfABackupCopy) {
  const auto full = dir_ / "full.db";
  const auto backup = dir_ / "backup.db";
  ASSERT_TRUE(export_database(source(), full, test_key(9), "").has_value());
  ASSERT_TRUE(export_database(source(), backup, test_key(9), "ws_").has_value());
  const Bytes full_pages = decrypted_pages(full, test_key(9));
  const Bytes backup_pages = decrypted_pages(backup, test_key(9));
  EXPECT_TRUE(contains(full_pages, kSecretWord));
  EXPECT_TRUE(contains(full_pages, "plumquartz"));
  EXPECT_TRUE(contains(full_pages, "OctarineSunrise")) << "the pages were not decrypted";
  EXPECT_TRUE(contains(backup_pages, "OctarineSunrise"));
  EXPECT_FALSE(contains(backup_pages, kSecretWord));
  EXPECT_FALSE(contains(backup_pages, "Royalties"));
  EXPECT_FALSE(contains(backup_pages, "plumquartz")) << "a note's value survived";
}

TEST_F(ExportTest, KeyPathAndExistingTargets) {
  // An apostrophe in the path is no problem; the copy opens with its own key only.
  const auto odd = dir_ / "it's a copy.db";
  ASSERT_TRUE(export_database(source(), odd, test_key(9), "ws_").has_value());
  EXPECT_TRUE(open_workspace_db(odd, test_key(9)).has_value());
  auto wrong = open_workspace_db(odd, test_key(0xA1));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), StoreError::Kind::wrong_key);

  // Anything at the target, a dangling link included, is refused and left as it is.
  auto again = export_database(source(), odd, test_key(9), "ws_");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), StoreError::Kind::already_exists);
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "link.db");
  EXPECT_EQ(export_database(source(), dir_ / "link.db", test_key(9), "ws_").error().kind(),
            StoreError::Kind::already_exists);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));

  auto not_text = export_database(source(), dir_ / "bad-\xff.db", test_key(9), "ws_");
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(not_text.error().message(), "the backup file is not valid: the path is not valid text");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bad-\xff.db"));
}

}  // namespace
}  // namespace tallyhand::store
