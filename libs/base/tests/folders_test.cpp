/*
 * Checks where the program's folders lie for a given environment, and how its temporary folder is
 * created, verified and emptied. The fixture replaces HOME and the XDG variables with a scratch
 * tree, so each test starts from defaults and sets only what it needs. Environment variables
 * decide first, then user-dirs.dirs for the documents folder, then fixed places under HOME. The
 * tests of the temporary folder first move it into the scratch tree through XDG_RUNTIME_DIR;
 * without that they would work on the real one under /tmp.
 */
#include "base/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

namespace fs = std::filesystem;
using Kind = FolderError::Kind;

// A variable that a test sets must be listed here, or its value leaks into the tests that follow.
constexpr const char* kVariables[] = {"HOME",           "XDG_DATA_HOME",     "XDG_STATE_HOME",
                                      "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR"};

void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// lstat does not follow a link, and the mask leaves only the permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Points HOME at a fresh temporary folder and clears the XDG variables, restoring them all
// afterwards, so that no test ever reads or writes the real home folder.
class FoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. nullopt
      // keeps a variable that was unset apart from one set to the empty string, so that TearDown
      // can restore either.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "tallyhand-folders-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Home is a subfolder, which leaves room beside it for folders that must lie outside home.
    home_ = root_ / "home";
    fs::create_directory(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // With an error code the cleanup calls do not throw, so a failed removal does not turn into a
    // test failure.
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // A private runtime folder inside the test's root, so the temporary folder lands there.
  fs::path use_runtime_folder() {
    const fs::path runtime = root_ / "run";
    fs::create_directory(runtime);
    // create_directory is subject to the umask, so the mode 0700 is set separately.
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return runtime;
  }

  std::map<std::string, std::optional<std::string>> saved_;
  fs::path root_;
  fs::path home_;
};

TEST_F(FoldersTest, DefaultsLieUnderHome) {
  EXPECT_EQ(app_data_folder(), home_ / ".local/share/app.pemdry.veldmark");
  EXPECT_EQ(workspace_folder(), home_ / ".local/share/app.pemdry.veldmark/workspace");
  EXPECT_EQ(log_folder(), home_ / ".local/state/app.pemdry.veldmark");
  EXPECT_EQ(config_folder(), home_ / ".config/app.pemdry.veldmark");
  EXPECT_EQ(documents_folder(), home_ / "Documents");
  // /tmp is shared by all users, so the name carries the effective user id: "/tmp/Tallyhand-1000"
  // for user 1000. Inside a runtime folder the plain name "Tallyhand" is enough.
  EXPECT_EQ(temp_folder(), fs::path("/tmp") / ("Tallyhand-" + std::to_string(::geteuid())));
}

TEST_F(FoldersTest, AbsoluteXdgVariablesMoveTheFolders) {
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (root_ / "docs").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  // None of these folders exists: the paths are worked out from the variables alone.
  EXPECT_EQ(app_data_folder(), root_ / "data/app.pemdry.veldmark");
  EXPECT_EQ(workspace_folder(), root_ / "data/app.pemdry.veldmark/workspace");
  EXPECT_EQ(log_folder(), root_ / "state/app.pemdry.veldmark");
  EXPECT_EQ(config_folder(), root_ / "config/app.pemdry.veldmark");
  EXPECT_EQ(documents_folder(), root_ / "docs");
  EXPECT_EQ(temp_folder(), root_ / "run/Tallyhand");
}

TEST_F(FoldersTest, RelativeOrEmptyXdgVariablesAreIgnored) {
  // An empty value counts as unset. "~/data" is relative as well, since it is the shell that
  // expands a tilde and setenv stores it as it is.
  for (const char* value : {"relative/data", "", "~/data"}) {
    ::setenv("XDG_DATA_HOME", value, 1);
    ::setenv("XDG_STATE_HOME", value, 1);
    ::setenv("XDG_CONFIG_HOME", value, 1);
    ::setenv("XDG_DOCUMENTS_DIR", value, 1);
    ::setenv("XDG_RUNTIME_DIR", value, 1);
    EXPECT_EQ(app_data_folder(), home_ / ".local/share/app.pemdry.veldmark") << value;
    EXPECT_EQ(log_folder(), home_ / ".local/state/app.pemdry.veldmark") << value;
    EXPECT_EQ(config_folder(), home_ / ".config/app.pemdry.veldmark") << value;
    EXPECT_EQ(documents_folder(), home_ / "Documents") << value;
    EXPECT_EQ(temp_folder().parent_path(), fs::path("/tmp")) << value;
  }
}

