// Founding a workspace folder: a founding that fails part-way leaves the folder as it found it;
// a founded workspace is marked until its words are confirmed, and can be given new words.
#include "workspace/found.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "workspace/recovery_confirmation.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class FoundTest : public testing::FolderTest {};

// The keychain refuses the root key once the vault's lock file exists: nothing of the founding
// stays, neither in a folder it made nor in one that was there, and the next founding works.
TEST_F(FoundTest, AFailedFoundingLeavesNothingBehind) {
  keychain_.refuse(std::string(kBundleIdentifier), "the keyring is locked");
  const std::filesystem::path made = path("made");
  auto failed = found_workspace(made, entry_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made)));

  const std::filesystem::path existing = path("existing");
  std::filesystem::create_directories(existing);
  ASSERT_TRUE(base::write_file_atomically(existing / "linked", std::string_view("mine")).has_value());
  ASSERT_FALSE(found_workspace(existing, entry_).has_value());
  EXPECT_EQ(names_in(existing), (std::set<std::string>{"linked"}));

  keychain_.allow(std::string(kBundleIdentifier));
  auto founded = found_workspace(existing, entry_);
  ASSERT_TRUE(founded.has_value()) << founded.error().message();
  EXPECT_TRUE(names_in(existing).contains("vault.bin"));
  // The founding was built beside the folder: nothing of it is left there, and what the folder
  // held is kept aside.
  std::set<std::string> beside = names_in(path(""));
  EXPECT_EQ(beside.size(), 2u);
  EXPECT_TRUE(beside.contains("existing"));
  beside.erase("existing");
  ASSERT_TRUE(beside.begin()->starts_with("workspace-locked-")) << *beside.begin();
  EXPECT_EQ(names_in(path(*beside.begin())), (std::set<std::string>{"linked"}));
}

TEST_F(FoundTest, AFoundingIsMarkedUntilItsWordsAreConfirmed) {
  auto open = found(path("ws"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(recovery_words_unconfirmed(*open), true);
  EXPECT_EQ(holds_only_founding(*open), true);
  testing::put_track(*open, "t-1", "Night");
  EXPECT_EQ(holds_only_founding(*open), false);
  ASSERT_TRUE(confirm_recovery_words(*open).has_value());
  EXPECT_EQ(recovery_words_unconfirmed(*open), false);
  ASSERT_TRUE(confirm_recovery_words(*open).has_value());

  auto other = found(path("linked"));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(base::write_file_atomically(path("linked") / kLinkedMarkerName, std::string_view()).has_value());
  EXPECT_EQ(holds_only_founding(*other), false);
}

// Words that were never confirmed are replaced: the folder's wrap and the vault's copy of it then
// open with the new words only, backups made afterwards restore with them, and the recovery
// kit's key follows the new words unless a chain already names the old one.
TEST_F(FoundTest, NewWordsReplaceTheWrapOfWordsNeverConfirmed) {
  std::string first_words;
  auto open = found(path("ws"), &first_words);
  ASSERT_TRUE(open.has_value());
  testing::put_track(*open, "t-1", "Night");
  const std::vector<std::uint8_t> old_sign = entry_of(path("ws"), kRecoverySignPublicEntry);

  auto renewed = renew_recovery_phrase(*open, entry_);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message();
  const std::string new_words = testing::phrase_text(*renewed);
  EXPECT_NE(new_words, first_words);
  const auto wrap = base::read_file(recovery_wrap_path(path("ws")));
  ASSERT_TRUE(wrap.has_value());
  EXPECT_EQ(*wrap, entry_of(path("ws"), kRecoveryWrapEntry));
  EXPECT_EQ(open->recovery_wrap, *wrap);
  const auto sign = crypto::recovery_signing_key(*renewed).public_key();
  EXPECT_EQ(entry_of(path("ws"), kRecoverySignPublicEntry), std::vector<std::uint8_t>(sign.begin(), sign.end()));
  EXPECT_NE(entry_of(path("ws"), kRecoverySignPublicEntry), old_sign);
  EXPECT_EQ(recovery_words_unconfirmed(*open), true);

  const std::filesystem::path backup = path("backups") / "veldmark-1700000000.vmk";
  testing::back_up(*open, backup);
  EXPECT_TRUE(check_recovery_words(backup, new_words).has_value());
  EXPECT_EQ(check_recovery_words(backup, first_words).error().kind(), WorkspaceError::Kind::wrong_words);

  // Once a chain names the recovery kit's key, the key stays; the wrap still changes.
  const std::array<std::uint8_t, 32> genesis{7};
  ASSERT_TRUE(store_chain_genesis(path("ws"), entry_, genesis).has_value());
  const std::vector<std::uint8_t> named = entry_of(path("ws"), kRecoverySignPublicEntry);
  auto again = renew_recovery_phrase(*open, entry_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(entry_of(path("ws"), kRecoverySignPublicEntry), named);
  EXPECT_NE(entry_of(path("ws"), kRecoveryWrapEntry), *wrap);
}

}  // namespace
}  // namespace tallyhand::workspace
