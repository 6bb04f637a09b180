#include "workspace/sibling.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "workspace/layout.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRestoringPrefix = "workspace-restoring-";
constexpr std::string_view kHexNamed[] = {"workspace-founding-", "workspace-joining-", "workspace-discarded-"};

std::string system_reason(int error_number) { return std::generic_category().message(error_number); }

bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder opened without following a link, for its lock; -1 when it cannot be.
int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

std::string random_suffix() {
  auto id = crypto::random_id();
  if (!id) return {};
  return base::hex_encode(std::span<const std::uint8_t>(id->data(), 8));
}

bool all_of_kind(std::string_view text, bool hex) {
  return !text.empty() && std::ranges::all_of(text, [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
  });
}

bool is_half_made_name(std::string_view name) {
  for (const std::string_view prefix : kHexNamed) {
    if (name.starts_with(prefix)) {
      const std::string_view rest = name.substr(prefix.size());
      return rest.size() == 16 && all_of_kind(rest, true);
    }
  }
  return name.starts_with(kRestoringPrefix) && all_of_kind(name.substr(kRestoringPrefix.size()), false);
}

bool holds_workspace(const fs::path& folder) {
  return entry_exists(database_path(folder)) || entry_exists(folder / kVaultFileName);
}

bool is_empty_folder(const fs::path& path) {
  std::error_code error;
  return is_real_folder(path) && fs::is_empty(path, error) && !error;
}

}  // namespace

std::expected<SiblingFolder, WorkspaceError> SiblingFolder::make(const fs::path& folder, std::string_view purpose) {
  const std::string suffix = random_suffix();
  if (suffix.empty()) return std::unexpected(WorkspaceError::store_failed("no random name for a folder beside the workspace"));
  return make_at(folder.parent_path() / (std::string("workspace-") + std::string(purpose) + "-" + suffix));
}

std::expected<SiblingFolder, WorkspaceError> SiblingFolder::make_at(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int made = errno;
    if (made == EEXIST) return std::unexpected(WorkspaceError::store_failed("the folder is taken: " + path.string()));
    return std::unexpected(WorkspaceError::file_failed(base::FileError(base::FileError::Kind::open, path, made)));
  }
  const int fd = open_folder(path);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int locked = errno;
    if (fd >= 0) ::close(fd);
    fs::remove_all(path, error);
    return std::unexpected(WorkspaceError::file_failed(base::FileError(base::FileError::Kind::open, path, locked)));
  }
  return SiblingFolder(path, fd);
}

SiblingFolder::SiblingFolder(SiblingFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)), placed_(std::exchange(other.placed_, true)) {}

SiblingFolder::~SiblingFolder() {
  if (!placed_ && !path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<void, WorkspaceError> SiblingFolder::place(const fs::path& folder, const fs::path& aside, Over over) {
  if (over == Over::no_workspace && holds_workspace(folder)) return std::unexpected(WorkspaceError::workspace_exists());
  bool moved_aside = false;
  if (entry_exists(folder)) {
    std::error_code error;
    if (!(is_empty_folder(folder) && fs::remove(folder, error))) {
      if (aside.empty()) return std::unexpected(WorkspaceError::store_failed("no name to keep the folder aside"));
      if (::rename(folder.c_str(), aside.c_str()) != 0) {
        return std::unexpected(WorkspaceError::store_failed("the workspace folder cannot be moved aside: " +
                                                            system_reason(errno)));
      }
      moved_aside = true;
    }
  }
  if (::rename(path_.c_str(), folder.c_str()) != 0) {
    const int error = errno;
    if (moved_aside) (void)::rename(aside.c_str(), folder.c_str());
    if (over == Over::no_workspace && (error == ENOTEMPTY || error == EEXIST) && holds_workspace(folder)) {
      return std::unexpected(WorkspaceError::workspace_exists());
    }
    return std::unexpected(WorkspaceError::store_failed("the new folder cannot take its place: " + system_reason(error)));
  }
  placed_ = true;
  // The rename is the commit: make it durable before anyone relies on the folder being there.
  if (const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); parent >= 0) {
    (void)::fsync(parent);
    ::close(parent);
  }
  return {};
}

fs::path aside_path(const fs::path& folder) {
  const std::string suffix = random_suffix();
  if (suffix.empty()) return {};
  return folder.parent_path() / ("workspace-locked-" + suffix);
}

void remove_half_made_siblings(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder.parent_path(), error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    if (!is_half_made_name(path.filename().string()) || !is_real_folder(path)) continue;
    const int fd = open_folder(path);
    if (fd < 0) continue;
    // A sibling that another process is still building is held by it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

bool discard_workspace_folder(const fs::path& folder) {
  const std::string suffix = random_suffix();
  if (suffix.empty()) return false;
  const fs::path discarded = folder.parent_path() / ("workspace-discarded-" + suffix);
  if (::rename(folder.c_str(), discarded.c_str()) != 0) return false;
  std::error_code ignored;
  fs::remove_all(discarded, ignored);
  return true;
}

}  // namespace tallyhand::workspace
