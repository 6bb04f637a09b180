/*
 * Tests how a vault is read, changed and written back, with real files in a temporary folder and
 * an in-memory keychain in place of the system's. A typical test plants a key and a file, runs
 * `read_vault` or `write_vault`, then compares three things that must agree: the file's opened
 * text, the `Vault` record in memory and the key in the keychain. Files that `write_vault` would
 * not produce are sealed directly by `write_sealed_text`. Failure tests inject an error inside a
 * scope and check that file and record keep their earlier state.
 */
#include "workspace/vault.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "crypto/random.hpp"
#include "libs/workspace/tests/vault_test_support.hpp"
#include "platform/memory_keychain.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using testing::key_of;
using testing::opened_text;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;
using testing::write_sealed_text;

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and an empty
// keychain. Member order matters: `entry_` is initialised from `keychain_`, which must therefore
// be declared before it.
class VaultTest : public ::testing::Test {
 protected:
  std::filesystem::path vault_file() const { return folder_ / "vault.bin"; }

  // Looks into the keychain directly instead of through `entry_`, so the entry's own reading is
  // not used to check itself. A peek is not recorded in `calls()`, which lets tests look without
  // disturbing the expected call list.
  std::optional<base::Secret> stored_key() const {
    return keychain_.peek(std::string(kBundleIdentifier), std::string(kKeychainAccount));
  }
  void store_key(const crypto::SymmetricKey& key) { ASSERT_TRUE(entry_.set(key).has_value()); }

  Vault read_ok() {
    auto vault = read_vault(vault_file(), entry_);
    EXPECT_TRUE(vault.has_value()) << (vault ? "" : vault.error().message());
    return std::move(*vault);
  }

  // If the read succeeds against expectation, the test has already failed at the EXPECT;
  // `malformed()` then only gives the caller some error to inspect.
  VaultError read_error() {
    auto vault = read_vault(vault_file(), entry_);
    EXPECT_FALSE(vault.has_value());
    return vault ? VaultError::malformed() : vault.error();
  }

  // A vault file holding the entries, under `key`.
  void make_vault(const crypto::SymmetricKey& key, std::initializer_list<VaultChange> changes) {
    // The key has to be stored before the read. With no file and no key, `read_vault` would draw a
    // random root key, and the test could not open the file with the key it chose.
    store_key(key);
    Vault vault = read_ok();
    ASSERT_TRUE(write_vault(vault, changes).has_value());
  }

  TempFolder folder_;
  platform::MemoryKeychain keychain_;
  KeychainEntry entry_ = keychain_entry(kBundleIdentifier, keychain_);
};

// With neither file nor key, the read draws a random key and hands it to the store before
// returning the vault. A vault written later is thus sealed under a key that the keychain already
// holds.
TEST_F(VaultTest, NoFileAndNoKeyMakesAndStoresAKeyButNoFile) {
  Vault first = read_ok();
  EXPECT_TRUE(first.entries().empty());
  EXPECT_EQ(first.path(), vault_file());
  const auto stored = stored_key();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(bytes(stored->bytes()), bytes(first.root_key().bytes()));
  EXPECT_FALSE(std::filesystem::exists(vault_file()));

  // The second read takes the stored key and does not replace it.
  Vault second = read_ok();
  EXPECT_TRUE(second.root_key() == first.root_key());
  // The first read finds nothing and stores; the second only reads. A further "store" here would
  // mean that the key had been replaced, leaving any file sealed under the first one unopenable.
  EXPECT_EQ(keychain_.calls(), (std::vector<std::string>{"read app.pemdry.veldmark", "store app.pemdry.veldmark",
                                                         "read app.pemdry.veldmark"}));
}

TEST_F(VaultTest, NoFileTakesTheStoredKey) {
  store_key(key_of(7));
  Vault vault = read_ok();
  EXPECT_TRUE(vault.root_key() == key_of(7));
  EXPECT_TRUE(*stored_key() == base::Secret::copy_of(key_of(7).bytes()));
}

