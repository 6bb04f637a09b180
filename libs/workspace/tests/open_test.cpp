// load_workspace and create_vault on real folders, a real database and a real blob store: every
// failure kind of the open, the clearing of "blobs/tmp" next to other open handles, permissions,
// and the founding entries.
#include "workspace/open.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/random.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "store/db.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using testing::key_of;
using testing::mode_of;
using testing::write_all;

using Kind = WorkspaceError::Kind;

class LoadWorkspace : public testing::FolderTest {};

TEST_F(LoadWorkspace, OpensWhatTheVaultHolds) {
  const std::filesystem::path folder = path("workspace");
  ASSERT_TRUE(found(folder).has_value());
  auto open = load(folder);
  ASSERT_TRUE(open.has_value()) << open.error().message();

  EXPECT_EQ(open->folder, folder);
  EXPECT_EQ(bytes(open->workspace_id), entry_of(folder, "workspace/id"));
  EXPECT_EQ(bytes(open->device_id), entry_of(folder, "device/id"));
  EXPECT_EQ(bytes(open->incarnation), entry_of(folder, "device/incarnation"));
  EXPECT_EQ(bytes(open->workspace_key.bytes()), entry_of(folder, "workspace-key/1"));
  const std::vector<std::uint8_t> signing_seed = entry_of(folder, "device/signing-seed");
  const std::vector<std::uint8_t> encryption_seed = entry_of(folder, "device/encryption-seed");
  // The lengths are asserted first because the spans below claim 32 bytes whatever the vector
  // holds; a shorter entry would be read past its end.
  ASSERT_EQ(signing_seed.size(), 32u);
  ASSERT_EQ(encryption_seed.size(), 32u);
  // The keys are compared through their public halves: deriving a key from the stored seed must
  // give the same public key as the opened workspace.
  EXPECT_EQ(open->signing_key.public_key(),
            crypto::signing_key_from_seed(std::span<const std::uint8_t, 32>(signing_seed.data(), 32)).public_key());
  EXPECT_EQ(open->encryption_key.public_key(),
            crypto::encryption_key_from_seed(std::span<const std::uint8_t, 32>(encryption_seed.data(), 32)).public_key());
  EXPECT_EQ(open->blobs.dir(), folder / "blobs");
  // A failed read of the version counts as 0, which differs from the schema version and so fails
  // the test without a separate check.
  EXPECT_EQ(open->database.user_version().value_or(0), store::kSchemaVersion);

  // Several handles on one folder at once, each with its own connection.
  auto second = load(folder);
  ASSERT_TRUE(second.has_value());
  // The second handle was open before this write, so reading the title through it shows that a
  // commit on one connection is visible on the other.
  testing::put_track(*open, "t1", "One");
  EXPECT_EQ(testing::track_title(*second, "t1"), "One");
}

TEST_F(LoadWorkspace, AFolderWithoutVaultIsNoWorkspaceAndMakesNoKey) {
  // Absent, empty, and holding only a database.
  std::filesystem::create_directories(path("empty"));
  std::filesystem::create_directories(path("database-only"));
  write_all(path("database-only") / "workspace.db", bytes("not even a database"));
  for (const char* name : {"absent", "empty", "database-only"}) {
    auto open = load(path(name));
    ASSERT_FALSE(open.has_value()) << name;
    EXPECT_EQ(open.error().kind(), Kind::no_workspace) << name;
  }
  // Checked once for the three folders together: the absence of a vault file is settled before the
  // keychain is asked, so opening a wrong path cannot create a root key.
  EXPECT_TRUE(keychain_.calls().empty());
  // make_private_dir creates a folder that is not there, so the open must find the vault missing
  // before it tightens permissions.
  EXPECT_FALSE(std::filesystem::exists(path("absent")));
}

