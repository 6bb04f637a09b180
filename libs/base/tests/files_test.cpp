/*
 * Exercises atomic file replacement, folder holds and whole-file reading against a real temporary
 * folder. Most cases prepare a target with plain streams, run one write, then check three things:
 * the result, the target's contents and the folder's listing, where a leftover temporary would
 * show up. Failures are provoked through the system itself, by a file size limit, a child killed
 * by a signal or a folder in the way, and through a rename hook. The umask, size limit and signal
 * handler belong to the whole process, so each test that changes them in the parent must put them
 * back.
 */
#include "base/files.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as "", so a test that expects an empty file needs
// names_in as well to show that the file exists.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes in place and follows links, unlike the functions under test, so the starting state does
// not depend on them.
void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Names starting with a dot are listed too, which is what exposes leftover temporaries. The
// directory iterator promises no order, hence the sort.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat looks at the path itself, so a link is not mistaken for its target. The mask drops the
// file type and keeps the permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallyhand-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A fixed umask keeps the expected modes independent of the shell that starts the tests.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, WritesANewFileWithTheModeAndLeavesNoTemporary) {
  const fs::path target = dir_ / "vault.bin";
  ASSERT_TRUE(write_file_atomically(target, std::string_view("first")).has_value());
  EXPECT_EQ(contents(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vault.bin"});

  const fs::path shared = dir_ / "shared.txt";
  ASSERT_TRUE(write_file_atomically(shared, std::string_view("x"), 0644).has_value());
  EXPECT_EQ(mode_of(shared), 0644u);
}

TEST_F(FilesTest, ReplacesAnExistingFileWhole) {
  const fs::path target = dir_ / "state.json";
  // Much longer than the replacement: if the new bytes were written over the old ones, a tail of
  // "o" would remain.
  put(target, std::string(10000, 'o'));
  ASSERT_TRUE(write_file_atomically(target, std::string_view("new")).has_value());
  EXPECT_EQ(contents(target), "new");
  ASSERT_TRUE(write_file_atomically(target, std::string_view("")).has_value());
  EXPECT_EQ(contents(target), "");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  const fs::path elsewhere = dir_ / "elsewhere";
  put(elsewhere, "keep me");
  const fs::path target = dir_ / "link";
  fs::create_symlink(elsewhere, target);
  // Opening the target for writing would follow the link and overwrite "elsewhere"; a rename puts
  // the new file in the link's own place.
  ASSERT_TRUE(write_file_atomically(target, std::string_view("new")).has_value());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(contents(elsewhere), "keep me");
}

// Written a piece at a time: the pieces in order, the target replaced only once `fill` says so;
// a fill that gives up, or a piece that cannot be written, leaves the old file and no temporary.
TEST_F(FilesTest, AFileWrittenInPiecesReplacesTheTargetOnlyWhenWhole) {
  const fs::path target = dir_ / "lines.csv";
  put(target, "old content");
  // Builds a fill that sends "0,", "1," and so on, and gives up as soon as a piece is refused. The
  // count is captured by value because the fill outlives this call.
  const auto pieces = [](int count) {
    return [count](const PieceWriter& write) {
      for (int i = 0; i < count; ++i) {
        const std::string piece = std::to_string(i) + ",";
        if (!write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()})) return false;
      }
      return true;
    };
  };
  auto given_up = write_file_atomically_in_pieces(target, [&](const PieceWriter& write) {
    pieces(3)(write);
    return false;
  });
  // Two layers of result: giving up is no file error, so the outer result holds a value, and the
  // inner false says that the target was not replaced.
  ASSERT_TRUE(given_up.has_value());
  EXPECT_FALSE(*given_up);
  EXPECT_EQ(contents(target), "old content");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lines.csv"});

  auto written = write_file_atomically_in_pieces(target, pieces(4), 0644);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(*written);
  EXPECT_EQ(contents(target), "0,1,2,3,");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lines.csv"});

  // The disk "full" after 16 bytes: the write error, whatever the fill answers after it.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ kills the process. Ignored, it lets the write past the limit return an
  // error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops; with the hard limit untouched, an unprivileged process may raise it
  // again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A hundred pieces make 290 bytes (10 of two bytes, 90 of three), well past the limit of 16. The
  // fill still answers true, which must not hide the failed write.
  auto full = write_file_atomically_in_pieces(target, [&](const PieceWriter& write) {
    pieces(100)(write);
    return true;
  });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler go back before the first check of the result: a failed ASSERT returns at
  // once and would leave the rest of the run under the limit.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(contents(target), "0,1,2,3,");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"lines.csv"});
}