TEST_F(VaultTest, RoundTripsByteForByte) {
  // The names are given out of order on purpose: the expected text below has them sorted. The
  // quote in `m"1` checks that names are escaped on writing and restored on reading.
  make_vault(key_of(1), {VaultChange::set("workspace/id", bytes("0123456789abcdef")),
                         VaultChange::set("workspace-key/1", key_of(9).bytes()),
                         VaultChange::set("secret/empty", bytes("")),
                         VaultChange::set("secret/smtp/m\"1", bytes("p\xc3\xa4ss"))});
  // Values are lower-case hex, two digits a byte: the five bytes of the `p…ss` value become
  // `70c3a47373`, and `key_of(9)` runs from 09 to 28 because 9 + 31 = 40 = 0x28.
  const std::string expected_text =
      "{\"secret/empty\":\"\",\"secret/smtp/m\\\"1\":\"70c3a47373\","
      "\"workspace-key/1\":\"090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728\","
      "\"workspace/id\":\"30313233343536373839616263646566\"}";
  EXPECT_EQ(opened_text(vault_file(), key_of(1)), expected_text);
  // The 72 extra bytes are the 32-byte salt in front plus 40 that sealing adds to the text.
  EXPECT_EQ(read_all(vault_file()).size(), expected_text.size() + 72);

  Vault back = read_ok();
  ASSERT_EQ(back.entries().size(), 4u);
  EXPECT_EQ(bytes(*back.find("secret/smtp/m\"1")), bytes("p\xc3\xa4ss"));
  // An empty value is still an entry: `find` returns a span of zero bytes for it, but `nullopt`
  // for a name that is absent, as the next check shows.
  EXPECT_EQ(bytes(*back.find("secret/empty")), bytes(""));
  EXPECT_FALSE(back.find("secret/none").has_value());

  // Rewriting the same entries gives another file (new salt and nonce) with the same text.
  const auto before = read_all(vault_file());
  // An empty change list is no shortcut: `write_vault` seals and replaces the file all the same.
  ASSERT_TRUE(write_vault(back, {}).has_value());
  const auto after = read_all(vault_file());
  EXPECT_NE(before, after);
  // The first 32 bytes are the salt, drawn anew at each write, so each file is also sealed under
  // its own derived key.
  EXPECT_NE(std::vector(before.begin(), before.begin() + 32), std::vector(after.begin(), after.begin() + 32));
  EXPECT_EQ(opened_text(vault_file(), key_of(1)), expected_text);
  // The lock file stays behind because `VaultLock` closes it without deleting it. The `.partial`
  // file is gone, having been renamed over `vault.bin`.
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"vault.bin", "vault.lock"}));
}

TEST_F(VaultTest, ChangesApplyInOrderAndKeepEveryOtherEntry) {
  make_vault(key_of(1), {VaultChange::set("keep/unknown-to-anyone", std::vector<std::uint8_t>{0, 1, 2}),
                         VaultChange::set("secret/a", bytes("old")), VaultChange::set("secret/gone", bytes("x"))});
  Vault vault = read_ok();
  // Order decides the outcome for two names: `secret/b` is set and then removed, so it ends
  // absent, while `secret/c` is removed and then set, so it ends present. Removing a name that
  // does not exist is no error.
  ASSERT_TRUE(write_vault(vault, {VaultChange::set("secret/a", bytes("new")), VaultChange::remove("secret/gone"),
                                  VaultChange::remove("secret/never-there"), VaultChange::set("secret/b", bytes("b")),
                                  VaultChange::remove("secret/b"), VaultChange::remove("secret/c"),
                                  VaultChange::set("secret/c", bytes("c"))})
                  .has_value());
  const std::string expected =
      "{\"keep/unknown-to-anyone\":\"000102\",\"secret/a\":\"6e6577\",\"secret/c\":\"63\"}";
  EXPECT_EQ(opened_text(vault_file(), key_of(1)), expected);
  // The record holds exactly what the file holds.
  EXPECT_EQ(vault.entries().size(), 3u);
  EXPECT_EQ(bytes(*vault.find("secret/a")), bytes("new"));
  EXPECT_FALSE(vault.find("secret/b").has_value());
}

TEST_F(VaultTest, ARepeatedNameKeepsItsLastValueAndIsWrittenOnce) {
  store_key(key_of(1));
  // Sealed by hand, since `VaultEntries` holds a name once and so could not produce this text. The
  // last `a` wins, and rewriting turns `0A` into `0a` and sorts `a` before `b`.
  write_sealed_text(vault_file(), key_of(1), "{\"b\":\"02\",\"a\":\"01\",\"a\":\"0A\"}");
  Vault vault = read_ok();
  EXPECT_EQ(bytes(*vault.find("a")), std::vector<std::uint8_t>{0x0a});
  ASSERT_TRUE(write_vault(vault, {}).has_value());
  EXPECT_EQ(opened_text(vault_file(), key_of(1)), "{\"a\":\"0a\",\"b\":\"02\"}");
}

// A new key could never open the existing file, so `read_vault` reports `key_missing` instead of
// making one as it does when there is no file.
TEST_F(VaultTest, AFileWithoutAKeyIsKeyMissingAndTheStoreStaysEmpty) {
  write_sealed_text(vault_file(), key_of(1), "{}");
  EXPECT_EQ(read_error().kind(), VaultError::Kind::key_missing);
  EXPECT_FALSE(keychain_.contains(std::string(kBundleIdentifier), "workspace"));
}

