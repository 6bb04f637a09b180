/*
 * Checks how a 32-byte root key is kept in one keychain item, and how a key stored under the
 * development service name is copied to the main one. The first tests call get, set and delete
 * through an entry over an in-memory keychain. The move is then tested with a sealed vault file
 * and seeded items, comparing its result, its standard error text and the recorded keychain calls.
 * The last group repeats the main paths on the system keychain, whose two items outlive a test, so
 * they are cleared before and after each one while a lock is held.
 */
#include "workspace/keychain_entry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/tests/real_keychain.hpp"
#include "libs/workspace/tests/vault_test_support.hpp"
#include "platform/memory_keychain.hpp"
#include "platform/secret_service.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using testing::key_of;
using testing::TempFolder;
using testing::write_sealed_text;

// Compared with the whole of the captured standard error, final newline included, so any extra
// output of the move fails the tests too.
constexpr const char* kCopiedLine = "keychain: key found under the development name, copied\n";

const std::string kMain(kBundleIdentifier);
const std::string kDevelopment(kDevelopmentService);

TEST(KeychainEntry, NamesTheWorkspaceItem) {
  platform::MemoryKeychain keychain;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier, keychain);
  EXPECT_EQ(entry.service(), "app.pemdry.veldmark");
  EXPECT_EQ(entry.account(), "workspace");
}

TEST(KeychainEntry, GetsSetsAndDeletesTheRootKeyAsRawBytes) {
  platform::MemoryKeychain keychain;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier, keychain);
  // Absence is not an error: the outer expected holds a value and the optional inside it is empty.
  // Callers have to test both levels.
  auto none = get_root_key(entry);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(set_root_key(entry, key_of(3)).has_value());
  // peek goes round get_root_key, so this sees the stored form itself: the key's bytes with no
  // text encoding around them.
  EXPECT_EQ(bytes(keychain.peek(kMain, "workspace")->bytes()), bytes(key_of(3).bytes()));
  auto got = get_root_key(entry);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_TRUE(**got == key_of(3));

  ASSERT_TRUE(delete_root_key(entry).has_value());
  EXPECT_FALSE(keychain.contains(kMain, "workspace"));
  // Deleting an item that is already gone succeeds, so a caller need not look first.
  EXPECT_TRUE(delete_root_key(entry).has_value());
}

TEST(KeychainEntry, DataOfAnyOtherLengthIsMalformedAndKept) {
  platform::MemoryKeychain keychain;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier, keychain);
  // 31 and 33 lie one byte either side of the only accepted length, 32. Size 0 is an item that
  // exists but is empty, which must be told apart from an absent item: absent gives an empty
  // optional, this gives an error.
  for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    const std::vector<std::uint8_t> data(size, 9);
    ASSERT_TRUE(keychain.store(kMain, "workspace", data).has_value());
    auto got = get_root_key(entry);
    ASSERT_FALSE(got.has_value()) << size;
    EXPECT_EQ(got.error().kind(), VaultError::Kind::malformed);
    // Reading must not remove or rewrite data it cannot use; the item still holds the same bytes
    // after the error.
    EXPECT_EQ(bytes(keychain.peek(kMain, "workspace")->bytes()), data);
  }
}

TEST(KeychainEntry, KeychainFailuresCarryTheKeychainsText) {
  platform::MemoryKeychain keychain;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier, keychain);
  keychain.refuse(kMain, "Cannot autolaunch D-Bus without X11 $DISPLAY");
  // error() may only be called on a failed result, which holds here because the refusal covers
  // reading, storing and deleting alike. The list keeps copies of the errors, so they outlive the
  // temporary results.
  for (auto error : {get_root_key(entry).error(), set_root_key(entry, key_of(1)).error(), delete_root_key(entry).error()}) {
    EXPECT_EQ(error.kind(), VaultError::Kind::keychain);
    EXPECT_EQ(error.keychain_message(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
  // An empty service name is refused by the keychain layer.
  auto empty = get_root_key(keychain_entry("", keychain));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), VaultError::Kind::keychain);
}

class LoadWorkspaceKey : public ::testing::Test {
 protected:
  // The assertion leaves only this helper, not the test that called it. The store is also recorded
  // in calls(), which is why tests that compare calls either clear the record or count this entry.
  void put(const std::string& service, const crypto::SymmetricKey& key) {
    ASSERT_TRUE(keychain_.store(service, "workspace", key.bytes()).has_value());
  }
  // False both when the item is absent and when it holds another key.
  bool holds(const std::string& service, const crypto::SymmetricKey& key) const {
    auto data = keychain_.peek(service, "workspace");
    return data && *data == base::Secret::copy_of(key.bytes());
  }
  // Runs the move once, giving its result and what it wrote to standard error.
  std::pair<std::expected<void, VaultError>, std::string> run() {
    ::testing::internal::CaptureStderr();
    // The move has to finish before the captured text is fetched, because fetching ends the
    // capture. GoogleTest allows one capture of standard error at a time, so calls to run() cannot
    // be nested.
    auto result = load_workspace_key(folder_.path(), keychain_);
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }

