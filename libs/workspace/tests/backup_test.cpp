// Backing up and restoring a workspace folder as the commands do, against the hostile folders
// and killed runs that a user's disk can hold: links planted where the program writes or
// empties, wraps that are not the workspace's, leftovers of killed backups and restores.
#include "workspace/backup.hpp"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/restore.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class WorkspaceBackupTest : public testing::FolderTest {
 protected:
  void SetUp() override {
    auto live = found(path("ws") / "workspace", &words_);
    ASSERT_TRUE(live.has_value());
    live_.emplace(std::move(*live));
    testing::put_track(*live_, "t1", "First light");
  }
  fs::path folder() const { return path("ws") / "workspace"; }
  fs::path backups() const { return path("backups"); }

  std::string words_;
  std::optional<OpenWorkspace> live_;
};

// Opening a workspace whose blobs/tmp was replaced by a link to another folder empties nothing
// there: the link is refused, never followed.
TEST_F(WorkspaceBackupTest, ALinkInPlaceOfTheBlobTmpFolderIsRefusedAndNothingOutsideIsRemoved) {
  const fs::path outside = path("outside");
  write_text(outside / "precious.txt", "keep me");
  live_.reset();
  fs::remove_all(folder() / "blobs" / "tmp");
  fs::create_directory_symlink(outside, folder() / "blobs" / "tmp");
  auto opened = load(folder());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), WorkspaceError::Kind::store_failed);
  EXPECT_EQ(text_of(outside / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder() / "blobs" / "tmp"));
}

// A link planted at the backup's partial name is never written through: the backup is a new
// file of its own and the linked file keeps its bytes.
TEST_F(WorkspaceBackupTest, ALinkAtThePartialFileIsNotFollowed) {
  const fs::path victim = path("victim.txt");
  write_text(victim, "not a backup");
  const fs::path file = backups() / "veldmark-1700000000.vmk";
  fs::create_directories(backups());
  fs::create_symlink(victim, fs::path(file.string() + ".partial"));
  auto written = write_workspace_backup(*live_, file, 1'700'000'000);
  ASSERT_TRUE(written.has_value()) << written.error().message() << " " << written.error().description();
  EXPECT_EQ(text_of(victim), "not a backup");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(file.string() + ".partial"))));
  EXPECT_TRUE(store::read_backup_header(file, live_->workspace_key).has_value());
}