TEST_F(FilesTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = dir_ / "vault.bin";
  put(target, "old content");
  // Make the disk "full" after 16 bytes: write(2) then fails with EFBIG part-way through.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = write_file_atomically(target, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), FileError::Kind::write);
  EXPECT_EQ(written.error().error_number(), EFBIG);
  // The error carries the path the caller asked for, not the name of the temporary.
  EXPECT_EQ(written.error().path(), target);
  EXPECT_EQ(contents(target), "old content");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vault.bin"});
}

// Runs write_file_atomically of `name` in a child process that the file size limit kills in the
// middle of the write, as a crash would: what it leaves in the folder.
void write_killed(const fs::path& target) {
  // The limits and the handler set below die with the child, so nothing needs restoring in the
  // parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ also dumps core; a zero limit keeps a core file from being
    // written.
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    struct rlimit small {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // A child inherits ignored signals. With SIGXFSZ ignored, the write would merely fail and the
    // writer could clean up, which is not the crash wanted here.
    std::signal(SIGXFSZ, SIG_DFL);
    (void)write_file_atomically(target, std::string(4096, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that survives the write leaves through _exit(0), which skips the test runner's own
  // exit handlers, and is caught here because no signal ended it.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

TEST_F(FilesTest, AWriterKilledBeforeItsRenameLeavesATemporaryOfTheKnownPattern) {
  write_killed(dir_ / "history.csv");
  // With the leading dot, ".tmp-" and 16 digits, 250 letters would make 272 bytes, over the 255
  // that common Linux file systems allow, so the name has to be cut.
  write_killed(dir_ / std::string(250, 'n'));
  // A long name is cut before the character that would be split, never inside it.
  write_killed(dir_ / (std::string(199, 'n') + "\xC3\xA9\xC3\xA9.pdf"));
  const std::vector<std::string> left = names_in(dir_);
  ASSERT_EQ(left.size(), 3u);
  for (const std::string& name : left) EXPECT_TRUE(is_temporary_sibling_name(name)) << name;
  // The first two-byte character takes bytes 200 and 201, so a cut at 200 bytes would split it and
  // the stem ends after 199 letters. Exactly one match also shows that the name of 250 letters was
  // cut at another length.
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& name) { return name.starts_with("." + std::string(199, 'n') + ".tmp-"); }),
            1);

  // The next writer alone in the folder clears them.
  {
    auto hold = hold_folder_for_writing(dir_);
    ASSERT_TRUE(hold.has_value()) << hold.error().message();
  }
  // The empty listing also shows that a hold leaves no lock file behind.
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST(TemporaryNames, OnlyTheExactPatternCounts) {
  // A dot, a name of at least one character, ".tmp-" and 16 lower-case hex digits. In the last
  // example the name is itself a single dot.
  for (const std::string_view name : {".a.tmp-0123456789abcdef", ".history.csv.tmp-ffffffffffffffff",
                                      "...tmp-0000000000000000"}) {
    EXPECT_TRUE(is_temporary_sibling_name(name)) << name;
  }
  // Each entry breaks one part of the pattern: no leading dot, no name, capitals, 15 or 17 digits,
  // an underscore for the hyphen, or a "g". In "..tmp-" the name between the dot and ".tmp-" is
  // empty.
  for (const std::string_view name : {"a.tmp-0123456789abcdef", ".tmp-0123456789abcdef", ".a.tmp-0123456789ABCDEF",
                                      ".a.tmp-0123456789abcde", ".a.tmp-0123456789abcdef0", ".a.tmp_0123456789abcdef",
                                      ".a.tmp-0123456789abcdeg", "..tmp-0000000000000000", ""}) {
    EXPECT_FALSE(is_temporary_sibling_name(name)) << name;
  }
}

TEST_F(FilesTest, AFolderHeldByAnotherWriterKeepsItsTemporaries) {
  fs::create_directory(dir_ / "inner");
  // "missing" is never created: a listed subfolder that does not exist must not make the hold
  // fail.
  const std::string_view inner[] = {"inner", "missing"};
  {
    auto first = hold_folder_for_writing(dir_, inner);
    ASSERT_TRUE(first.has_value());
    // The first writer's files, half-written.
    put(dir_ / ".a.tmp-0123456789abcdef", "live");
    put(dir_ / "inner" / ".b.tmp-0123456789abcdef", "live");
    auto second = hold_folder_for_writing(dir_, inner);  // shares the folder, clears nothing
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(fs::exists(dir_ / ".a.tmp-0123456789abcdef"));
    EXPECT_TRUE(fs::exists(dir_ / "inner" / ".b.tmp-0123456789abcdef"));
  }
  // Both earlier holds ended with the block, so this one is alone and clears the folder and the
  // listed subfolder.
  ASSERT_TRUE(hold_folder_for_writing(dir_, inner).has_value());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"inner"});
  EXPECT_TRUE(names_in(dir_ / "inner").empty());

  // The folder itself is never a link.
  fs::create_directory_symlink(dir_ / "inner", dir_ / "link");
  auto linked = hold_folder_for_writing(dir_ / "link");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind(), FileError::Kind::open);
}

