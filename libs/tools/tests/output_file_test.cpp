/*
 * Checks write_output_file on a real file system. The fixture points XDG_RUNTIME_DIR into a fresh
 * folder before each test and puts the variable back afterwards, so the writer's "Tallyhand"
 * folder falls inside that root. Each test writes by name, then looks at the disk for modes,
 * contents and links, or at the error returned.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "libs/workspace/tests/vault_test_support.hpp"
#include "tools/answers.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;

// lstat reports a link's own mode, not its target's. A path that cannot be read gives 07777, which
// equals neither 0700 nor 0600, so the comparison fails.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span only borrows the text, which must outlive the call; the literals passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Points the program's temporary folder into a fresh folder for the test.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (saved != nullptr) saved_ = saved;
    ::setenv("XDG_RUNTIME_DIR", root_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // SetUp does not create this folder, so a test can check whether the writer did.
  fs::path folder() const { return root_.path() / "Tallyhand"; }

  workspace::testing::TempFolder root_;
  // Empty means the variable was unset, which differs from set to an empty text.
  std::optional<std::string> saved_;
};

TEST_F(OutputFileTest, WritesAPrivateFileAndReplacesItWhole) {
  auto first = write_output_file("Relevé 2026.pdf", bytes_of("first content"));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, folder() / "Relevé 2026.pdf");
  EXPECT_EQ(mode_of(folder()), 0700);
  EXPECT_EQ(mode_of(*first), 0600);
  // Shorter than the first content, 3 bytes against 13, so a leftover tail would show.
  auto second = write_output_file("Relevé 2026.pdf", bytes_of("2nd"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(content_of(*second), "2nd");
  // Nothing is left beside the file: no temporary sibling survives.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  auto empty = write_output_file("empty", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST_F(OutputFileTest, RefusesNamesThatAreNotPlainAndCreatesNothing) {
  // The explicit length 3 keeps the NUL inside the view; without it the name would end there and
  // be the acceptable "a".
  for (const std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                      std::string_view("a/b"), std::string_view("../x"), std::string_view("a\\b"),
                                      std::string_view("a\0b", 3)}) {
    auto written = write_output_file(name, bytes_of("x"));
    ASSERT_FALSE(written.has_value()) << name;
    EXPECT_EQ(written.error().kind(), OutputFileError::Kind::bad_name);
  }
  // Must come before the accepted names below, whose writes create the folder.
  EXPECT_FALSE(fs::exists(folder()));
  for (const std::string_view name : {".hidden", "a..b", "...", "report.v2.pdf"}) {
    EXPECT_TRUE(write_output_file(name, bytes_of("x")).has_value()) << name;
  }
}

TEST_F(OutputFileTest, TightensItsOwnFolderAndNeverFollowsALinkInItsPlace) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms(0755));
  ASSERT_TRUE(write_output_file("a.pdf", bytes_of("x")).has_value());
  EXPECT_EQ(mode_of(folder()), 0700);

  fs::remove_all(folder());
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_FALSE(write_output_file("a.pdf", bytes_of("x")).has_value());
  EXPECT_FALSE(fs::exists(elsewhere / "a.pdf"));
}

TEST_F(OutputFileTest, ReplacesALinkAtTheFileNameInsteadOfWritingThroughIt) {
  // This first write creates the folder the link is then placed in.
  ASSERT_TRUE(write_output_file("first", bytes_of("x")).has_value());
  const fs::path target = root_.path() / "target";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, folder() / "b.pdf");
  auto written = write_output_file("b.pdf", bytes_of("new"));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(content_of(target), "keep");
  EXPECT_FALSE(fs::is_symlink(*written));
  EXPECT_EQ(content_of(*written), "new");
}

}  // namespace
}  // namespace tallyhand::tools