// One way of breaking a founded workspace, and what the open then answers.
struct Breakage {
  const char* name;
  // Receives the fixture as its base type, since this struct stands before the class with the
  // helpers; the cases cast it back to reach them.
  std::function<void(testing::FolderTest&, const std::filesystem::path&)> apply;
  Kind kind;
  // Set only for cases that end in vault_failed, as store_kind is for store_failed. When empty,
  // the nested error is not looked at, as with entry_missing.
  std::optional<VaultError::Kind> vault_kind;
  std::optional<store::StoreError::Kind> store_kind;
};

class LoadWorkspaceFailures : public testing::FolderTest {
 public:
  // The refusal stays in force until allow() is called, so the loop over the cases lifts it before
  // each founding.
  void refuse_keychain() { keychain_.refuse(std::string(kBundleIdentifier), "the keyring is locked"); }
  void forget_root_key() { ASSERT_TRUE(keychain_.remove(kBundleIdentifier, kKeychainAccount).has_value()); }
  // All cases share one keychain, so this key remains for the cases after it. They are not
  // disturbed, because each founds a new folder and opens only that one.
  void replace_root_key() { ASSERT_TRUE(keychain_.store(kBundleIdentifier, kKeychainAccount, key_of(99).bytes())); }
  void vault_set(const std::filesystem::path& folder, std::string name, std::vector<std::uint8_t> value) {
    change_vault(folder, {VaultChange::set(std::move(name), value)});
  }
  void vault_remove(const std::filesystem::path& folder, std::string name) {
    change_vault(folder, {VaultChange::remove(std::move(name))});
  }
  // Opens the database with the key from the folder's own vault, because the file is encrypted.
  // The connection closes on return, before the case opens the workspace.
  void set_schema(const std::filesystem::path& folder, int version) {
    const std::vector<std::uint8_t> key = entry_of(folder, "database-key");
    ASSERT_EQ(key.size(), 32u);
    auto db = store::open_workspace_db(folder / "workspace.db", std::span<const std::uint8_t, 32>(key.data(), 32));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute("PRAGMA user_version = " + std::to_string(version)).has_value());
  }
};