  TempFolder folder_;
  platform::MemoryKeychain keychain_;
};

TEST_F(LoadWorkspaceKey, CopiesADevelopmentKeyThatOpensTheVaultOnce) {
  write_sealed_text(folder_ / "vault.bin", key_of(5), "{}");
  put(kDevelopment, key_of(5));

  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(printed, kCopiedLine);
  EXPECT_TRUE(holds(kMain, key_of(5)));
  EXPECT_TRUE(holds(kDevelopment, key_of(5)));  // left in place

  // Once copied, the main item ends the next call before the development item is read.
  keychain_.clear_calls();
  auto [again, printed_again] = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(printed_again, "");
  // The exact list matters: one read of the main item and nothing else shows that the development
  // item was not read and that nothing was stored again.
  EXPECT_EQ(keychain_.calls(), std::vector<std::string>{"read " + kMain});

  // The vault now opens under the main name.
  auto vault = read_vault(folder_ / "vault.bin", keychain_entry(kBundleIdentifier, keychain_));
  EXPECT_TRUE(vault.has_value());
}

TEST_F(LoadWorkspaceKey, ADevelopmentKeyOfAnotherVaultIsNotCopied) {
  write_sealed_text(folder_ / "vault.bin", key_of(5), "{}");
  // The vault is sealed with key 5 and the development item holds key 6, so the key is tried on
  // the vault before it is copied. Copied blindly, key 6 would occupy the main name, and an
  // existing main item ends later moves early.
  put(kDevelopment, key_of(6));
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(keychain_.contains(kMain, "workspace"));
  auto vault = read_vault(folder_ / "vault.bin", keychain_entry(kBundleIdentifier, keychain_));
  ASSERT_FALSE(vault.has_value());
  // With a vault file present, a missing key is an error; a fresh key made here could not open
  // what is already sealed.
  EXPECT_EQ(vault.error().kind(), VaultError::Kind::key_missing);
}

TEST_F(LoadWorkspaceKey, DoesNothingWhenThereIsNothingToAdopt) {
  // No vault file (or a folder in its place): no keychain call at all.
  put(kDevelopment, key_of(5));
  EXPECT_TRUE(run().first.has_value());
  std::filesystem::create_directory(folder_ / "vault.bin");
  EXPECT_TRUE(run().first.has_value());
  EXPECT_EQ(keychain_.calls(), std::vector<std::string>{"store " + kDevelopment});  // only the put above
  std::filesystem::remove(folder_ / "vault.bin");

  // A key under the main name: the development item is not consulted.
  write_sealed_text(folder_ / "vault.bin", key_of(5), "{}");
  // Key 7 does not open this vault, yet the move succeeds: an item under the main name is enough
  // to end it, and the mismatch is not reported here.
  put(kMain, key_of(7));
  keychain_.clear_calls();
  auto [result, printed] = run();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(keychain_.calls(), std::vector<std::string>{"read " + kMain});
  EXPECT_TRUE(holds(kMain, key_of(7)));

  // Neither name holds a key.
  TempFolder other;
  write_sealed_text(other / "vault.bin", key_of(5), "{}");
  // A separate keychain is needed because keychain_ holds items under both names by now.
  platform::MemoryKeychain empty;
  EXPECT_TRUE(load_workspace_key(other.path(), empty).has_value());
  EXPECT_FALSE(empty.contains(kMain, "workspace"));
}

TEST_F(LoadWorkspaceKey, FailuresOfTheKeychainAreReported) {
  write_sealed_text(folder_ / "vault.bin", key_of(5), "{}");

  keychain_.refuse(kMain, "locked");
  auto refused = run().first;
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), VaultError::Kind::keychain);
  keychain_.allow(kMain);

  ASSERT_TRUE(keychain_.store(kMain, "workspace", std::vector<std::uint8_t>(31, 1)).has_value());
  auto malformed = run().first;
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().kind(), VaultError::Kind::malformed);
  // The main item must be gone again, or the next run would end at it and not reach the
  // development item.
  ASSERT_TRUE(keychain_.remove(kMain, "workspace").has_value());

  ASSERT_TRUE(keychain_.store(kDevelopment, "workspace", std::vector<std::uint8_t>(33, 1)).has_value());
  auto malformed_development = run().first;
  ASSERT_FALSE(malformed_development.has_value());
  EXPECT_EQ(malformed_development.error().kind(), VaultError::Kind::malformed);

  // Replaces the 33 bytes with a usable key, so the next error can only come from the refusal. It
  // has to come before refuse(), which would block the store as well.
  put(kDevelopment, key_of(5));
  keychain_.refuse(kDevelopment, "locked");
  EXPECT_EQ(run().first.error().kind(), VaultError::Kind::keychain);
  keychain_.allow(kDevelopment);
}