TEST_F(VaultTest, ShortOrForeignFilesCannotBeOpened) {
  store_key(key_of(1));
  // 31 bytes are too few to hold the salt and are refused before a key is derived. 32 bytes make a
  // whole salt with an empty box behind it, which then fails to open.
  write_all(vault_file(), std::vector<std::uint8_t>(31, 0x11));
  EXPECT_EQ(read_error().kind(), VaultError::Kind::cannot_open);
  write_all(vault_file(), std::vector<std::uint8_t>(32, 0x11));
  EXPECT_EQ(read_error().kind(), VaultError::Kind::cannot_open);

  write_sealed_text(vault_file(), key_of(2), "{}");  // another root key
  EXPECT_EQ(read_error().kind(), VaultError::Kind::cannot_open);

  write_sealed_text(vault_file(), key_of(1), "{}");
  auto file = read_all(vault_file());
  auto damaged = file;
  // Index 40 lies past the salt, at byte 8 of the sealed box, so the key is derived correctly and
  // the box itself fails to open.
  damaged[40] ^= 1;
  write_all(vault_file(), damaged);
  EXPECT_EQ(read_error().kind(), VaultError::Kind::cannot_open);
  write_all(vault_file(), std::span(file).first(file.size() - 1));
  EXPECT_EQ(read_error().kind(), VaultError::Kind::cannot_open);
  // The store was never changed by any of these.
  EXPECT_TRUE(*stored_key() == base::Secret::copy_of(key_of(1).bytes()));
}

TEST_F(VaultTest, ATextThatIsNotAVaultTextIsMalformed) {
  store_key(key_of(1));
  // Each text is sealed under the right key, so opening succeeds and the refusal comes from
  // `read_vault_text`. The last two cases have a digit that is not hexadecimal and an odd number
  // of digits.
  for (const char* text : {"[]", "{\"a\":1}", "{} trailing", "{\"a\":\"0g\"}", "{\"a\":\"abc\"}"}) {
    write_sealed_text(vault_file(), key_of(1), text);
    EXPECT_EQ(read_error().kind(), VaultError::Kind::malformed) << text;
  }
}

// Only "no such file" means there is no vault. Anything else in its place is an error, so that
// a following write never replaces a vault that merely could not be examined.
TEST_F(VaultTest, SomethingOtherThanAFileIsAFileErrorNotAnAbsentVault) {
  std::filesystem::create_directory(vault_file());
  VaultError error = read_error();
  EXPECT_EQ(error.kind(), VaultError::Kind::file);
  ASSERT_TRUE(error.file_error().has_value());
  EXPECT_EQ(error.file_error()->error_number(), EISDIR);

  // A folder path that runs through a regular file.
  write_all(folder_ / "not-a-folder", bytes("x"));
  // Here `stat` fails with ENOTDIR, not ENOENT, so the vault does not count as absent. In both
  // cases the read returns before it asks the key store, which is why no key exists afterwards.
  auto through_file = read_vault(folder_ / "not-a-folder" / "vault.bin", entry_);
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().kind(), VaultError::Kind::file);
  // No key was made for either.
  EXPECT_FALSE(stored_key().has_value());
}

TEST_F(VaultTest, KeychainFailuresEndTheRead) {
  keychain_.refuse(std::string(kBundleIdentifier), "The user refused access");
  VaultError error = read_error();
  EXPECT_EQ(error.kind(), VaultError::Kind::keychain);
  // The store's own words are kept apart from `message()`, which gives a fixed text for this kind
  // of error.
  EXPECT_EQ(error.keychain_message(), "The user refused access");
  EXPECT_EQ(std::string(error.message()), "the keychain refused or failed");
  keychain_.allow(std::string(kBundleIdentifier));

  // Data of the wrong length is Malformed, is left alone, and no new key replaces it.
  for (std::size_t size : {31u, 33u}) {
    const std::vector<std::uint8_t> data(size, 0x42);
    ASSERT_TRUE(keychain_.store(std::string(kBundleIdentifier), "workspace", data).has_value());
    EXPECT_EQ(read_error().kind(), VaultError::Kind::malformed);
    EXPECT_EQ(bytes(stored_key()->bytes()), data);
  }
}

TEST_F(VaultTest, StoringTheNewKeyCanFail) {
  // Reads succeed, stores are refused: the read fails with the store's error.
  class ReadOnlyStore final : public RootKeyStore {
   public:
    std::expected<std::optional<crypto::SymmetricKey>, VaultError> get() const override {
      // An empty optional inside a successful result means "no key stored", which is not an error.
      // It sends `read_vault` on to draw a key and call `set`.
      return std::optional<crypto::SymmetricKey>();
    }
    std::expected<void, VaultError> set(const crypto::SymmetricKey&) const override {
      return std::unexpected(VaultError::keychain("read-only"));
    }
    std::expected<void, VaultError> remove() const override { return {}; }
  } store;
  auto vault = read_vault(vault_file(), store);
  ASSERT_FALSE(vault.has_value());
  EXPECT_EQ(vault.error().kind(), VaultError::Kind::keychain);
}

