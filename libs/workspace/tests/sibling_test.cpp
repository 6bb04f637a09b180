// Workspaces built beside their folder: what the move into place does with what stands there,
// and what the next start removes of siblings that killed runs left.
#include "workspace/sibling.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"

namespace tallyhand::workspace {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(base::write_file_atomically(file, text).has_value());
}

class SiblingTest : public testing::FolderTest {
 protected:
  fs::path folder() const { return path("data") / "workspace"; }
  fs::path parent() const { return folder().parent_path(); }

  // A sibling holding one file "made", or a failure of the test.
  SiblingFolder made_sibling() {
    fs::create_directories(parent());
    auto sibling = SiblingFolder::make(folder(), "founding");
    EXPECT_TRUE(sibling.has_value());
    write(sibling->path() / "made", "new");
    return std::move(*sibling);
  }
};

TEST_F(SiblingTest, TheSiblingTakesThePlaceOfWhatStandsThere) {
  struct Case {
    const char* what;
    std::optional<std::string> file_there;  // a file in the folder before, or no folder (nullopt)
    bool empty_folder_there;
    SiblingFolder::Over over;
    bool placed;
    bool kept_aside;
  };
  const Case cases[] = {
      {"no folder", std::nullopt, false, SiblingFolder::Over::no_workspace, true, false},
      {"an empty folder", std::nullopt, true, SiblingFolder::Over::no_workspace, true, false},
      {"a folder with another file", "linked", false, SiblingFolder::Over::no_workspace, true, true},
      {"a workspace, when none may be replaced", "vault.bin", false, SiblingFolder::Over::no_workspace, false, false},
      {"a database alone, when none may be replaced", "workspace.db", false, SiblingFolder::Over::no_workspace, false, false},
      {"a workspace, for a restore", "vault.bin", false, SiblingFolder::Over::anything, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(parent());
    if (c.empty_folder_there) fs::create_directories(folder());
    if (c.file_there) write(folder() / *c.file_there, "old");
    const fs::path aside = parent() / "workspace-locked-1";
    fs::path built;
    {
      SiblingFolder sibling = made_sibling();
      built = sibling.path();
      auto placed = sibling.place(folder(), aside, c.over);
      EXPECT_EQ(placed.has_value(), c.placed) << c.what;
      if (!placed) {
        EXPECT_EQ(placed.error().kind(), WorkspaceError::Kind::workspace_exists) << c.what;
      }
    }
    // Placed or not, the sibling is gone from beside the folder.
    EXPECT_FALSE(fs::exists(built)) << c.what;
    EXPECT_EQ(fs::exists(folder() / "made"), c.placed) << c.what;
    EXPECT_EQ(fs::exists(aside), c.kept_aside) << c.what;
    if (c.kept_aside) {
      EXPECT_EQ(names_in(aside), std::set<std::string>{*c.file_there}) << c.what;
    }
    if (!c.placed && c.file_there) {
      EXPECT_TRUE(fs::exists(folder() / *c.file_there)) << c.what;
    }
  }
}

// What killed runs left: folders of the siblings' names that no process holds. A sibling still
// being built (its lock held), folders kept aside, links and other names stay.
TEST_F(SiblingTest, TheNextStartRemovesOnlyHalfMadeSiblingsNobodyHolds) {
  fs::create_directories(folder());
  const char* const left[] = {"workspace-founding-0123456789abcdef", "workspace-joining-fedcba9876543210",
                              "workspace-discarded-00000000000000ff", "workspace-restoring-1800000000"};
  for (const char* name : left) write(parent() / name / "vault.bin", "half");
  const char* const kept[] = {"workspace-locked-1800000000", "workspace-founding-0123", "workspace-founding-0123456789ABCDEF",
                              "workspace-restoring-", "workspace-other-0123456789abcdef"};
  for (const char* name : kept) write(parent() / name / "vault.bin", "keep");
  fs::create_directories(path("elsewhere"));
  write(path("elsewhere") / "precious", "mine");
  fs::create_directory_symlink(path("elsewhere"), parent() / "workspace-founding-aaaaaaaaaaaaaaaa");
  SiblingFolder building = made_sibling();

  remove_half_made_siblings(folder());
  for (const char* name : left) EXPECT_FALSE(fs::exists(parent() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(parent() / name / "vault.bin")) << name;
  EXPECT_TRUE(fs::exists(path("elsewhere") / "precious"));
  EXPECT_TRUE(fs::is_symlink(parent() / "workspace-founding-aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(fs::exists(building.path() / "made"));
  EXPECT_TRUE(fs::exists(folder()));
}

TEST_F(SiblingTest, ADiscardTakesTheWholeFolderOutOfItsPlace) {
  write(folder() / "vault.bin", "founded");
  write(folder() / "blobs" / "tmp" / "x", "blob");
  ASSERT_TRUE(discard_workspace_folder(folder()));
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(names_in(parent()).empty());
  EXPECT_FALSE(discard_workspace_folder(folder()));
}

}  // namespace
}  // namespace tallyhand::workspace