// The wrap is in place before the backup takes its final name: when the wrap cannot be copied,
// no final backup stands without it. A wrap that is not this workspace's is refused, and the
// copy beside the older backups is kept.
TEST_F(WorkspaceBackupTest, AFinalBackupNeverStandsWithoutItsWrap) {
  const fs::path first = backups() / "veldmark-1700000000.vmk";
  ASSERT_TRUE(write_workspace_backup(*live_, first, 1'700'000'000).has_value());
  const auto good_wrap = base::read_file(backups() / "recovery.wrap").value();
  EXPECT_EQ(good_wrap, base::read_file(folder() / "recovery.wrap").value());

  const fs::path second = backups() / "veldmark-1700000100.vmk";
  const struct {
    const char* name;
    std::optional<std::string> wrap;  // the workspace's wrap, or none
  } cases[] = {{"no wrap in the workspace", std::nullopt},
               {"a truncated wrap", std::string(40, 'w')},
               {"another workspace's wrap", std::string(96, 'w')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder() / "recovery.wrap");
    if (c.wrap) write_text(folder() / "recovery.wrap", *c.wrap);
    auto written = write_workspace_backup(*live_, second, 1'700'000'100);
    ASSERT_FALSE(written.has_value());
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(fs::path(second.string() + ".partial")));
    EXPECT_EQ(base::read_file(backups() / "recovery.wrap").value(), good_wrap);
    EXPECT_TRUE(fs::is_empty(folder() / "scratch"));
  }
}

// A wrap of this workspace's id whose sealed bytes were damaged passes any look at its shape: it
// is checked against the wrap the vault keeps, or, in a vault from before that was kept, against
// the wrap beside the earlier backups. The backup is refused, the good wrap stays beside the
// earlier backups and they still restore with the words.
TEST_F(WorkspaceBackupTest, ADamagedWrapNeverReplacesTheGoodOneBesideEarlierBackups) {
  const fs::path first = backups() / "veldmark-1700000000.vmk";
  ASSERT_TRUE(write_workspace_backup(*live_, first, 1'700'000'000).has_value());
  const std::vector<std::uint8_t> good_wrap = base::read_file(folder() / "recovery.wrap").value();
  EXPECT_EQ(entry_of(folder(), kRecoveryWrapEntry), good_wrap);
  std::vector<std::uint8_t> damaged = good_wrap;
  damaged[60] ^= 0x01;

  const auto refused = [&](OpenWorkspace& open, const fs::path& file) {
    ASSERT_TRUE(base::write_file_atomically(folder() / "recovery.wrap", damaged).has_value());
    auto written = write_workspace_backup(open, file, 1'700'000'100);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().description().find("recovery.wrap"), std::string::npos) << written.error().description();
    EXPECT_FALSE(fs::exists(file));
  };
  {
    SCOPED_TRACE("the vault keeps the wrap");
    refused(*live_, backups() / "veldmark-1700000100.vmk");
    // Even as the first backup of a new folder.
    refused(*live_, path("new-backups") / "veldmark-1700000100.vmk");
    EXPECT_FALSE(fs::exists(path("new-backups") / "recovery.wrap"));
  }
  {
    SCOPED_TRACE("a vault from before the wrap was kept");
    live_.reset();
    change_vault(folder(), {VaultChange::remove(std::string(kRecoveryWrapEntry))});
    auto reopened = load(folder());
    ASSERT_TRUE(reopened.has_value());
    EXPECT_FALSE(reopened->recovery_wrap.has_value());
    live_.emplace(std::move(*reopened));
    refused(*live_, backups() / "veldmark-1700000100.vmk");
  }
  EXPECT_EQ(base::read_file(backups() / "recovery.wrap").value(), good_wrap);
  EXPECT_TRUE(check_recovery_words(first, words_).has_value());

  // The good wrap back in place: the backup is written again.
  ASSERT_TRUE(base::write_file_atomically(folder() / "recovery.wrap", good_wrap).has_value());
  EXPECT_TRUE(write_workspace_backup(*live_, backups() / "veldmark-1700000200.vmk", 1'700'000'200).has_value());
}

// With the wrap the vault keeps, a damaged copy beside the backups is the one replaced.
TEST_F(WorkspaceBackupTest, TheWrapTheVaultKeepsRepairsADamagedCopyBesideTheBackups) {
  const std::vector<std::uint8_t> good_wrap = base::read_file(folder() / "recovery.wrap").value();
  std::vector<std::uint8_t> damaged = good_wrap;
  damaged[90] ^= 0x80;
  fs::create_directories(backups());
  ASSERT_TRUE(base::write_file_atomically(backups() / "recovery.wrap", damaged).has_value());
  const fs::path file = backups() / "veldmark-1700000000.vmk";
  ASSERT_TRUE(write_workspace_backup(*live_, file, 1'700'000'000).has_value());
  EXPECT_EQ(base::read_file(backups() / "recovery.wrap").value(), good_wrap);
  EXPECT_TRUE(check_recovery_words(file, words_).has_value());
}

// Scratch files of killed backups go when the workspace opens; a backup under way in another
// handle holds the folder, and its files are spared.
TEST_F(WorkspaceBackupTest, OpeningEmptiesScratchUnlessABackupHoldsIt) {
  write_text(folder() / "scratch" / "0123456789abcdef.db", "half a copy");
  write_text(folder() / "scratch" / "0123456789abcdef.container", "half a stream");
  {
    auto hold = base::hold_own_folder(folder() / "scratch");
    ASSERT_TRUE(hold.has_value());
    ASSERT_TRUE(load(folder()).has_value());
    EXPECT_EQ(names_in(folder() / "scratch").size(), 2u);
  }
  ASSERT_TRUE(load(folder()).has_value());
  EXPECT_TRUE(fs::is_empty(folder() / "scratch"));
}

// A restore leaves nothing incomplete in the workspace folder and no leftovers beside it: the
// folders of killed restores are removed, links of that name are left alone, and the dev
// command and the page restore with this same code.
TEST_F(WorkspaceBackupTest, ARestoreRemovesLeftoversOfKilledRestoresAndMovesTheOldFolderAside) {
  const fs::path file = backups() / "veldmark-1700000000.vmk";
  ASSERT_TRUE(write_workspace_backup(*live_, file, 1'700'000'000).has_value());
  testing::put_track(*live_, "t2", "After the backup");
  live_.reset();

  write_text(path("ws") / "workspace-restoring-17" / "vault.bin", "half a vault");
  const fs::path outside = path("outside");
  write_text(outside / "precious.txt", "keep me");
  fs::create_directory_symlink(outside, path("ws") / "workspace-restoring-18");

  auto restored = restore_workspace_folder(folder(), entry_, file, words_, 1'700'000'500);
  ASSERT_TRUE(restored.has_value()) << restored.error().error.message() << " " << restored.error().error.description();
  EXPECT_EQ(testing::track_title(*restored, "t1"), "First light");
  EXPECT_EQ(testing::track_title(*restored, "t2"), "absent");
  EXPECT_EQ(names_in(path("ws")),
            (std::set<std::string>{"workspace", "workspace-locked-1700000500", "workspace-restoring-18"}));
  EXPECT_EQ(text_of(outside / "precious.txt"), "keep me");

  // Wrong words change nothing.
  auto refused = restore_workspace_folder(folder(), entry_, file, "abandon abandon", 1'700'000'600);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, FolderRestoreError::Step::words);
}

}  // namespace
}  // namespace tallyhand::workspace
