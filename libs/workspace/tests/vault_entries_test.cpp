#include "workspace/vault_entries.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/workspace/tests/vault_test_support.hpp"
#include "platform/memory_keychain.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using testing::key_of;
using testing::opened_text;
using testing::TempFolder;

class VaultEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(entry_.set(key_of(1)).has_value()); }

  // Writes the entries straight through the vault.
  void put_entries(std::initializer_list<VaultChange> changes) {
    auto vault = read_vault(vault_path(folder_.path()), entry_);
    ASSERT_TRUE(vault.has_value());
    ASSERT_TRUE(write_vault(*vault, changes).has_value());
  }

  std::string text() const { return opened_text(vault_path(folder_.path()), key_of(1)); }

  std::optional<std::vector<std::uint8_t>> secret(std::string_view name) {
    auto value = vault_get_secret(folder_.path(), entry_, name);
    EXPECT_TRUE(value.has_value());
    if (!value || !*value) return std::nullopt;
    return bytes((*value)->bytes());
  }

  TempFolder folder_;
  platform::MemoryKeychain keychain_;
  KeychainEntry entry_ = keychain_entry(kBundleIdentifier, keychain_);
};

TEST_F(VaultEntriesTest, NamedSecrets) {
  EXPECT_EQ(secret("ai/anthropic"), std::nullopt);

  ASSERT_TRUE(vault_put_secret(folder_.path(), entry_, "ai/anthropic", bytes("first")).has_value());
  ASSERT_TRUE(vault_put_secret(folder_.path(), entry_, "ai/anthropic", bytes("second")).has_value());
  EXPECT_EQ(secret("ai/anthropic"), bytes("second"));
  EXPECT_EQ(text(), "{\"secret/ai/anthropic\":\"7365636f6e64\"}");

  // An empty value is present and empty; names are taken as they are.
  ASSERT_TRUE(vault_set_secret(folder_.path(), entry_, "smtp/M1", bytes("")).has_value());
  EXPECT_EQ(secret("smtp/M1"), bytes(""));
  EXPECT_EQ(secret("smtp/m1"), std::nullopt);

  // Removing rewrites the vault; removing again is no error.
  const auto before = testing::read_all(vault_path(folder_.path()));
  ASSERT_TRUE(vault_set_secret(folder_.path(), entry_, "ai/anthropic", std::nullopt).has_value());
  EXPECT_EQ(secret("ai/anthropic"), std::nullopt);
  ASSERT_TRUE(vault_set_secret(folder_.path(), entry_, "ai/anthropic", std::nullopt).has_value());
  EXPECT_NE(testing::read_all(vault_path(folder_.path())), before);
  EXPECT_EQ(text(), "{\"secret/smtp/M1\":\"\"}");
}

TEST_F(VaultEntriesTest, VaultFailuresAreVaultFailed) {
  ASSERT_TRUE(vault_put_secret(folder_.path(), entry_, "a", bytes("1")).has_value());
  const KeychainEntry other = keychain_entry("app.pemdry.veldmark.other", keychain_);

  auto read = vault_get_secret(folder_.path(), other, "a");  // no key under that name
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), WorkspaceError::Kind::vault_failed);
  EXPECT_EQ(read.error().vault_error()->kind(), VaultError::Kind::key_missing);

  ASSERT_TRUE(other.set(key_of(2)).has_value());
  auto write = vault_put_secret(folder_.path(), other, "b", bytes("2"));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().vault_error()->kind(), VaultError::Kind::cannot_open);
  EXPECT_EQ(secret("a"), bytes("1"));
}

TEST_F(VaultEntriesTest, KeyringIsInEpochOrder) {
  put_entries({VaultChange::set("workspace-key/1", key_of(10).bytes()),
               VaultChange::set("workspace-key/2", key_of(20).bytes()),
               VaultChange::set("workspace-key/10", key_of(100).bytes()),
               VaultChange::set("workspace/id", bytes("0123456789abcdef"))});
  auto keyring = load_keyring(folder_.path(), entry_);
  ASSERT_TRUE(keyring.has_value());
  std::vector<std::uint32_t> epochs;
  for (const auto& [epoch, key] : *keyring) epochs.push_back(epoch);
  EXPECT_EQ(epochs, (std::vector<std::uint32_t>{1, 2, 10}));
  EXPECT_TRUE(keyring->at(10) == key_of(100));
  EXPECT_TRUE(keyring->at(2) == key_of(20));
}

