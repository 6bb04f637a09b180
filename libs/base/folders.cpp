/*
 * Works out where the program's folders lie from environment variables and HOME, and creates,
 * checks, locks and empties folders on disk. The path lookups go through absolute_variable, with
 * defaults under HOME or /tmp, and hand failures back as FolderError values. The emptying calls
 * open a folder without following a link, check type and owner on the descriptor, then pass that
 * descriptor to remove_contents, which closes it. Holders and emptiers meet through flock on the
 * folder itself: hold_own_folder takes a shared lock, and empty_own_folder_unless_held tries for
 * an exclusive one.
 */
#include "base/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/files.hpp"

namespace tallyhand::base {
namespace {

using Kind = FolderError::Kind;
namespace fs = std::filesystem;

constexpr std::string_view kBundleId = "app.pemdry.veldmark";
constexpr std::string_view kTempFolderName = "Tallyhand";
// Deeper trees than this in the temporary folder are not ours; refuse rather than recurse on.
constexpr int kMaxDepth = 64;

// Where a close has to come first, callers copy errno into a local beforehand, because the close
// may overwrite it.
std::unexpected<FolderError> fail(Kind kind, fs::path path, int error_number = 0) {
  return std::unexpected(FolderError(kind, std::move(path), error_number));
}

// The variable's value when it is an absolute path; XDG says to ignore any other value.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the second test too, as its first character is the terminating null.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// $VARIABLE, or HOME/fallback when the variable is unusable.
std::expected<fs::path, FolderError> xdg_folder(const char* variable, const fs::path& fallback) {
  if (auto value = absolute_variable(variable)) return *value;
  // HOME is looked up after the variable has proved unusable, so a missing HOME is no error while
  // the variable holds an absolute path.
  const auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

// The value of an XDG_DOCUMENTS_DIR="..." line as xdg-user-dirs writes it: "$HOME/relative" or
// "/absolute", shell-quoted in double quotes (a backslash escapes the next character).
std::optional<fs::path> parse_documents_line(std::string_view line, const fs::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The equals sign is part of the key, so a longer variable name or a blank before the sign does
  // not match.
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);

  // The loop unescapes up to the closing quote: for "a\"b" the backslash is dropped and the quote
  // after it kept, which gives a"b.
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      line.remove_prefix(i + 1);
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  // After the closing quote just blanks or a # comment may follow; other text makes the whole line
  // invalid.
  if (!line.empty() && line.front() != '#') return std::nullopt;

  constexpr std::string_view kHome = "$HOME";
  std::string_view text = value;
  // With home /home/u, "$HOME/Docs" gives /home/u/Docs, and both "$HOME" and "$HOME/" give
  // /home/u. "$HOMEX/Docs" is refused, because something other than a slash follows the prefix.
  if (text.starts_with(kHome)) {
    text.remove_prefix(kHome.size());
    if (text.empty()) return home;
    if (text.front() != '/') return std::nullopt;
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    // The leading slashes had to go first: joining an absolute path with operator/ would replace
    // home instead of extending it.
    return text.empty() ? home : home / fs::path(text);
  }
  if (text.starts_with('/')) return fs::path(text);
  return std::nullopt;
}

std::optional<fs::path> documents_from_user_dirs(const fs::path& home) {
  const fs::path config = absolute_variable("XDG_CONFIG_HOME").value_or(home / ".config");
  const auto bytes = read_file(config / "user-dirs.dirs");
  // A file that cannot be read counts as one without an entry, so documents_folder goes on to its
  // default.
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::optional<fs::path> found;
  std::size_t start = 0;
  // A last line without a newline ends at the text's size, and start then passes that size and
  // ends the loop. An empty text gets one pass over an empty line, which yields nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // A later valid line replaces an earlier one, while an invalid line leaves the earlier result
    // alone.
    if (auto value = parse_documents_line(text.substr(start, end - start), home)) found = std::move(value);
    start = end + 1;
  }
  return found;
}

// The checks every use of the temporary folder makes on its status (from lstat or fstat of a
// descriptor opened without following links).
std::expected<void, FolderError> check_private_folder(const struct stat& info, const fs::path& path) {
  if (!S_ISDIR(info.st_mode)) return fail(Kind::not_a_folder, path);
  if (info.st_uid != ::geteuid()) return fail(Kind::not_owned, path);
  // One permission bit for group or others is enough to refuse: 0700 passes, 0750 and 0701 do not.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return fail(Kind::not_private, path);
  return {};
}

// Removes every entry of the open folder `dir_fd` (which it takes over), depth first.
std::expected<void, FolderError> remove_contents(int dir_fd, const fs::path& path, int depth) {
  // On success the stream owns the descriptor and closedir closes both; on failure the descriptor
  // still has to be closed by hand.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return fail(Kind::remove_failed, path, error);
  }
  // Read all names first: removing entries while reading the folder is left unspecified.
  std::vector<std::string> names;
  // readdir returns null at the end and on an error alike, and errno tells the two apart, so it
  // has to start at zero.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) {
    const int error = errno;
    ::closedir(dir);
    return fail(Kind::remove_failed, path, error);
  }

  // Entries are examined, opened and removed relative to this descriptor, so the work stays in the
  // opened folder even if its path is renamed or replaced meanwhile. The path argument serves the
  // error messages.
  const int fd = ::dirfd(dir);
  for (const std::string& name : names) {
    const fs::path entry_path = path / name;
    struct stat info {};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder; this way it is
    // unlinked below like a file.
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const int error = errno;
      ::closedir(dir);
      return fail(Kind::remove_failed, entry_path, error);
    }
    if (S_ISDIR(info.st_mode)) {
      // Entries directly in the starting folder are at depth 0. A folder found at depth 64 is
      // refused even when it is empty, and whatever was removed before that stays removed.
      if (depth >= kMaxDepth) {
        ::closedir(dir);
        return fail(Kind::remove_failed, entry_path, ELOOP);
      }
      // O_NOFOLLOW matters although the entry was just seen as a folder: if a link takes its place
      // in between, the open fails instead of leading elsewhere.
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        const int error = errno;
        ::closedir(dir);
        return fail(Kind::remove_failed, entry_path, error);
      }
      // A folder without write or search permission for its owner (as some archives unpack)
      // could not be emptied; it is ours, so open it up first.
      if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(child, (info.st_mode & 07777) | S_IRWXU);
      // The call closes child on success and on failure, so it must not be closed again here.
      const auto removed = remove_contents(child, entry_path, depth + 1);
      if (!removed) {
        ::closedir(dir);
        return removed;
      }
    }
    // A folder can be removed once the recursion has emptied it. An entry that has vanished in the
    // meantime (ENOENT) counts as removed.
    if (::unlinkat(fd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      const int error = errno;
      ::closedir(dir);
      return fail(Kind::remove_failed, entry_path, error);
    }
  }
  ::closedir(dir);
  return {};
}

}  // namespace