// ---- the real Secret Service (inside scripts/with-keyring only) ----

class RealKeychain : public ::testing::Test {
 protected:
  // The skip leaves before the lock is taken, so lock_ stays empty and TearDown, which GoogleTest
  // runs even after a skip, touches no item. Clearing waits for the lock because both items are
  // shared with other users of the keyring.
  void SetUp() override {
    TALLYHAND_SKIP_WITHOUT_REAL_KEYCHAIN();
    lock_.emplace();
    clear();
  }
  void TearDown() override {
    if (lock_) clear();
  }
  static void clear() {
    ASSERT_TRUE(platform::system_keychain().remove(kMain, "workspace").has_value());
    ASSERT_TRUE(platform::system_keychain().remove(kDevelopment, "workspace").has_value());
  }

  std::optional<platform::testing::KeyringTestLock> lock_;
};

TEST_F(RealKeychain, StoresLoadsAndDeletesTheRootKey) {
  const KeychainEntry entry = keychain_entry(kBundleIdentifier);
  auto none = get_root_key(entry);
  ASSERT_TRUE(none.has_value()) << none.error().keychain_message();
  EXPECT_FALSE(none->has_value());

  // A key with NUL and high bytes stays 32 raw bytes.
  std::array<std::uint8_t, 32> raw{};
  // Even positions give 0xf0 + i % 16 and odd ones 0, so the key starts f0 00 f2 00 f4. Handling
  // it as a C string would cut it after one byte, and it is not valid UTF-8.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i % 2 ? 0 : 0xf0 + i % 16);
  const crypto::SymmetricKey key = crypto::SymmetricKey::copy_of(raw);
  ASSERT_TRUE(set_root_key(entry, key).has_value());
  auto got = get_root_key(entry);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_TRUE(**got == key);

  // A second set under the same name must replace the first value, so the read below finds key 8.
  ASSERT_TRUE(set_root_key(entry, key_of(8)).has_value());
  got = get_root_key(entry);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_TRUE(**got == key_of(8));

  ASSERT_TRUE(delete_root_key(entry).has_value());
  none = get_root_key(entry);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(delete_root_key(entry).has_value());

  // Data of another length in the item is Malformed.
  ASSERT_TRUE(platform::system_keychain().store(kMain, "workspace", std::vector<std::uint8_t>(31, 1)).has_value());
  auto malformed = get_root_key(entry);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().kind(), VaultError::Kind::malformed);
}

TEST_F(RealKeychain, AFirstVaultMakesItsKeyAndReadsItBack) {
  TempFolder folder;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier);
  auto vault = read_vault(folder / "vault.bin", entry);
  ASSERT_TRUE(vault.has_value()) << vault.error().keychain_message();
  ASSERT_TRUE(write_vault(*vault, {VaultChange::set("secret/a", bytes("1"))}).has_value());
  auto again = read_vault(folder / "vault.bin", entry);
  ASSERT_TRUE(again.has_value());
  // The second read gets its key from the keychain, so equal keys show that the first vault's key
  // was stored there and not just held in memory.
  EXPECT_TRUE(again->root_key() == vault->root_key());
  EXPECT_EQ(bytes(*again->find("secret/a")), bytes("1"));
}

TEST_F(RealKeychain, CopiesTheDevelopmentKeyOnce) {
  TempFolder folder;
  write_sealed_text(folder / "vault.bin", key_of(5), "{}");
  ASSERT_TRUE(set_root_key(keychain_entry(kDevelopmentService), key_of(5)).has_value());

  // The order of the list is the test: the first pass copies and prints the line, the second finds
  // the main item and prints nothing.
  for (const char* expected : {kCopiedLine, ""}) {
    ::testing::internal::CaptureStderr();
    auto result = load_workspace_key(folder.path());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().keychain_message();
    EXPECT_EQ(printed, expected);
  }
  auto main_key = get_root_key(keychain_entry(kBundleIdentifier));
  ASSERT_TRUE(main_key.has_value() && main_key->has_value());
  EXPECT_TRUE(**main_key == key_of(5));
  auto development_key = get_root_key(keychain_entry(kDevelopmentService));
  ASSERT_TRUE(development_key.has_value() && development_key->has_value());
  EXPECT_TRUE(**development_key == key_of(5));
}

}  // namespace
}  // namespace tallyhand::workspace
