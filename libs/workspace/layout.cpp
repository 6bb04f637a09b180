#include "workspace/layout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tallyhand::workspace {
namespace {

using FileKind = base::FileError::Kind;

std::unexpected<base::FileError> fail(FileKind kind, const std::filesystem::path& path, int error_number) {
  return std::unexpected(base::FileError(kind, path, error_number));
}

// Closes the listing (and with it the descriptor it was opened on) when it goes out of scope.
class Listing {
 public:
  explicit Listing(DIR* dir) noexcept : dir_(dir) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

enum class EntryType { file, folder, other };

// The entry's type without following it: from the listing when it says, else from lstat.
std::expected<EntryType, int> type_of(int dir_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISREG(info.st_mode)) type = DT_REG;
    if (S_ISDIR(info.st_mode)) type = DT_DIR;
  }
  if (type == DT_REG) return EntryType::file;
  if (type == DT_DIR) return EntryType::folder;
  return EntryType::other;
}

// Sets the mode of one entry of the folder without following it. glibc changes the mode of a
// link's own inode through /proc when asked not to follow; where it cannot (no /proc), the
// entry is checked once more and changed by name, which a link swapped in at that very moment
// could still redirect, so the check comes last.
int change_mode(int dir_fd, const char* name, mode_t mode) {
  if (::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  if (error != EOPNOTSUPP && error != ENOTSUP) return error;
  struct stat info {};
  if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(info.st_mode)) return 0;  // became a link: left alone like every link
  return ::fchmodat(dir_fd, name, mode, 0) == 0 ? 0 : errno;
}

}  // namespace

std::filesystem::path database_path(const std::filesystem::path& folder) { return folder / kDatabaseFileName; }
std::filesystem::path blobs_path(const std::filesystem::path& folder) { return folder / kBlobsFolderName; }
std::filesystem::path scratch_path(const std::filesystem::path& folder) { return folder / kScratchFolderName; }
std::filesystem::path recovery_wrap_path(const std::filesystem::path& folder) {
  return folder / kRecoveryWrapFileName;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, base::FileError> make_private_dir(const std::filesystem::path& folder) {
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return fail(FileKind::open, folder, created.value());

  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(FileKind::open, folder, errno);
  Listing listing(::fdopendir(dir_fd));
  if (listing.get() == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return fail(FileKind::open, folder, error);
  }
  if (::fchmod(dir_fd, 0700) != 0) return fail(FileKind::write, folder, errno);

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(FileKind::read, folder, errno);
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    auto type = type_of(dir_fd, *entry);
    if (!type) {
      if (type.error() == ENOENT) continue;  // removed since the listing: nothing to protect
      return fail(FileKind::open, folder / name, type.error());
    }
    if (*type == EntryType::other) continue;
    const mode_t mode = *type == EntryType::file ? 0600 : 0700;
    if (const int error = change_mode(dir_fd, entry->d_name, mode); error != 0 && error != ENOENT) {
      return fail(FileKind::write, folder / name, error);
    }
  }
}

std::expected<void, base::FileError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return base::write_file_atomically(path, bytes, 0600);
}

std::expected<void, base::FileError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto bytes = base::read_file(from);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return write_file(to, *bytes);
}

}  // namespace tallyhand::workspace