TEST_F(LoadWorkspaceFailures, EachFailureHasItsKindAndLeavesNothingOpen) {
  using F = LoadWorkspaceFailures;
  using P = const std::filesystem::path&;
  // The cases follow the stages of an open: first the vault, then its entries, then the database
  // and the blob folder. An entry of the wrong length gets the same answer as an absent one, so 31
  // bytes for a 32-byte key and 17 for a 16-byte id both count as missing.
  const std::vector<Breakage> cases = {
      {"keychain refused", [](testing::FolderTest& t, P) { static_cast<F&>(t).refuse_keychain(); }, Kind::vault_failed,
       VaultError::Kind::keychain, {}},
      {"root key missing", [](testing::FolderTest& t, P) { static_cast<F&>(t).forget_root_key(); }, Kind::vault_failed,
       VaultError::Kind::key_missing, {}},
      {"another root key", [](testing::FolderTest& t, P) { static_cast<F&>(t).replace_root_key(); }, Kind::vault_failed,
       VaultError::Kind::cannot_open, {}},
      {"workspace key of 31 bytes",
       [](testing::FolderTest& t, P f) { static_cast<F&>(t).vault_set(f, "workspace-key/1", std::vector<std::uint8_t>(31, 1)); },
       Kind::entry_missing, {}, {}},
      {"no database key", [](testing::FolderTest& t, P f) { static_cast<F&>(t).vault_remove(f, "database-key"); },
       Kind::entry_missing, {}, {}},
      {"no incarnation", [](testing::FolderTest& t, P f) { static_cast<F&>(t).vault_remove(f, "device/incarnation"); },
       Kind::entry_missing, {}, {}},
      {"workspace id of 17 bytes",
       [](testing::FolderTest& t, P f) { static_cast<F&>(t).vault_set(f, "workspace/id", std::vector<std::uint8_t>(17, 1)); },
       Kind::entry_missing, {}, {}},
      {"encryption seed of 16 bytes",
       [](testing::FolderTest& t, P f) {
         // 16 bytes is a valid length for an id but not for a seed, so the length is checked for
         // each entry by what it is.
         static_cast<F&>(t).vault_set(f, "device/encryption-seed", std::vector<std::uint8_t>(16, 1));
       },
       Kind::entry_missing, {}, {}},
      {"database absent", [](testing::FolderTest&, P f) { std::filesystem::remove(f / "workspace.db"); },
       Kind::store_failed, {}, store::StoreError::Kind::no_database},
      {"database under another key",
       [](testing::FolderTest& t, P f) { static_cast<F&>(t).vault_set(f, "database-key", bytes(key_of(7).bytes())); },
       Kind::store_failed, {}, store::StoreError::Kind::wrong_key},
      {"newer schema", [](testing::FolderTest& t, P f) { static_cast<F&>(t).set_schema(f, 11); },
       Kind::store_failed, {}, store::StoreError::Kind::newer_schema},
      {"a folder in blobs/tmp", [](testing::FolderTest&, P f) { std::filesystem::create_directory(f / "blobs/tmp/sub"); },
       Kind::store_failed, {}, store::StoreError::Kind::file},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Breakage& c = cases[i];
    SCOPED_TRACE(c.name);
    keychain_.allow(std::string(kBundleIdentifier));
    // A new folder for each case keeps one breakage from hiding the next; the first failing stage
    // decides the answer, so two breakages in one folder would show only the earlier.
    const std::filesystem::path folder = path("case-" + std::to_string(i));
    ASSERT_TRUE(found(folder).has_value());
    c.apply(*this, folder);

    auto open = load(folder);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().kind(), c.kind);
    if (c.vault_kind) {
      // The nested error is asserted to exist before it is dereferenced in the next line.
      ASSERT_TRUE(open.error().vault_error().has_value());
      EXPECT_EQ(open.error().vault_error()->kind(), *c.vault_kind);
    }
    if (c.store_kind) {
      ASSERT_TRUE(open.error().store_error().has_value());
      EXPECT_EQ(open.error().store_error()->kind(), *c.store_kind);
    }
    // The database connection was closed again (the last one to close removes the WAL file),
    // and a missing database was not created.
    EXPECT_FALSE(std::filesystem::exists(folder / "workspace.db-wal"));
    if (c.store_kind == store::StoreError::Kind::no_database) {
      EXPECT_FALSE(entry_exists(folder / "workspace.db"));
    }
  }
}

TEST_F(LoadWorkspace, NewerSchemaNamesBothVersions) {
  const std::filesystem::path folder = path("workspace");
  ASSERT_TRUE(found(folder).has_value());
  const std::vector<std::uint8_t> key = entry_of(folder, "database-key");
  {
    // The inner block closes this connection before the workspace is loaded, so the open meets a
    // database that nobody else holds.
    auto db = store::open_workspace_db(folder / "workspace.db", std::span<const std::uint8_t, 32>(key.data(), 32));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute("PRAGMA user_version = 12").has_value());
  }
  auto open = load(folder);
  ASSERT_FALSE(open.has_value());
  // Both numbers are literal text: 12 was written above and 10 is the version this code knows.
  // Raising the schema version means changing this string, and the newer-schema case above, which
  // uses 11, must stay above the known version.
  EXPECT_EQ(open.error().description(),
            "this workspace was written by a newer Veldmark (schema 12, this app knows 10): update Veldmark");
}