std::string FolderError::message() const {
  const std::string where = fmt::format("\"{}\"", path_.string());
  switch (kind_) {
    case Kind::no_home: return "HOME is not set to an absolute path";
    case Kind::not_a_folder: return fmt::format("{} is not a folder (or is a link)", where);
    case Kind::not_owned: return fmt::format("{} belongs to another user", where);
    case Kind::not_private: return fmt::format("{} is open to other users", where);
    case Kind::create_failed: return fmt::format("cannot create {}: {}", where, std::strerror(error_number_));
    case Kind::remove_failed: return fmt::format("cannot remove {}: {}", where, std::strerror(error_number_));
  }
  return where;
}

std::expected<fs::path, FolderError> home_folder() {
  if (auto home = absolute_variable("HOME")) return *home;
  return fail(Kind::no_home, fs::path());
}

std::expected<fs::path, FolderError> app_data_folder() {
  const auto base = xdg_folder("XDG_DATA_HOME", fs::path(".local") / "share");
  if (!base) return base;
  return *base / kBundleId;
}

std::expected<fs::path, FolderError> workspace_folder() {
  const auto data = app_data_folder();
  if (!data) return data;
  return *data / "workspace";
}

std::expected<fs::path, FolderError> log_folder() {
  const auto base = xdg_folder("XDG_STATE_HOME", fs::path(".local") / "state");
  if (!base) return base;
  return *base / kBundleId;
}

std::expected<fs::path, FolderError> config_folder() {
  const auto base = xdg_folder("XDG_CONFIG_HOME", fs::path(".config"));
  if (!base) return base;
  return *base / kBundleId;
}

std::expected<fs::path, FolderError> documents_folder() {
  if (auto documents = absolute_variable("XDG_DOCUMENTS_DIR")) return *documents;
  const auto home = home_folder();
  if (!home) return home;
  // HOME is required by this point, even if the file turns out to name an absolute path.
  if (auto documents = documents_from_user_dirs(*home)) return *documents;
  return *home / "Documents";
}