TEST_F(FilesTest, AFailedRenameLeavesTheTargetAndNoTemporary) {
  // A folder where the file should go cannot be replaced by a file.
  const fs::path target = dir_ / "taken";
  fs::create_directory(target);
  put(target / "inside", "x");
  // The failure comes at the rename, after the new bytes were written, so the temporary has to be
  // removed on this path too.
  const auto written = write_file_atomically(target, std::string_view("new"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), FileError::Kind::rename);
  EXPECT_EQ(contents(target / "inside"), "x");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"taken"});
}

TEST_F(FilesTest, TheRenameHookFailsEveryWriteOnThisThreadAndChangesNothing) {
  const fs::path target = dir_ / "vault.bin";
  put(target, "old");
  {
    // EXDEV is what rename(2) reports across file systems. The hook ends with the block, so the
    // later write to the same target succeeds.
    detail::ScopedRenameFailureForTesting failing(EXDEV);
    const auto written = write_file_atomically(target, std::string_view("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), FileError::Kind::rename);
    EXPECT_EQ(written.error().error_number(), EXDEV);
    EXPECT_EQ(written.error().path(), target);
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vault.bin"});
  ASSERT_TRUE(write_file_atomically(target, std::string_view("new")).has_value());
  EXPECT_EQ(contents(target), "new");
}

TEST_F(FilesTest, ANamedTemporaryIsCreatedExclusivelyAndGone) {
  const fs::path target = dir_ / "vault.bin";
  // A name chosen by the caller, outside the pattern that is_temporary_sibling_name accepts.
  const fs::path temporary = dir_ / "vault.0011223344556677.partial";
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(write_file_atomically(target, temporary, bytes).has_value());
  EXPECT_EQ(contents(target), "\x01\x02\x03");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vault.bin"});

  // A leftover of that name is neither reused nor written through.
  put(temporary, "leftover");
  const auto written = write_file_atomically(target, temporary, std::vector<std::uint8_t>{9});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), FileError::Kind::open);
  EXPECT_EQ(written.error().error_number(), EEXIST);
  // The failed call must not clean up a temporary it did not create.
  EXPECT_EQ(contents(temporary), "leftover");
  EXPECT_EQ(contents(target), "\x01\x02\x03");
}

TEST_F(FilesTest, AMissingFolderIsReportedWithThePathAndTheSystemText) {
  const fs::path target = dir_ / "missing" / "vault.bin";
  const auto written = write_file_atomically(target, std::string_view("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), FileError::Kind::open);
  EXPECT_TRUE(written.error().not_found());
  EXPECT_EQ(written.error().message(), "cannot open \"" + target.string() + "\": No such file or directory");
}

TEST_F(FilesTest, ReadsWholeFilesOfAnySize) {
  // 307,207 bytes, an odd size, so the end falls on no block boundary. Since 31 is odd, i * 31 %
  // 256 runs through all 256 values, NUL included, before it repeats.
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 256);
  const fs::path path = dir_ / "big";
  ASSERT_TRUE(write_file_atomically(path, big).has_value());
  const auto read = read_file(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), big);

  put(dir_ / "empty", "");
  // An empty file is a success with no bytes, not an error.
  EXPECT_EQ(read_file(dir_ / "empty"), std::vector<std::uint8_t>{});
}

TEST_F(FilesTest, ReadingMissingFilesAndFoldersFails) {
  const auto missing = read_file(dir_ / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().path(), dir_ / "nothing");

  const auto folder = read_file(dir_);
  ASSERT_FALSE(folder.has_value());
  // Linux lets a folder be opened for reading and refuses only the read itself, hence this kind
  // and not open.
  EXPECT_EQ(folder.error().kind(), FileError::Kind::read);
  EXPECT_EQ(folder.error().error_number(), EISDIR);
}

}  // namespace
}  // namespace tallyhand::base