TEST_F(VaultEntriesTest, KeyringRefusesBadEntries) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case& bad : {Case{"workspace-key/", 32}, Case{"workspace-key/x", 32}, Case{"workspace-key/1a", 32},
                          Case{"workspace-key/-1", 32}, Case{"workspace-key/+1", 32},
                          Case{"workspace-key/4294967296", 32}, Case{"workspace-key/3", 16},
                          Case{"workspace-key/3", 33}}) {
    TempFolder folder;
    auto vault = read_vault(vault_path(folder.path()), entry_);
    ASSERT_TRUE(vault.has_value());
    ASSERT_TRUE(write_vault(*vault, {VaultChange::set("workspace-key/1", key_of(1).bytes()),
                                     VaultChange::set(bad.name, std::vector<std::uint8_t>(bad.size, 7))})
                    .has_value());
    auto keyring = load_keyring(folder.path(), entry_);
    ASSERT_FALSE(keyring.has_value()) << bad.name << " " << bad.size;
    EXPECT_EQ(keyring.error().kind(), WorkspaceError::Kind::entry_missing);
  }

  // The largest epoch fits; a vault without any workspace key has no keyring.
  put_entries({VaultChange::set("workspace-key/4294967295", key_of(1).bytes())});
  auto largest = load_keyring(folder_.path(), entry_);
  ASSERT_TRUE(largest.has_value());
  EXPECT_TRUE(largest->contains(4294967295u));

  TempFolder empty;
  auto none = load_keyring(empty.path(), entry_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), WorkspaceError::Kind::entry_missing);
}

TEST_F(VaultEntriesTest, StoreWorkspaceKeyReplacesAndAddsInOneRewrite) {
  put_entries({VaultChange::set("workspace-key/1", key_of(1).bytes()),
               VaultChange::set("workspace-key/2", key_of(2).bytes()), VaultChange::set("other", bytes("x"))});
  Keyring update;
  update.emplace(2, key_of(22));
  update.emplace(3, key_of(33));
  ASSERT_TRUE(store_workspace_key(folder_.path(), entry_, update).has_value());

  auto keyring = load_keyring(folder_.path(), entry_);
  ASSERT_TRUE(keyring.has_value());
  ASSERT_EQ(keyring->size(), 3u);
  EXPECT_TRUE(keyring->at(1) == key_of(1));
  EXPECT_TRUE(keyring->at(2) == key_of(22));
  EXPECT_TRUE(keyring->at(3) == key_of(33));
  EXPECT_NE(text().find("\"other\":\"78\""), std::string::npos);
}

TEST_F(VaultEntriesTest, RecoveryPublicKeyAndFixedLengthEntries) {
  auto missing = read_recovery_public_key(folder_.path(), entry_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), WorkspaceError::Kind::entry_missing);

  put_entries({VaultChange::set("recovery/sign-public", std::vector<std::uint8_t>(31, 1))});
  EXPECT_FALSE(read_recovery_public_key(folder_.path(), entry_).has_value());
  put_entries({VaultChange::set("recovery/sign-public", key_of(5).bytes()),
               VaultChange::set("workspace/id", bytes("0123456789abcdef")),
               VaultChange::set("device/id", bytes("short")), VaultChange::set("database-key", key_of(6).bytes())});
  auto public_key = read_recovery_public_key(folder_.path(), entry_);
  ASSERT_TRUE(public_key.has_value());
  EXPECT_EQ(bytes(*public_key), bytes(key_of(5).bytes()));

  auto vault = read_vault(vault_path(folder_.path()), entry_);
  ASSERT_TRUE(vault.has_value());
  auto id = read_entry_16(*vault, "workspace/id");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(bytes(*id), bytes("0123456789abcdef"));
  EXPECT_EQ(read_entry_16(*vault, "device/id").error().kind(), WorkspaceError::Kind::entry_missing);
  EXPECT_EQ(read_entry_16(*vault, "device/incarnation").error().kind(), WorkspaceError::Kind::entry_missing);
  EXPECT_EQ(read_entry_16(*vault, "database-key").error().kind(), WorkspaceError::Kind::entry_missing);
  auto database_key = read_entry_32(*vault, "database-key");
  ASSERT_TRUE(database_key.has_value());
  EXPECT_TRUE(*database_key == key_of(6));
  EXPECT_FALSE(read_entry_32(*vault, "workspace/id").has_value());
}