TEST_F(LoadWorkspace, ClearsLeftoversOfBlobWritesButSparesFilesBeingWritten) {
  const std::filesystem::path folder = path("workspace");
  ASSERT_TRUE(found(folder).has_value());
  // Nobody holds a lock on this file, which is what marks it as left over. The file written next
  // lies outside tmp and must survive for that reason alone.
  write_all(folder / "blobs/tmp/leftover", bytes("half a blob"));
  write_all(folder / "blobs/kept", bytes("not in tmp"));
  // A blob write of another handle: its temporary file is held under the writer's lock.
  const std::filesystem::path in_progress = folder / "blobs/tmp/in-progress";
  const int writer = ::open(in_progress.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  // An flock lock belongs to the open file description, not to the process. The load below opens
  // the file for itself, so it finds the lock taken even though the same process holds it.
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  auto open = load(folder);
  ASSERT_TRUE(open.has_value()) << open.error().message();
  EXPECT_FALSE(std::filesystem::exists(folder / "blobs/tmp/leftover"));
  EXPECT_TRUE(std::filesystem::exists(folder / "blobs/kept"));
  // Removing this file would take it from under a writer that still means to finish it.
  EXPECT_TRUE(std::filesystem::exists(in_progress));

  // Once the writer is gone, the next open removes what it left.
  ::close(writer);
  // Closing the descriptor released the lock, so the same file now counts as a leftover.
  ASSERT_TRUE(load(folder).has_value());
  EXPECT_FALSE(std::filesystem::exists(in_progress));
}

TEST_F(LoadWorkspace, OpensElsewhereDoNotLoseABlobBeingWritten) {
  const std::filesystem::path folder = path("workspace");
  auto writer = found(folder);
  ASSERT_TRUE(writer.has_value());
  // Large enough that the write takes a while; other handles open the folder meanwhile.
  std::vector<std::uint8_t> content(24 << 20);
  // i * 7 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one for each 4096
  // bytes. Byte 0 is 0 and byte 4096 is 1, so neighbouring 4 KiB pieces differ and a swapped or
  // repeated piece would show in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));

  std::atomic<bool> done = false;
  std::atomic<int> opens = 0;
  std::atomic<bool> open_failed = false;
  std::string open_failure;  // read only after the join
  std::thread opener([&] {
    while (!done) {
      // The handle is dropped at the end of each pass, so the folder is opened, its tmp cleared
      // and closed again over and over while blobs are written.
      auto other = load(folder);
      if (!other) {
        // The text is written before the flag is raised, and the main thread reads it only after
        // join(), so the plain string needs no lock.
        open_failure = other.error().message();
        open_failed = true;
        return;
      }
      ++opens;
    }
  });
  // Failures are collected and checked after the join: an assertion must not leave the opener
  // running.
  std::vector<std::string> failures;
  // At least three blobs, and more (up to twenty) until the other handles have opened twice, so
  // that a slow machine still has opens during the writes.
  for (int round = 0; round < 3 || (opens < 2 && round < 20 && !open_failed); ++round) {
    // Each round flips a different byte and earlier flips stay, so no content comes back. Flipping
    // the same byte twice would restore the first blob.
    content[round] ^= 0xff;  // another blob each round
    auto id = store::put_blob(writer->blobs, content);
    if (!id) {
      failures.push_back(id.error().message());
      continue;
    }
    auto read = store::read_blob(writer->blobs, *id);
    if (!read) {
      failures.push_back(read.error().message());
    } else if (*read != content) {
      failures.push_back("the blob read back differs");
    }
  }
  // Must come before join(): the opener leaves its loop only on this flag or on a failure of its
  // own.
  done = true;
  opener.join();
  EXPECT_EQ(open_failure, "");
  // front() is evaluated only when the expectation fails, and then the list has an element; on
  // success the message is not built.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Without a single successful open during the writes the test would have shown nothing about the
  // two running together.
  EXPECT_GT(opens.load(), 0);
}

TEST_F(LoadWorkspace, TightensThePermissionsOfTheFolder) {
  const std::filesystem::path folder = path("workspace");
  ASSERT_TRUE(found(folder).has_value());
  // Founding leaves tighter modes, so they are loosened by hand here; what is checked afterwards
  // is then the work of the load.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  write_all(folder / "placed-file", bytes("x"));
  ASSERT_EQ(::chmod((folder / "placed-file").c_str(), 0644), 0);
  std::filesystem::create_directory(folder / "placed-folder");
  ASSERT_EQ(::chmod((folder / "placed-folder").c_str(), 0755), 0);
  write_all(folder / "blobs/inside", bytes("x"));
  ASSERT_EQ(::chmod((folder / "blobs/inside").c_str(), 0644), 0);

  ASSERT_TRUE(load(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "placed-file"), 0600u);
  EXPECT_EQ(mode_of(folder / "placed-folder"), 0700u);
  EXPECT_EQ(mode_of(folder / "vault.bin"), 0600u);
  EXPECT_EQ(mode_of(folder / "workspace.db"), 0600u);
  // Only direct entries of the folder are tightened. This file lies one level deeper and keeps its
  // mode, protected by the 0700 on the folders above it.
  EXPECT_EQ(mode_of(folder / "blobs/inside"), 0644u);
}

// ---- create_vault ----

class CreateVault : public testing::FolderTest {
 protected:
  void SetUp() override {
    for (const char* name : {"one", "two", "workspace"}) std::filesystem::create_directories(path(name));
  }
};

TEST_F(CreateVault, WritesTheSevenFoundingEntriesAndKeepsOthers) {
  const std::filesystem::path folder = path("workspace");
  // Gives the folder a vault with an unrelated entry first, so that the founding has to add to an
  // existing vault instead of starting a new one.
  change_vault(folder, {VaultChange::set("secret/ai/anthropic", bytes("kept"))});
  const Id16 workspace_id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(create_vault(folder, entry_, key_of(40), workspace_id, std::nullopt).has_value());

  auto vault = read_vault(folder / "vault.bin", entry_);
  ASSERT_TRUE(vault.has_value());
  std::vector<std::string> names;
  for (const auto& [name, value] : vault->entries()) names.push_back(name);
  // The comparison includes the order, which is the byte order of the names: "workspace-key/1"
  // comes before "workspace/id" because '-' (0x2d) sorts below '/' (0x2f). Seven names are the
  // founding's and the eighth is the kept secret.
  EXPECT_EQ(names, (std::vector<std::string>{"database-key", "device/encryption-seed", "device/id",
                                             "device/incarnation", "device/signing-seed", "secret/ai/anthropic",
                                             "workspace-key/1", "workspace/id"}));
  EXPECT_EQ(entry_of(folder, "workspace-key/1"), bytes(key_of(40).bytes()));
  EXPECT_EQ(entry_of(folder, "workspace/id"), bytes(workspace_id));
  EXPECT_EQ(entry_of(folder, "secret/ai/anthropic"), bytes("kept"));
  EXPECT_EQ(entry_of(folder, "database-key").size(), 32u);
  EXPECT_EQ(entry_of(folder, "device/signing-seed").size(), 32u);
  EXPECT_EQ(entry_of(folder, "device/encryption-seed").size(), 32u);
  EXPECT_EQ(entry_of(folder, "device/id").size(), 16u);
  EXPECT_EQ(entry_of(folder, "device/incarnation").size(), 16u);
  // The two seeds must come from separate draws; one draw used twice would tie the signing key to
  // the encryption key.
  EXPECT_NE(entry_of(folder, "device/signing-seed"), entry_of(folder, "device/encryption-seed"));
}

TEST_F(CreateVault, EveryComputerDrawsItsOwnDeviceMaterial) {
  const Id16 workspace_id{7};
  ASSERT_TRUE(create_vault(path("one"), entry_, key_of(40), workspace_id, std::nullopt).has_value());
  ASSERT_TRUE(create_vault(path("two"), entry_, key_of(40), workspace_id, std::nullopt).has_value());
  // These five are drawn anew for each folder. The workspace key and id are passed in and must
  // match, since they are what the two computers share.
  for (const char* name : {"database-key", "device/signing-seed", "device/encryption-seed", "device/id",
                           "device/incarnation"}) {
    EXPECT_NE(entry_of(path("one"), name), entry_of(path("two"), name)) << name;
  }
  EXPECT_EQ(entry_of(path("one"), "workspace-key/1"), entry_of(path("two"), "workspace-key/1"));
  EXPECT_EQ(entry_of(path("one"), "workspace/id"), entry_of(path("two"), "workspace/id"));
}

TEST_F(CreateVault, StoresGivenSeedsAsTheyAre) {
  // The id's remaining thirteen bytes are zero and are stored too; given seeds are written as they
  // are, with no check for unlikely values.
  const std::optional<DeviceSeeds> seeds = DeviceSeeds{key_of(10), key_of(20), Id16{9, 9, 9}};
  ASSERT_TRUE(create_vault(path("one"), entry_, key_of(40), Id16{7}, seeds).has_value());
  ASSERT_TRUE(create_vault(path("two"), entry_, key_of(40), Id16{7}, seeds).has_value());
  for (const char* folder : {"one", "two"}) {
    EXPECT_EQ(entry_of(path(folder), "device/signing-seed"), bytes(key_of(10).bytes()));
    EXPECT_EQ(entry_of(path(folder), "device/encryption-seed"), bytes(key_of(20).bytes()));
    EXPECT_EQ(entry_of(path(folder), "device/id"), bytes(Id16{9, 9, 9}));
  }
  // Only the database key and the incarnation are drawn.
  EXPECT_NE(entry_of(path("one"), "database-key"), entry_of(path("two"), "database-key"));
  // Even with the same device seeds, each creation gets its own incarnation, so two vaults of one
  // device id can still be told apart.
  EXPECT_NE(entry_of(path("one"), "device/incarnation"), entry_of(path("two"), "device/incarnation"));
}

TEST_F(CreateVault, FailuresLeaveTheVaultAsItWas) {
  const std::filesystem::path folder = path("workspace");
  change_vault(folder, {VaultChange::set("secret/a", bytes("1"))});
  // The file's bytes are kept, not its entries, so that even a rewrite with different sealed bytes
  // would be noticed. One comparison at the end covers the three failures.
  const std::vector<std::uint8_t> before = testing::read_all(folder / "vault.bin");
  {
    // Random draws fail until the end of this block. The keychain case has to stand outside it, or
    // crypto_failed could answer first.
    crypto::detail::ScopedRandomFailureForTesting failing;
    auto created = create_vault(folder, entry_, key_of(40), Id16{7}, std::nullopt);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), Kind::crypto_failed);
    EXPECT_EQ(created.error().crypto_error()->kind(), crypto::CryptoError::Kind::random_failed);
    // With seeds given the draws come after the vault is read, and fail all the same.
    const std::optional<DeviceSeeds> seeds = DeviceSeeds{key_of(1), key_of(2), Id16{}};
    auto with_seeds = create_vault(folder, entry_, key_of(40), Id16{7}, seeds);
    ASSERT_FALSE(with_seeds.has_value());
    EXPECT_EQ(with_seeds.error().kind(), Kind::crypto_failed);
  }
  keychain_.refuse(std::string(kBundleIdentifier), "locked");
  auto refused = create_vault(folder, entry_, key_of(40), Id16{7}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::vault_failed);
  EXPECT_EQ(refused.error().vault_error()->kind(), VaultError::Kind::keychain);
  EXPECT_EQ(testing::read_all(folder / "vault.bin"), before);
}

TEST_F(CreateVault, AFirstVaultMakesTheRootKey) {
  // Shows that the key is absent beforehand, so finding it afterwards is the work of create_vault
  // and not of the fixture.
  EXPECT_FALSE(keychain_.contains(std::string(kBundleIdentifier), "workspace"));
  ASSERT_TRUE(create_vault(path("workspace"), entry_, key_of(40), Id16{7}, std::nullopt).has_value());
  EXPECT_TRUE(keychain_.contains(std::string(kBundleIdentifier), "workspace"));
  EXPECT_EQ(testing::mode_of(path("workspace") / "vault.bin"), 0600u);
}

}  // namespace
}  // namespace tallyhand::workspace
