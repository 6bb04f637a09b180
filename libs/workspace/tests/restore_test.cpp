// Restoring a workspace folder from a backup with the recovery phrase, on real folders, a real
// database and blob store: the round trip, fresh device material, and every refusal of the words
// or the wrap, none of which touches the target folder.
#include "workspace/restore.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "workspace/recovery_wrap.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using Kind = WorkspaceError::Kind;

std::vector<std::string> split_words(const std::string& words) {
  std::vector<std::string> out;
  std::string word;
  for (char c : words + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

class RestoreTest : public testing::FolderTest {
 protected:
  void SetUp() override {
    auto live = found(path("live"), &words_);
    ASSERT_TRUE(live.has_value());
    live_.emplace(std::move(*live));
    testing::put_track(*live_, "t1", "First light");
    blob_id_ = testing::put_pinned_blob(*live_, "the statement of March");
    testing::back_up(*live_, backup_file());
  }

  std::filesystem::path backup_file() const { return path("backups") / "veldmark-1700000000.vmk"; }
  std::filesystem::path wrap_beside_backup() const { return path("backups") / "recovery.wrap"; }

  std::string words_;
  std::string blob_id_;
  std::optional<OpenWorkspace> live_;
};

TEST_F(RestoreTest, TheWordsBringBackRowsAndBlobsUnderANewDevice) {
  ASSERT_EQ(split_words(words_).size(), 24u);
  auto restored = restore_from_backup(path("restored"), entry_, backup_file(), words_);
  ASSERT_TRUE(restored.has_value()) << restored.error().message() << " " << restored.error().description();

  EXPECT_EQ(testing::track_title(*restored, "t1"), "First light");
  auto blob = store::read_blob(restored->blobs, blob_id_);
  ASSERT_TRUE(blob.has_value()) << blob.error().message();
  EXPECT_EQ(*blob, bytes("the statement of March"));

  // The workspace's own identity and key; this computer's own device material.
  EXPECT_EQ(restored->workspace_id, live_->workspace_id);
  EXPECT_EQ(bytes(restored->workspace_key.bytes()), bytes(live_->workspace_key.bytes()));
  EXPECT_NE(restored->device_id, live_->device_id);
  EXPECT_NE(restored->incarnation, live_->incarnation);
  EXPECT_NE(restored->signing_key.public_key(), live_->signing_key.public_key());
  EXPECT_NE(restored->encryption_key.public_key(), live_->encryption_key.public_key());
  EXPECT_NE(entry_of(path("restored"), "database-key"), entry_of(path("live"), "database-key"));
  EXPECT_EQ(entry_of(path("restored"), "recovery/sign-public"), entry_of(path("live"), "recovery/sign-public"));
  EXPECT_EQ(base::read_file(path("restored") / "recovery.wrap").value(),
            base::read_file(path("live") / "recovery.wrap").value());
  // Both vaults keep the wrap, which later backups check the folder's against.
  EXPECT_EQ(entry_of(path("live"), "recovery/wrap"), base::read_file(path("live") / "recovery.wrap").value());
  EXPECT_EQ(entry_of(path("restored"), "recovery/wrap"), entry_of(path("live"), "recovery/wrap"));
  ASSERT_TRUE(restored->recovery_wrap.has_value());
  EXPECT_EQ(*restored->recovery_wrap, entry_of(path("live"), "recovery/wrap"));

  // The backup's chain belongs to the computer that made it: this one starts its own.
  auto chain = restored->database.prepare("SELECT count(*) FROM local_chain");
  ASSERT_TRUE(chain.has_value());
  ASSERT_TRUE(chain->step().value_or(false));
  EXPECT_EQ(chain->column_int(0), 0);
  testing::put_track(*restored, "t2", "After the restore");
  EXPECT_EQ(testing::track_title(*restored, "t2"), "After the restore");
  EXPECT_TRUE(std::filesystem::is_empty(path("restored") / "scratch"));

  // It opens again like any workspace.
  auto reopened = load(path("restored"));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(reopened->device_id, restored->device_id);
}

TEST_F(RestoreTest, WrongWordsLeaveTheTargetUntouched) {
  std::vector<std::string> swapped = split_words(words_);
  std::swap(swapped[0], swapped[1]);
  std::vector<std::string> reversed = split_words(words_);
  std::reverse(reversed.begin(), reversed.end());
  std::string other_words;
  ASSERT_TRUE(found(path("other"), &other_words).has_value());

  for (const std::string& phrase : {join_words(swapped), join_words(reversed), other_words, std::string("abandon"),
                                    std::string()}) {
    SCOPED_TRACE(phrase);
    if (phrase == words_) continue;  // a swap of two equal words
    EXPECT_EQ(check_recovery_words(backup_file(), phrase).error().kind(), Kind::wrong_words);
    auto restored = restore_from_backup(path("target"), entry_, backup_file(), phrase);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().kind(), Kind::wrong_words);
    EXPECT_FALSE(std::filesystem::exists(path("target")));
  }
  std::filesystem::create_directories(path("empty-target"));
  auto restored = restore_from_backup(path("empty-target"), entry_, backup_file(), join_words(reversed));
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(path("empty-target")));
}

