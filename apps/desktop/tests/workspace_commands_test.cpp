/*
 * Drives the shell's workspace commands, from founding and opening to recovery words and
 * restoring, and checks both the answers and what is left on disk. A restart is played by
 * make_shell, after which nothing is open until a command or open_at_start opens it. Successful
 * commands are read through answer, refusals as short strings through code. The restore tests
 * first found and back up a separate workspace, whose track title then shows which workspace is
 * open.
 */
#include "desktop/commands/workspace_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "crypto/word_list.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "workspace/recovery_wrap.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ShellTest;

// Every entry under `folder` with its size, for "the disk is unchanged".
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> entries;
  // A missing folder lists as empty, since the directory iterator would throw on it.
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // A five-byte file "a/b" is listed as "a/b:5" and a directory "a/c" as "a/c/", so an added,
    // removed or resized file makes two listings differ.
    entries.insert(entry.path().string() + (entry.is_regular_file() ? ":" + std::to_string(entry.file_size()) : "/"));
  }
  return entries;
}

class WorkspaceCommandsTest : public ShellTest {
 protected:
  // A second workspace founded beside the shell's, with one track row, backed up into "backups".
  std::string backed_up_workspace(fs::path* backup_file) {
    std::string words;
    auto other = found(path("other"), &words);
    // Empty words mean the founding failed; backup_file is then left unset.
    if (!other) return {};
    workspace::testing::put_track(*other, "t-1", "From the backup");
    *backup_file = path("backups") / "veldmark-1700000000.vmk";
    workspace::testing::back_up(*other, *backup_file);
    return words;
  }

  // The title of track "t-1" as the open workspace answers it through `read`.
  std::string read_track_title() {
    const json row = answer("read", json::parse(R"({"name":"rows.get","arguments":{"table":"track","row":"t-1"}})"));
    // A refusal or null is returned as its JSON text, so the failed title comparison prints what
    // the command really answered.
    if (!row.is_object()) return row.dump();
    return row["groups"]["identity"]["title"].get<std::string>();
  }
};

TEST_F(WorkspaceCommandsTest, FreshComputerCreatesAndOpens) {
  EXPECT_EQ(answer("workspace_state"), json("none"));
  const Answer words = call("create_workspace");
  ASSERT_TRUE(words.resolved);
  ASSERT_EQ(words.value.size(), 24u);
  const auto& list = crypto::bip39_english_words();
  for (const auto& word : words.value) {
    // Each word must come from the English BIP-39 list; the word is printed when it does not.
    EXPECT_NE(std::find(list.begin(), list.end(), word.get<std::string>()), list.end()) << word;
  }
  EXPECT_EQ(answer("workspace_state"), json("open"));
  // Founding is refused while a workspace is open, whereas opening the open one again succeeds
  // with null and leaves it open.
  EXPECT_EQ(code("create_workspace"), "workspace_exists");
  EXPECT_EQ(answer("open_workspace"), json(nullptr));
  EXPECT_EQ(answer("workspace_state"), json("open"));
}