// The chain's first link and the position verified: kept together, never set back by a reading
// that finishes after a longer one, never moved to another first link; entries of another length
// are refused as missing.
TEST_F(VaultEntriesTest, TheKeptChainOnlyMovesForward) {
  put_entries({VaultChange::set("recovery/sign-public", key_of(5).bytes())});
  auto none = read_kept_chain(folder_.path(), entry_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->genesis.has_value());
  EXPECT_EQ(none->length, 0u);
  ASSERT_TRUE(none->recovery.has_value());
  EXPECT_EQ(bytes(*none->recovery), bytes(key_of(5).bytes()));

  const std::array<std::uint8_t, 32> genesis{1}, head3{3}, head5{5}, other{9};
  struct Step {
    const char* what;
    std::array<std::uint8_t, 32> genesis;
    std::uint64_t length;
    std::array<std::uint8_t, 32> head;
    std::uint64_t kept_length;
    std::array<std::uint8_t, 32> kept_head;
  };
  const Step steps[] = {
      {"the first reading", genesis, 3, head3, 3, head3},
      {"a longer one", genesis, 5, head5, 5, head5},
      {"a shorter one that finished later", genesis, 3, head3, 5, head5},
      {"the same length again", genesis, 5, head3, 5, head5},
      {"another first link", other, 9, other, 5, head5},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(keep_chain_position(folder_.path(), entry_, step.genesis, step.length, step.head).has_value()) << step.what;
    auto kept = read_kept_chain(folder_.path(), entry_);
    ASSERT_TRUE(kept.has_value()) << step.what;
    EXPECT_EQ(kept->genesis, genesis) << step.what;
    EXPECT_EQ(kept->length, step.kept_length) << step.what;
    EXPECT_EQ(kept->head, step.kept_head) << step.what;
  }

  for (const auto& [name, size] : {std::pair{"membership/seen", 39}, {"membership/genesis", 31}, {"recovery/sign-public", 33}}) {
    put_entries({VaultChange::set("membership/seen", std::vector<std::uint8_t>(40, 1)),
                 VaultChange::set("membership/genesis", std::vector<std::uint8_t>(32, 1)),
                 VaultChange::set("recovery/sign-public", std::vector<std::uint8_t>(32, 1))});
    ASSERT_TRUE(read_kept_chain(folder_.path(), entry_).has_value()) << name;
    put_entries({VaultChange::set(name, std::vector<std::uint8_t>(size, 1))});
    auto refused = read_kept_chain(folder_.path(), entry_);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().kind(), WorkspaceError::Kind::entry_missing) << name;
  }
}

// Each writer reads, changes and replaces the whole file; without the vault's lock two of them
// could read the same old file and the later rename would drop the other's entry.
TEST_F(VaultEntriesTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 16;
  put_entries({VaultChange::set("workspace-key/1", key_of(1).bytes())});
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string value = "value-" + std::to_string(i);
      if (!vault_put_secret(folder_.path(), entry_, "mailbox/" + std::to_string(i), bytes(value))) failures[i] = 1;
      if (i % 4 == 0) {
        Keyring keyring;
        keyring.emplace(static_cast<std::uint32_t>(100 + i), key_of(static_cast<std::uint8_t>(i)));
        if (!store_workspace_key(folder_.path(), entry_, keyring)) failures[i] = 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(secret("mailbox/" + std::to_string(i)), bytes("value-" + std::to_string(i))) << i;
  }
  auto keyring = load_keyring(folder_.path(), entry_);
  ASSERT_TRUE(keyring.has_value());
  EXPECT_EQ(keyring->size(), 5u);
  // Only the vault, its lock file and no stray temporary file.
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"vault.bin", "vault.lock"}));
}

// Other processes (a second program on the same folder, a development command) write the same
// vault: the lock file beside it keeps their rewrites apart too, each writer reading the vault
// again under the lock.
TEST_F(VaultEntriesTest, ConcurrentProcessesAndThreadsLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  put_entries({VaultChange::set("workspace-key/1", key_of(1).bytes())});
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int n = 0; n < kEach; ++n) {
        const std::string name = "smtp/p" + std::to_string(p) + "-" + std::to_string(n);
        if (!vault_put_secret(folder_.path(), entry_, name, bytes(name))) failed = 1;
      }
      ::_exit(failed);
    }
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        const std::string name = "mailbox/t" + std::to_string(t) + "-" + std::to_string(n);
        if (!vault_put_secret(folder_.path(), entry_, name, bytes(name))) failures[t] = 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  for (int p = 0; p < kProcesses; ++p) {
    for (int n = 0; n < kEach; ++n) {
      const std::string name = "smtp/p" + std::to_string(p) + "-" + std::to_string(n);
      EXPECT_EQ(secret(name), bytes(name)) << name;
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kEach; ++n) {
      const std::string name = "mailbox/t" + std::to_string(t) + "-" + std::to_string(n);
      EXPECT_EQ(secret(name), bytes(name)) << name;
    }
  }
  EXPECT_EQ(folder_.names(), (std::vector<std::string>{"vault.bin", "vault.lock"}));
}

// The first reads of a new workspace make its root key: two of them at once must agree on one.
TEST(VaultFirstUse, ConcurrentFirstWritersShareOneRootKey) {
  TempFolder folder;
  platform::MemoryKeychain keychain;
  const KeychainEntry entry = keychain_entry(kBundleIdentifier, keychain);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(vault_put_secret(folder.path(), entry, "s" + std::to_string(i), bytes("v")).has_value());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) {
    auto value = vault_get_secret(folder.path(), entry, "s" + std::to_string(i));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_TRUE(value->has_value()) << i;
  }
}

}  // namespace
}  // namespace tallyhand::workspace