TEST_F(VaultTest, AFailedRenameLeavesTheOldFileTheRecordAndNoTemporaryFile) {
  make_vault(key_of(1), {VaultChange::set("secret/a", bytes("old"))});
  const auto before = read_all(vault_file());
  Vault vault = read_ok();
  {
    // The block limits the injected failure to this one write, so that the later write through the
    // same record can succeed.
    base::detail::ScopedRenameFailureForTesting failing(EXDEV);
    auto written = write_vault(vault, {VaultChange::set("secret/a", bytes("new"))});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), VaultError::Kind::file);
    EXPECT_EQ(written.error().file_error()->kind(), base::FileError::Kind::rename);
    EXPECT_EQ(written.error().file_error()->error_number(), EXDEV);
  }
  EXPECT_EQ(read_all(vault_file()), before);
  // `write_vault` changes a copy of the entries and moves it into the record only after the file
  // is replaced.
  EXPECT_EQ(bytes(*vault.find("secret/a")), bytes("old"));
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"vault.bin", "vault.lock"}));
  // `find` returns a view into the temporary vault, which lives until the end of the full
  // expression; `bytes` copies the data out before that.
  EXPECT_EQ(bytes(*read_ok().find("secret/a")), bytes("old"));

  // The record is still usable.
  ASSERT_TRUE(write_vault(vault, {VaultChange::set("secret/a", bytes("new"))}).has_value());
  EXPECT_EQ(bytes(*read_ok().find("secret/a")), bytes("new"));
}

TEST_F(VaultTest, AFailedRandomDrawIsACryptoErrorAndChangesNothing) {
  make_vault(key_of(1), {VaultChange::set("secret/a", bytes("old"))});
  const auto before = read_all(vault_file());
  Vault vault = read_ok();
  {
    crypto::detail::ScopedRandomFailureForTesting failing;
    // The salt is the first thing drawn, so the write ends before a temporary file name exists.
    auto written = write_vault(vault, {VaultChange::set("secret/a", bytes("new"))});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), VaultError::Kind::crypto);
    EXPECT_EQ(std::string(written.error().message()), "the system could not provide random bytes");
  }
  EXPECT_EQ(read_all(vault_file()), before);
  EXPECT_EQ(bytes(*vault.find("secret/a")), bytes("old"));

  // Nor can a first read make a root key without random bytes.
  TempFolder empty;
  crypto::detail::ScopedRandomFailureForTesting failing;
  // The other identifier matters: no key is stored under it, so the read must draw one. Under
  // `kBundleIdentifier` the stored key would be taken and no random bytes needed.
  auto fresh = read_vault(empty / "vault.bin", keychain_entry("app.pemdry.veldmark.other", keychain_));
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().kind(), VaultError::Kind::crypto);
  EXPECT_FALSE(keychain_.contains("app.pemdry.veldmark.other", "workspace"));
}

TEST_F(VaultTest, AWriteIntoAMissingFolderIsAFileError) {
  // A missing parent folder also gives ENOENT, so this reads as an absent vault, and the lock file
  // that cannot be made is passed over. Only the write reports the problem.
  auto vault = read_vault(folder_ / "missing" / "vault.bin", entry_);
  ASSERT_TRUE(vault.has_value());
  auto written = write_vault(*vault, {VaultChange::set("a", bytes("1"))});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), VaultError::Kind::file);
  EXPECT_TRUE(vault->entries().empty());
}

// Called directly, `open_vault_bytes` tells a box that does not open (`open_failed`) from a file
// shorter than the salt (`malformed_data`). `read_vault` turns both into `cannot_open`.
TEST(OpenVaultBytes, OpensOnlyWithTheRightKey) {
  TempFolder folder;
  write_sealed_text(folder / "vault.bin", key_of(1), "{\"a\":\"01\"}");
  const auto file = read_all(folder / "vault.bin");
  auto text = open_vault_bytes(key_of(1), file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(bytes(text->bytes()), bytes("{\"a\":\"01\"}"));
  auto wrong = open_vault_bytes(key_of(2), file);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), crypto::CryptoError::Kind::open_failed);
  auto short_file = open_vault_bytes(key_of(1), std::span(file).first(31));
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(short_file.error().kind(), crypto::CryptoError::Kind::malformed_data);
}

}  // namespace
}  // namespace tallyhand::workspace