TEST_F(FoldersTest, WithoutAnAbsoluteHomeOnlyTheXdgVariablesWork) {
  // The cast gives the list a common element type; a bare nullptr beside string literals would not
  // compile. It stands for HOME being unset, as opposed to empty.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    const auto data = app_data_folder();
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().kind(), Kind::no_home);
    EXPECT_EQ(data.error().message(), "HOME is not set to an absolute path");
    EXPECT_FALSE(documents_folder().has_value());

    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    // An absolute data folder needs no HOME. The variable is cleared again afterwards because the
    // next round expects no_home.
    EXPECT_EQ(workspace_folder(), root_ / "data/app.pemdry.veldmark/workspace");
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(FoldersTest, DocumentsComeFromUserDirsWhenItNamesThem) {
  const fs::path config = home_ / ".config";
  fs::create_directory(config);
  // The last usable line wins: "first" then "second" gives "second", but a relative path after
  // "good" leaves "good" in force. Leading blanks, a trailing comment, escaped quotes and a
  // missing final newline are accepted. $HOME counts only before a slash, so "$HOMEDocs" is
  // ignored, and so is a value with a missing quote. "$HOME/" gives home without a trailing slash.
  const struct {
    const char* file;
    fs::path expected;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home_ / "Dokumente"},
      {"# written by xdg-user-dirs-update\n  XDG_DOCUMENTS_DIR=\"$HOME/My Files/Docs\"  # mine\n",
       home_ / "My Files/Docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Say \\\"Hi\\\"\"\n", home_ / "Say \"Hi\""},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared/docs\"", fs::path("/srv/shared/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home_},
      {"XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", home_ / "second"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/good\"\nXDG_DOCUMENTS_DIR=\"bad/relative\"\n", home_ / "good"},
      // Forms xdg-user-dirs does not write are ignored.
      {"XDG_DOCUMENTS_DIR=\"Docs\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Docs\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEDocs\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\n", home_ / "Documents"},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home_ / "Documents"},
      {"", home_ / "Documents"},
  };
  for (const auto& c : cases) {
    // Each write truncates the file, so no line from an earlier case can affect the next.
    put(config / "user-dirs.dirs", c.file);
    EXPECT_EQ(documents_folder(), c.expected) << c.file;
  }

  // XDG_CONFIG_HOME moves the file; the environment variable outranks it.
  const fs::path other_config = root_ / "config";
  fs::create_directory(other_config);
  put(other_config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
  ::setenv("XDG_CONFIG_HOME", other_config.c_str(), 1);
  // Only the place of the file has moved; $HOME inside it still means the home folder.
  EXPECT_EQ(documents_folder(), home_ / "Elsewhere");
  ::setenv("XDG_DOCUMENTS_DIR", (root_ / "env-docs").c_str(), 1);
  EXPECT_EQ(documents_folder(), root_ / "env-docs");
}

TEST_F(FoldersTest, EnsureTempFolderCreatesAPrivateFolderOnce) {
  const fs::path runtime = use_runtime_folder();
  // Under this umask a folder requested as 0700 comes out as 0500, so the expected 0700 requires
  // the mode to be set after creation. The old umask returns before the assertion, which could
  // leave the test early.
  const mode_t old_umask = ::umask(0277);  // would strip the owner's write and search bits
  const auto made = ensure_temp_folder();
  ::umask(old_umask);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(*made, runtime / "Tallyhand");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_EQ(mode_of(*made), 0700u);

  put(*made / "kept", "x");
  // A second call accepts the existing folder and leaves its contents alone.
  EXPECT_EQ(ensure_temp_folder(), *made);
  EXPECT_TRUE(fs::exists(*made / "kept"));
}