// The program ends before the page showed the founding's words, or before the user confirmed
// them: at the next start a workspace with nothing but its founding is gone and the welcome
// starts again; one with more in it gets new words, the same until they are confirmed.
TEST_F(WorkspaceCommandsTest, WordsNeverConfirmedAreNeverLeftUnshown) {
  // What an interrupted founding leaves behind: a folder beside the workspace folder, holding only
  // part of its files. The next start has to clear it away.
  const fs::path half_made = folder().parent_path() / "workspace-founding-00000000000000aa";
  fs::create_directories(half_made);
  { std::ofstream(half_made / "vault.bin") << "half"; }
  // The words are returned here but recovery_words_seen is never called, so the restart finds a
  // workspace whose words count as unconfirmed.
  create();
  make_shell();
  shell_->open_at_start();
  EXPECT_EQ(answer("workspace_state"), json("none"));
  EXPECT_FALSE(fs::exists(half_made));
  // Nothing at all remains in the parent: neither the half-made folder nor the unconfirmed
  // workspace itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder().parent_path()), fs::directory_iterator()), 0);

  const std::string founding_words = create();
  // One row beyond the founding is enough for the next start to keep this workspace instead of
  // removing it.
  ASSERT_TRUE(answer("act", json::parse(R"({"name":"rows.put","user":"owner","arguments":{"act":"track.add",
      "changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":"Kept"}}}]}})")).is_object());
  make_shell();
  shell_->open_at_start();
  ASSERT_EQ(answer("workspace_state"), json("open"));
  const json renewed = answer("recovery_words");
  ASSERT_TRUE(renewed.is_array() && renewed.size() == 24u) << renewed.dump();
  std::string renewed_words;
  // Joined with single spaces, the same form in which the words are handed to check_recovery_words
  // below.
  for (const auto& word : renewed) renewed_words += (renewed_words.empty() ? "" : " ") + word.get<std::string>();
  EXPECT_NE(renewed_words, founding_words);
  // Asking again before confirming must not draw another set, or words already written down would
  // stop matching.
  EXPECT_EQ(answer("recovery_words"), renewed);
  // A backup from now on opens with the new words only.
  const fs::path backup = path("backups") / "veldmark-1700000000.vmk";
  {
    // The guard lives only in this block, so the core is released before the commands further down
    // need it.
    auto guard = lock_core(shell_->core());
    workspace::testing::back_up(*guard, backup);
  }
  EXPECT_EQ(workspace::check_recovery_words(backup, founding_words).error().kind(),
            workspace::WorkspaceError::Kind::wrong_words);
  EXPECT_TRUE(workspace::check_recovery_words(backup, renewed_words).has_value());

  // Confirming ends the showing: recovery_words answers null from here on, and still does after
  // the restart below.
  EXPECT_EQ(answer("recovery_words_seen"), json(nullptr));
  EXPECT_EQ(answer("recovery_words"), json(nullptr));
  make_shell();
  shell_->open_at_start();
  EXPECT_EQ(answer("recovery_words"), json(nullptr));
  EXPECT_EQ(read_track_title(), "Kept");
}

TEST_F(WorkspaceCommandsTest, StateFollowsWhatTheFolderHolds) {
  fs::create_directories(folder());
  { std::ofstream(folder() / "workspace.db") << "x"; }
  // A database file alone already blocks founding, though the state still reads "none".
  EXPECT_EQ(code("create_workspace"), "workspace_exists");
  EXPECT_EQ(answer("workspace_state"), json("none"));
  // With vault.bin there too the state turns to "locked". It is a directory here, so its presence
  // decides and not its content.
  fs::create_directory(folder() / "vault.bin");
  EXPECT_EQ(answer("workspace_state"), json("locked"));
}

TEST_F(WorkspaceCommandsTest, LockedWorkspaceOpensOnceTheKeyIsThere) {
  create();
  make_shell();  // a restart: nothing open
  EXPECT_EQ(answer("workspace_state"), json("locked"));
  // The key is kept aside before it is removed, so that the same bytes can be stored again at the
  // end of the test.
  auto saved = keychain_.peek(std::string(workspace::kBundleIdentifier), "workspace");
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(keychain_.remove(workspace::kBundleIdentifier, "workspace").has_value());
  EXPECT_EQ(code("open_workspace"), "key_missing");
  // The entry is still missing at this point, yet a keychain that refuses is reported as such and
  // not as a missing key.
  keychain_.refuse(std::string(workspace::kBundleIdentifier), "locked");
  EXPECT_EQ(code("open_workspace"), "keychain_refused");
  keychain_.allow(std::string(workspace::kBundleIdentifier));
  ASSERT_TRUE(keychain_.store(workspace::kBundleIdentifier, "workspace", saved->bytes()).has_value());
  // The same shell opens the workspace once the key is back; the failed attempts need no restart.
  EXPECT_EQ(answer("open_workspace"), json(nullptr));
  EXPECT_EQ(answer("workspace_state"), json("open"));
}