TEST_F(RestoreTest, AShortOrEditedWrapIsWrongWords) {
  const std::vector<std::uint8_t> good = base::read_file(wrap_beside_backup()).value();
  ASSERT_EQ(good.size(), kRecoveryWrapSize);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
  };
  const std::vector<Case> cases = {
      {"16 bytes", [](auto& w) { w.resize(16); }},
      {"17 bytes", [](auto& w) { w.resize(17); }},
      {"first byte of the id changed", [](auto& w) { w[0] ^= 1; }},
      {"last byte of the id changed", [](auto& w) { w[15] ^= 0x80; }},
      {"a byte of the sealed key changed", [](auto& w) { w[60] ^= 1; }},
      {"empty", [](auto& w) { w.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> wrap = good;
    c.edit(wrap);
    ASSERT_TRUE(workspace::write_file(wrap_beside_backup(), wrap).has_value());
    auto opened = open_recovery_wrap(backup_file(), words_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), Kind::wrong_words);
    auto restored = restore_from_backup(path("target"), entry_, backup_file(), words_);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().kind(), Kind::wrong_words);
    EXPECT_FALSE(std::filesystem::exists(path("target")));
  }
  ASSERT_TRUE(workspace::write_file(wrap_beside_backup(), good).has_value());
  auto opened = open_recovery_wrap(backup_file(), words_);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->workspace_id, live_->workspace_id);
  EXPECT_EQ(bytes(opened->workspace_key.bytes()), bytes(live_->workspace_key.bytes()));
}

TEST_F(RestoreTest, TheWrapMustAnswerForTheBackupBesideIt) {
  // This workspace's wrap beside another workspace's backup: the wrap opens, the backup does not.
  auto other = found(path("other"));
  ASSERT_TRUE(other.has_value());
  const auto other_backup = path("other-backups") / "veldmark-1.vmk";
  testing::back_up(*other, other_backup);
  ASSERT_TRUE(workspace::copy_file(wrap_beside_backup(), path("other-backups") / "recovery.wrap").has_value());
  auto restored = restore_from_backup(path("target"), entry_, other_backup, words_);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().kind(), Kind::wrong_words);
  EXPECT_FALSE(std::filesystem::exists(path("target")));

  // No wrap at all is a file failure, told apart from wrong words.
  std::filesystem::remove(wrap_beside_backup());
  EXPECT_EQ(check_recovery_words(backup_file(), words_).error().kind(), Kind::file_failed);
  restored = restore_from_backup(path("target"), entry_, backup_file(), words_);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().kind(), Kind::file_failed);
  EXPECT_EQ(restored.error().describe(), "a file operation failed: the backup has no \"recovery.wrap\" beside it: "
                                         "cannot open \"" + wrap_beside_backup().string() +
                                             "\": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path("target")));
}

TEST_F(RestoreTest, AFolderThatHoldsAWorkspaceIsRefusedBeforeTheWordsAreRead) {
  for (const char* name : {"vault.bin", "workspace.db"}) {
    SCOPED_TRACE(name);
    const auto folder = path(std::string("holds-") + name);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(workspace::write_file(folder / name, bytes("whatever")).has_value());
    auto restored = restore_from_backup(folder, entry_, backup_file(), "not even words");
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().kind(), Kind::workspace_exists);
    EXPECT_EQ(base::read_file(folder / name).value(), bytes("whatever"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
}

}  // namespace
}  // namespace tallyhand::workspace