fs::path temp_folder() {
  if (auto runtime = absolute_variable("XDG_RUNTIME_DIR")) return *runtime / kTempFolderName;
  // /tmp is shared between users, so the user id goes into the name: user 1000 gets
  // /tmp/Tallyhand-1000.
  return fs::path("/tmp") / fmt::format("{}-{}", kTempFolderName, ::geteuid());
}

std::expected<fs::path, FolderError> ensure_temp_folder() {
  const fs::path path = temp_folder();
  // Trying mkdir first leaves no gap between a test for existence and the creation. EEXIST is no
  // failure here, since the checks below decide whether the existing folder may be used.
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder is new and ours, so set exactly 0700.
    ::chmod(path.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail(Kind::create_failed, path, errno);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(Kind::create_failed, path, errno);
  const auto checked = check_private_folder(info, path);
  if (!checked) return std::unexpected(checked.error());
  return path;
}

std::expected<void, FolderError> empty_temp_folder() {
  const fs::path path = temp_folder();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR) return fail(Kind::not_a_folder, path);
    return fail(Kind::remove_failed, path, errno);
  }
  struct stat info {};
  // The status comes from the open descriptor, not the path, so the folder that is checked is the
  // one that gets emptied.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(Kind::remove_failed, path, error);
  }
  if (const auto checked = check_private_folder(info, path); !checked) {
    ::close(fd);
    return checked;
  }
  return remove_contents(fd, path, 0);
}

std::expected<void, FolderError> check_own_folder(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(Kind::not_a_folder, path, errno);
  if (!S_ISDIR(info.st_mode)) return fail(Kind::not_a_folder, path);
  // Permission bits are not looked at here, unlike in check_private_folder.
  if (info.st_uid != ::geteuid()) return fail(Kind::not_owned, path);
  return {};
}

std::expected<void, FolderError> ensure_own_folder(const fs::path& path) {
  struct stat info {};
  // lstat also succeeds on a dangling link, so nothing is created through it and check_own_folder
  // then refuses it.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(Kind::create_failed, path, errno);
    std::error_code made;
    fs::create_directories(path, made);
    if (made) return fail(Kind::create_failed, path, made.value());
  }
  return check_own_folder(path);
}

FolderHold::~FolderHold() {
  // A hold that was moved from has -1 here and must not close the descriptor its successor now
  // owns.
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

namespace {

// The folder opened without following a link, checked as check_own_folder does: its descriptor.
std::expected<int, FolderError> open_own_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(Kind::not_a_folder, path);
    return fail(Kind::not_a_folder, path, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    const bool owned = info.st_uid == ::geteuid();
    ::close(fd);
    return fail(owned ? Kind::not_a_folder : Kind::not_owned, path);
  }
  return fd;
}

// Gives 0 or the errno value of the failure. A signal can interrupt a waiting flock, which is then
// tried again.
int lock_folder(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::expected<FolderHold, FolderError> hold_own_folder(const fs::path& path) {
  if (auto made = ensure_own_folder(path); !made) return std::unexpected(made.error());
  auto fd = open_own_folder(path);
  if (!fd) return std::unexpected(fd.error());
  // The hold owns the descriptor before the lock is tried, so the early return below closes it.
  FolderHold hold(*fd);
  // This waits while empty_own_folder_unless_held has its exclusive lock, so work starts after the
  // emptying is over.
  if (const int error = lock_folder(*fd, LOCK_SH); error != 0) return fail(Kind::create_failed, path, error);
  return hold;
}

std::expected<bool, FolderError> empty_own_folder_unless_held(const fs::path& path) {
  struct stat info {};
  // Other lstat failures fall through to open_own_folder, which reports them.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return true;
  auto fd = open_own_folder(path);
  if (!fd) return std::unexpected(fd.error());
  // LOCK_NB reports a live hold at once as EWOULDBLOCK instead of waiting for it. A flock lock
  // belongs to the open file description, so a hold taken in this same process conflicts too.
  const int error = lock_folder(*fd, LOCK_EX | LOCK_NB);
  if (error == EWOULDBLOCK) {
    ::close(*fd);
    return false;
  }
  if (error != 0) {
    ::close(*fd);
    return fail(Kind::remove_failed, path, error);
  }
  // remove_contents takes the descriptor over; the lock ends with it, after the removal.
  if (auto removed = remove_contents(*fd, path, 0); !removed) return std::unexpected(removed.error());
  return true;
}

}  // namespace tallyhand::base