TEST_F(WorkspaceCommandsTest, OpenWithoutAWorkspaceAnswersNoWorkspace) {
  EXPECT_EQ(code("open_workspace"), "no_workspace");
  // The refused open must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(WorkspaceCommandsTest, RestoreBringsBackTheRowsAndKeepsAnEmptyFolderOut) {
  fs::path backup;
  const std::string words = backed_up_workspace(&backup);
  fs::create_directories(folder());  // empty: removed, not kept aside
  // The folder names used by a restore end in the clock's seconds, so a fixed clock makes them
  // predictable: 1'800'000'000 gives "workspace-locked-1800000000".
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  EXPECT_EQ(answer("restore_workspace", {{"path", backup.string()}, {"words", words}}), json(nullptr));
  EXPECT_EQ(answer("workspace_state"), json("open"));
  EXPECT_EQ(read_track_title(), "From the backup");
  EXPECT_FALSE(fs::exists(folder().parent_path() / "workspace-locked-1800000000"));
  // The working folder of the restore must be gone once the workspace is in place.
  EXPECT_FALSE(fs::exists(folder().parent_path() / "workspace-restoring-1800000000"));
  EXPECT_EQ(code("restore_workspace", {{"path", backup.string()}, {"words", words}}), "workspace_exists");
}

TEST_F(WorkspaceCommandsTest, RestoreOnALockedComputerKeepsTheOldFolderAside) {
  fs::path backup;
  const std::string words = backed_up_workspace(&backup);
  create();
  make_shell();
  // Restoring is allowed in the locked state; the test above shows it refused with
  // workspace_exists once a workspace is open.
  ASSERT_EQ(answer("workspace_state"), json("locked"));
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'001));
  EXPECT_EQ(answer("restore_workspace", {{"path", backup.string()}, {"words", words}}), json(nullptr));
  EXPECT_EQ(read_track_title(), "From the backup");
  const fs::path kept = folder().parent_path() / "workspace-locked-1800000001";
  EXPECT_TRUE(fs::exists(kept / "vault.bin"));
  EXPECT_TRUE(fs::exists(kept / "workspace.db"));
}

TEST_F(WorkspaceCommandsTest, RestoreRefusalsLeaveTheDiskUntouched) {
  fs::path backup;
  const std::string words = backed_up_workspace(&backup);
  create();
  make_shell();
  // Taken after the restart, so that only the restore attempts lie between this listing and the
  // later ones.
  const auto before = listing(path("data"));

  std::string reordered = words;
  const auto first_space = reordered.find(' ');
  // Moves the first word to the end, "a b c" becoming "b c a": every word is still a listed one
  // and only the order is wrong.
  reordered = reordered.substr(first_space + 1) + " " + reordered.substr(0, first_space);
  EXPECT_EQ(code("restore_workspace", {{"path", backup.string()}, {"words", reordered}}), "wrong_words");
  EXPECT_EQ(listing(path("data")), before);

  // The wrap lies beside the backup file. Without it even the right words cannot open the backup,
  // and the answer blames the backup, not the words.
  fs::remove(backup.parent_path() / "recovery.wrap");
  EXPECT_EQ(code("restore_workspace", {{"path", backup.string()}, {"words", words}}), "backup_unreadable");
  EXPECT_EQ(listing(path("data")), before);
  EXPECT_EQ(answer("workspace_state"), json("locked"));
}

TEST_F(WorkspaceCommandsTest, WorkspaceStateWithExtraKeysAnswersAsWithNone) {
  // Unknown arguments are ignored rather than refused.
  EXPECT_EQ(answer("workspace_state", json::parse(R"({"folder":"/elsewhere","x":[1]})")), json("none"));
}

}  // namespace
}  // namespace tallyhand
