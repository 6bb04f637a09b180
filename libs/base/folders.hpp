// The program's folders on Linux, after the XDG base-directory and user-directory rules.
//
// Every function reads the environment when it is called (HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_CONFIG_HOME, XDG_DOCUMENTS_DIR, XDG_RUNTIME_DIR), so that tests can point them at a
// temporary folder. An XDG variable that is unset, empty or not an absolute path is ignored
// and its default under HOME is used. Only `ensure_temp_folder` and `empty_temp_folder` touch
// the disk (and `documents_folder`, which reads user-dirs.dirs).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tallyhand::base {

class FolderError {
 public:
  enum class Kind {
    no_home,        // HOME is unset or not an absolute path, and a folder depends on it
    not_a_folder,   // the path is a file or a symbolic link, not a real folder
    not_owned,      // the folder belongs to another user
    not_private,    // the folder's permissions let other users in
    create_failed,  // making the folder failed
    remove_failed,  // removing something inside the folder failed
  };

  FolderError(Kind kind, std::filesystem::path path, int error_number = 0)
      : kind_(kind), path_(std::move(path)), error_number_(error_number) {}

  Kind kind() const noexcept { return kind_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The errno value of the failed system call, 0 when no call failed.
  int error_number() const noexcept { return error_number_; }
  std::string message() const;

 private:
  Kind kind_;
  std::filesystem::path path_;
  int error_number_;
};

// $HOME, which must be an absolute path.
std::expected<std::filesystem::path, FolderError> home_folder();

// The application data folder: $XDG_DATA_HOME/app.pemdry.veldmark, by default
// $HOME/.local/share/app.pemdry.veldmark.
std::expected<std::filesystem::path, FolderError> app_data_folder();

// The workspace folder: "workspace" inside the application data folder.
std::expected<std::filesystem::path, FolderError> workspace_folder();

// The log folder: $XDG_STATE_HOME/app.pemdry.veldmark, by default
// $HOME/.local/state/app.pemdry.veldmark.
std::expected<std::filesystem::path, FolderError> log_folder();

// The configuration folder: $XDG_CONFIG_HOME/app.pemdry.veldmark, by default
// $HOME/.config/app.pemdry.veldmark.
std::expected<std::filesystem::path, FolderError> config_folder();

// The user's documents folder: $XDG_DOCUMENTS_DIR when set; else the XDG_DOCUMENTS_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (by default $HOME/.config/user-dirs.dirs) when the file has a
// valid one ("$HOME/..." or an absolute path in double quotes; the last valid line wins); else
// $HOME/Documents. The folder need not exist.
std::expected<std::filesystem::path, FolderError> documents_folder();

// The program's temporary folder: $XDG_RUNTIME_DIR/Tallyhand when XDG_RUNTIME_DIR is set, else
// /tmp/Tallyhand-<uid>. Not checked: use ensure_temp_folder() before putting anything there.
std::filesystem::path temp_folder();

// Creates the temporary folder (mode 0700) unless it exists, then checks without following
// links that it is a real folder, owned by this user, with no access for group or others.
// Anything else is an error: a folder in a shared place such as /tmp may have been made by
// someone else, and is never used then. Gives the folder's path.
std::expected<std::filesystem::path, FolderError> ensure_temp_folder();

// Removes everything inside the temporary folder, keeping the folder. Symbolic links are
// removed, never followed, so nothing outside the folder is touched. The folder gets the same
// checks as in ensure_temp_folder(); a missing folder is already empty.
std::expected<void, FolderError> empty_temp_folder();

// ---- Folders inside the workspace ----
// Every folder the program creates or empties inside a workspace (the blob store's folders,
// "scratch", a restore's staging folders) must be a real folder of this user's: a symbolic
// link planted in its place would otherwise make the program write into, or empty, a folder
// elsewhere. These calls look at the path itself with lstat and never follow a link there.

// Checks that `path` is a real folder (not a link to one) owned by this user: not_a_folder
// (also for a missing path, with ENOENT) or not_owned.
std::expected<void, FolderError> check_own_folder(const std::filesystem::path& path);

// Creates `path` with any missing parents (mode 0700 for what it makes) unless something is
// there, then checks it as check_own_folder does. create_failed when making it fails.
std::expected<void, FolderError> ensure_own_folder(const std::filesystem::path& path);

// A shared lock on a folder, held while work uses files inside it (flock on the folder, released
// when the hold ends). Holds of several handles and processes coexist; they only keep
// empty_own_folder_unless_held away.
class FolderHold {
 public:
  explicit FolderHold(int fd) noexcept : fd_(fd) {}
  FolderHold(FolderHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderHold& operator=(FolderHold&&) = delete;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  ~FolderHold();

 private:
  int fd_;
};

// Creates the folder as ensure_own_folder does and takes a shared hold on it.
std::expected<FolderHold, FolderError> hold_own_folder(const std::filesystem::path& path);

// Removes everything inside the folder (checked as check_own_folder; a missing folder is already
// empty), keeping the folder, unless some live work holds it (hold_own_folder): then nothing is
// removed. Links inside are removed, never followed. Gives whether the folder was emptied.
std::expected<bool, FolderError> empty_own_folder_unless_held(const std::filesystem::path& path);

}  // namespace tallyhand::base