TEST_F(FoldersTest, EnsureTempFolderRefusesWhatItDidNotMake) {
  const fs::path runtime = use_runtime_folder();
  const fs::path folder = runtime / "Tallyhand";

  // Open to others: refused, and left as it is.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  auto result = ensure_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::not_private);
  // The call must not tighten the mode by itself: a folder found open to others stays refused.
  EXPECT_EQ(mode_of(folder), 0755u);
  fs::remove(folder);

  // A link to a private folder: refused without following it.
  const fs::path real = root_ / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  // The link's target has the right owner and mode, so a check that followed the link would accept
  // it.
  fs::create_directory_symlink(real, folder);
  result = ensure_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::not_a_folder);
  // Removes the link, not the folder it points to.
  fs::remove(folder);

  // A file.
  put(folder, "x");
  result = ensure_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::not_a_folder);
  fs::remove(folder);

  // Someone else's folder (only root can make one here).
  if (::geteuid() == 0) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // Any owner other than the caller would do. The mode is already 0700, so ownership alone
    // causes the refusal.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    result = ensure_temp_folder();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::not_owned);
  }
}

TEST_F(FoldersTest, EnsureTempFolderReportsAMissingRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", (root_ / "no-such-run").c_str(), 1);
  const auto result = ensure_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::create_failed);
  // ENOENT because only the last folder is created; a missing parent is reported, not made.
  EXPECT_EQ(result.error().error_number(), ENOENT);
}

TEST_F(FoldersTest, EmptyTempFolderRemovesEverythingInsideAndNothingOutside) {
  use_runtime_folder();
  const auto made = ensure_temp_folder();
  ASSERT_TRUE(made.has_value());
  const fs::path temp = *made;

  // Outside the folder: a file and a folder that links inside point to.
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  put(outside / "precious", "keep");

  put(temp / "a.pdf", "pdf");
  fs::create_directories(temp / "nested/deeper");
  put(temp / "nested/deeper/b.txt", "b");
  // Removing c.txt needs write permission on the folder that holds it. With the mode 0500 set
  // below, an ordinary user can empty this one only after that permission is added back.
  fs::create_directory(temp / "locked");
  put(temp / "locked/c.txt", "c");
  ::chmod((temp / "locked").c_str(), 0500);  // no write permission, as some archives unpack
  // Three links, to a file, to a folder and to nothing: each must go as a link. Following the
  // folder link would delete "precious".
  fs::create_symlink(outside / "precious", temp / "file-link");
  fs::create_directory_symlink(outside, temp / "folder-link");
  fs::create_symlink(root_ / "dangling", temp / "dangling-link");
  put(temp / ".hidden", "h");

  const auto emptied = empty_temp_folder();
  ASSERT_TRUE(emptied.has_value()) << emptied.error().message();
  // The folder itself survives with its mode; only what it holds is removed.
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_EQ(mode_of(temp), 0700u);
  EXPECT_TRUE(fs::exists(outside / "precious"));
  std::ifstream in(outside / "precious");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // Emptying an empty or missing folder is fine.
  EXPECT_TRUE(empty_temp_folder().has_value());
  // A missing folder already counts as empty, so emptying works before the first
  // ensure_temp_folder too.
  fs::remove(temp);
  EXPECT_TRUE(empty_temp_folder().has_value());
}

TEST_F(FoldersTest, EmptyTempFolderRefusesALinkedOrSharedFolder) {
  const fs::path runtime = use_runtime_folder();
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  ::chmod(outside.c_str(), 0700);
  // The outside folder is private and has the right owner, so being reached through a link is the
  // only reason to refuse it.
  put(outside / "precious", "keep");
  fs::create_directory_symlink(outside, runtime / "Tallyhand");

  auto result = empty_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::not_a_folder);
  EXPECT_TRUE(fs::exists(outside / "precious"));

  fs::remove(runtime / "Tallyhand");
  fs::create_directory(runtime / "Tallyhand");
  ::chmod((runtime / "Tallyhand").c_str(), 0770);
  put(runtime / "Tallyhand" / "shared", "x");
  result = empty_temp_folder();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::not_private);
  // The check comes before any removal, so a refused folder loses nothing, not even part of its
  // contents.
  EXPECT_TRUE(fs::exists(runtime / "Tallyhand" / "shared"));
}

}  // namespace
}  // namespace tallyhand::base
