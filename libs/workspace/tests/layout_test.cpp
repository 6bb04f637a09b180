// make_private_dir on real folders (modes, links, what it leaves alone) and the two file calls.
#include "workspace/layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "libs/workspace/tests/folder_test_support.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;
using testing::mode_of;
using testing::read_all;
using testing::TempFolder;
using testing::write_all;

// The mode is set by chmod after writing because the umask does not reduce chmod, as it would a
// mode given at creation. The wanted bits, such as 0666, therefore hold exactly.
void touch(const std::filesystem::path& path, mode_t mode) {
  write_all(path, bytes("x"));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(MakePrivateDir, CreatesTheFolderWithItsParents) {
  TempFolder root;
  const std::filesystem::path folder = root / "a" / "b" / "workspace";
  ASSERT_TRUE(make_private_dir(folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  // Running again on an existing folder is fine.
  EXPECT_TRUE(make_private_dir(folder).has_value());
}

TEST(MakePrivateDir, TightensWhatIsDirectlyInsideAndNothingElse) {
  TempFolder root;
  TempFolder outside;
  const std::filesystem::path folder = root / "workspace";
  std::filesystem::create_directories(folder / "blobs" / "tmp");
  // The starting modes are looser than those the call sets, so a changed entry can be told from an
  // untouched one: blobs goes from 0777 to 0700, while blobs/tmp keeps 0755.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder / "blobs").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((folder / "blobs" / "tmp").c_str(), 0755), 0);
  touch(folder / "vault.bin", 0644);
  touch(folder / "workspace.db", 0666);
  touch(folder / "blobs" / "blob-file", 0644);
  // Links to things outside, and a fifo: none of them is followed or changed.
  touch(outside / "target-file", 0644);
  std::filesystem::create_directory(outside / "target-folder");
  ASSERT_EQ(::chmod((outside / "target-folder").c_str(), 0755), 0);
  std::filesystem::create_symlink(outside / "target-file", folder / "link-to-file");
  std::filesystem::create_directory_symlink(outside / "target-folder", folder / "link-to-folder");
  // Following this link fails with "not found"; the call must still succeed, so one broken link
  // cannot stop a folder from being used.
  std::filesystem::create_symlink(outside / "nothing", folder / "dangling");
  // Opening a fifo for reading normally blocks until a writer comes, so a walk that opened each
  // entry would hang here.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);

  ASSERT_TRUE(make_private_dir(folder).has_value());

  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vault.bin"), 0600u);
  EXPECT_EQ(mode_of(folder / "workspace.db"), 0600u);
  EXPECT_EQ(mode_of(folder / "blobs"), 0700u);
  // One level only.
  EXPECT_EQ(mode_of(folder / "blobs" / "tmp"), 0755u);
  EXPECT_EQ(mode_of(folder / "blobs" / "blob-file"), 0644u);
  // chmod follows symbolic links, so applying it to link-to-file would have made this 0600.
  EXPECT_EQ(mode_of(outside / "target-file"), 0644u);
  EXPECT_EQ(mode_of(outside / "target-folder"), 0755u);
  EXPECT_EQ(mode_of(folder / "fifo"), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link-to-file"));
}

TEST(MakePrivateDir, GivesTheFileSystemError) {
  TempFolder root;
  touch(root / "file", 0600);
  auto made = make_private_dir(root / "file" / "workspace");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().error_number(), ENOTDIR);
  // Here the path itself is a file. It must be refused before any mode is set, or the file would
  // end up with the folder mode 0700.
  auto on_file = make_private_dir(root / "file");
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(mode_of(root / "file"), 0600u);
}

TEST(WriteAndCopyFile, CreateOrReplaceWithMode0600) {
  TempFolder root;
  ASSERT_TRUE(write_file(root / "a", bytes("first")).has_value());
  EXPECT_EQ(mode_of(root / "a"), 0600u);
  ASSERT_TRUE(write_file(root / "a", bytes("second")).has_value());
  EXPECT_EQ(read_all(root / "a"), bytes("second"));

  touch(root / "b", 0644);
  // The namespace is spelled out because the path arguments also bring std::filesystem::copy_file
  // into the lookup.
  ASSERT_TRUE(workspace::copy_file(root / "a", root / "b").has_value());
  EXPECT_EQ(read_all(root / "b"), bytes("second"));
  // The replaced file was 0644, so the destination's old mode does not survive the copy.
  EXPECT_EQ(mode_of(root / "b"), 0600u);

  auto missing = workspace::copy_file(root / "none", root / "c");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(std::filesystem::exists(root / "c"));
}

}  // namespace
}  // namespace tallyhand::workspace
