// Founding a workspace folder: a founding that fails part-way leaves the folder as it found it.
#include "workspace/found.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"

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
}

}  // namespace
}  // namespace tallyhand::workspace
