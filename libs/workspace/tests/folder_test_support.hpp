// Shared pieces of the workspace-folder tests: a fixture with a temporary root and an in-memory
// keychain, founding, writing a row and a blob, writing a backup the way the backup command
// does (staged in "scratch", the recovery wrap copied beside it), and a file lock held as another
// process holds it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "crypto/phrase.hpp"
#include "crypto/random.hpp"
#include "libs/workspace/tests/vault_test_support.hpp"
#include "platform/memory_keychain.hpp"
#include "store/backup.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/schema.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"

namespace tallyhand::workspace::testing {

// The permission bits of what is at `path`, not following a link.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// An exclusive lock (flock) on the file at `path`, made if missing, held while this lives: what
// another process holding the lock looks like (an open file of its own, even in this process).
class HeldFileLock {
 public:
  explicit HeldFileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << path;
    if (fd_ >= 0) {
      EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
    }
  }
  ~HeldFileLock() { release(); }
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

inline std::string phrase_text(const crypto::RecoveryPhrase& phrase) {
  const std::vector<std::string_view> words = crypto::mnemonic_words(phrase);
  return crypto::join_phrase_words(words);
}

// The identity with which the open workspace signs its ops.
inline store::DeviceIdentity identity_of(const OpenWorkspace& open) {
  return store::DeviceIdentity{crypto::signing_key_from_seed(open.signing_key.seed().bytes()), open.workspace_id,
                               open.device_id, open.incarnation};
}

// Commits one row of the table "track" with the given title.
inline void put_track(OpenWorkspace& open, const std::string& row_id, const std::string& title) {
  const store::RowChange change = store::RowChange::put("track", row_id, {{"identity", {{"title", title}}}});
  auto committed = store::commit_changes(open.database, identity_of(open), store::Stream::authored,
                                         store::OpAuthor{store::OpAuthor::Kind::user, "tester"}, "track.put",
                                         1'700'000'000'000, std::span(&change, 1));
  ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
}

// The title of a "track" row, or "absent".
inline std::string track_title(OpenWorkspace& open, const std::string& row_id) {
  auto row = store::read_row(open.database, "track", row_id);
  if (!row) return "error: " + row.error().message();
  if (!*row) return "absent";
  return (*row)->groups.at("identity").at("title").get<std::string>();
}

// Stores the bytes as a pinned blob (pinned blobs go into backups) and returns its id.
inline std::string put_pinned_blob(OpenWorkspace& open, std::string_view content) {
  auto id = store::put_blob(open.blobs, bytes(content));
  EXPECT_TRUE(id.has_value()) << id.error().message();
  if (!id) return {};
  auto registered = store::register_blob(open.database, *id, content.size(), true);
  EXPECT_TRUE(registered.has_value()) << registered.error().message();
  return *id;
}

// Writes a backup of the open workspace to `file`, with the folder's recovery wrap beside it.
inline void back_up(OpenWorkspace& open, const std::filesystem::path& file) {
  const std::filesystem::path scratch = scratch_path(open.folder);
  std::filesystem::create_directories(scratch);
  std::filesystem::create_directories(file.parent_path());
  store::BackupHeader header;
  header.schema = store::kSchemaVersion;
  header.created = 1'700'000'000;
  header.workspace_id = open.workspace_id;
  ASSERT_TRUE(crypto::fill_random(header.salt).has_value());
  const store::BackupPaths paths{scratch / "backup.db", scratch / "backup.container",
                                 std::filesystem::path(file.string() + ".partial"), file};
  const crypto::SymmetricKey backup_key = store::derive_backup_key(header, open.workspace_key);
  auto written = store::write_backup(open.database, open.blobs, open.workspace_key, backup_key, header, paths);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  std::filesystem::remove(paths.database_copy);
  std::filesystem::remove(paths.container);
  ASSERT_TRUE(workspace::copy_file(recovery_wrap_path(open.folder), file.parent_path() / kRecoveryWrapFileName));
}

// A temporary root folder and an in-memory keychain whose item the workspaces use.
class FolderTest : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view name) const { return root_ / name; }

  // Founds a workspace in the folder; the words of its phrase go to `words` when given.
  std::optional<OpenWorkspace> found(const std::filesystem::path& folder, std::string* words = nullptr) {
    auto founded = found_workspace(folder, entry_);
    if (!founded) {
      ADD_FAILURE() << "founding failed: " << founded.error().message() << " " << founded.error().description();
      return std::nullopt;
    }
    if (words != nullptr) *words = phrase_text(founded->phrase);
    return std::move(founded->workspace);
  }

  std::expected<OpenWorkspace, WorkspaceError> load(const std::filesystem::path& folder) {
    return load_workspace(folder, entry_);
  }

  // The value of one entry of the folder's vault (empty when absent or unreadable).
  std::vector<std::uint8_t> entry_of(const std::filesystem::path& folder, std::string_view name) {
    auto vault = read_vault(folder / kVaultFileName, entry_);
    EXPECT_TRUE(vault.has_value()) << "the vault does not open";
    if (!vault) return {};
    auto value = vault->find(name);
    return value ? bytes(*value) : std::vector<std::uint8_t>{};
  }

  // Rewrites the folder's vault with the changes.
  void change_vault(const std::filesystem::path& folder, std::initializer_list<VaultChange> changes) {
    auto vault = read_vault(folder / kVaultFileName, entry_);
    ASSERT_TRUE(vault.has_value());
    ASSERT_TRUE(write_vault(*vault, changes).has_value());
  }

  TempFolder root_;
  platform::MemoryKeychain keychain_;
  KeychainEntry entry_ = keychain_entry(kBundleIdentifier, keychain_);
};

}  // namespace tallyhand::workspace::testing
