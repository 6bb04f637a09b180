#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "base/encoding.hpp"

namespace tallyhand::base {
namespace {

using Kind = FileError::Kind;

std::unexpected<FileError> fail(Kind kind, const std::filesystem::path& path, int error_number) {
  return std::unexpected(FileError(kind, path, error_number));
}

// Closes the descriptor when it goes out of scope, unless released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now, reporting the error of close(2) (which can be the first report of a failed
  // write on some file systems).
  int close() noexcept {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

thread_local int rename_failure_for_testing = 0;

int rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (rename_failure_for_testing != 0) return rename_failure_for_testing;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A name for the temporary sibling that no other writer will pick: the target's name behind a
// dot (hidden from file listings) and 16 random hex digits.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::uint8_t nonce[8] = {};
  std::size_t filled = 0;
  while (filled < sizeof nonce) {
    const ssize_t got = ::getrandom(nonce + filled, sizeof nonce - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // O_EXCL still guards against a clash; the retry loop picks another name.
    }
    filled += static_cast<std::size_t>(got);
  }
  // Cut a long name so that the sibling's stays within the 255 bytes a file name may have, on a
  // character boundary: a file system that takes only UTF-8 names (APFS) refuses half a character.
  std::string name = path.filename().string();
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::filesystem::path sibling = path;
  sibling.replace_filename(fmt::format(".{}.tmp-{}", name, hex_encode(nonce)));
  return sibling;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Creates the temporary sibling exclusively, never through a link: its descriptor, or errno.
std::expected<int, int> create_temporary(const std::filesystem::path& temporary, mode_t mode) {
  for (;;) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Writes, flushes and closes the temporary file: 0, or the failed step's error (the file stays).
std::expected<void, FileError> fill_temporary(FileDescriptor& file, const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
  if (const int error = write_all(file.get(), bytes); error != 0) return fail(Kind::write, path, error);
  if (const int error = sync_file(file.get()); error != 0) return fail(Kind::sync, path, error);
  if (const int error = file.close(); error != 0) return fail(Kind::write, path, error);
  return {};
}

// Renames the closed temporary file over `path` (removing it if that fails), then makes the
// rename durable.
std::expected<void, FileError> rename_into_place(const std::filesystem::path& path,
                                                 const std::filesystem::path& temporary) {
  if (const int error = rename_file(temporary, path); error != 0) {
    ::unlink(temporary.c_str());
    return fail(Kind::rename, path, error);
  }
  if (const int error = sync_folder(folder_of(path)); error != 0) {
    return fail(Kind::sync_folder, folder_of(path), error);
  }
  return {};
}

// Fills the temporary file at `temporary` (open as `fd`) and renames it over `path`, removing it
// on any failure before the rename has happened; then makes the rename durable.
std::expected<void, FileError> replace_with(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                            int fd, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(fd);
  if (auto filled = fill_temporary(file, path, bytes); !filled) {
    file.close();
    ::unlink(temporary.c_str());
    return filled;
  }
  return rename_into_place(path, temporary);
}

// Flushes and closes the temporary file filled by pieces and renames it over `path`, removing
// it on any failure before the rename; then makes the rename durable.
std::expected<void, FileError> finish_pieces(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                             FileDescriptor& file) {
  std::expected<void, FileError> closed;
  if (const int error = sync_file(file.get()); error != 0) {
    closed = fail(Kind::sync, path, error);
  } else if (const int error = file.close(); error != 0) {
    closed = fail(Kind::write, path, error);
  }
  if (!closed) {
    file.close();
    ::unlink(temporary.c_str());
    return closed;
  }
  return rename_into_place(path, temporary);
}

}  // namespace

std::expected<bool, FileError> write_file_atomically_in_pieces(const std::filesystem::path& path,
                                                               const std::function<bool(const PieceWriter&)>& fill,
                                                               mode_t mode) {
  if (path.filename().empty()) return fail(Kind::open, path, EISDIR);
  std::filesystem::path temporary;
  std::expected<int, int> fd = std::unexpected(EEXIST);
  // A clash with another writer's name is retried under a new name.
  for (int attempt = 0; attempt < 8 && !fd && fd.error() == EEXIST; ++attempt) {
    temporary = temporary_sibling(path);
    fd = create_temporary(temporary, mode);
  }
  if (!fd) return fail(Kind::open, path, fd.error());
  FileDescriptor file(*fd);
  int write_error = 0;
  const PieceWriter writer = [&](std::span<const std::uint8_t> bytes) {
    if (write_error == 0) write_error = write_all(file.get(), bytes);
    return write_error == 0;
  };
  const bool keep = fill(writer);
  if (write_error != 0 || !keep) {
    file.close();
    ::unlink(temporary.c_str());
    if (write_error != 0) return fail(Kind::write, path, write_error);
    return false;
  }
  if (auto finished = finish_pieces(path, temporary, file); !finished) return std::unexpected(finished.error());
  return true;
}

bool FileError::not_found() const noexcept { return error_number_ == ENOENT; }

std::string FileError::message() const {
  std::string_view verb;
  switch (kind_) {
    case Kind::open: verb = "open"; break;
    case Kind::read: verb = "read"; break;
    case Kind::write: verb = "write"; break;
    case Kind::sync:
    case Kind::sync_folder: verb = "flush"; break;
    case Kind::rename: verb = "replace"; break;
    case Kind::remove: verb = "remove"; break;
  }
  return fmt::format("cannot {} \"{}\": {}", verb, path_.string(), std::strerror(error_number_));
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // no progress
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  int fd = -1;
  while ((fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return errno;
  }
  FileDescriptor guard(fd);
  if (const int error = sync_file(fd); error != 0) return error;
  return guard.close();
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes, mode_t mode) {
  if (path.filename().empty()) return fail(Kind::open, path, EISDIR);
  // A clash with another writer's name is retried under a new name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::filesystem::path temporary = temporary_sibling(path);
    const auto fd = create_temporary(temporary, mode);
    if (fd) return replace_with(path, temporary, *fd, bytes);
    if (fd.error() != EEXIST) return fail(Kind::open, path, fd.error());
  }
  return fail(Kind::open, path, EEXIST);
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     const std::filesystem::path& temporary,
                                                     std::span<const std::uint8_t> bytes, mode_t mode) {
  if (path.filename().empty()) return fail(Kind::open, path, EISDIR);
  const auto fd = create_temporary(temporary, mode);
  if (!fd) return fail(Kind::open, path, fd.error());
  return replace_with(path, temporary, *fd, bytes);
}

std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode) {
  return write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
}

bool is_temporary_sibling_name(std::string_view name) noexcept {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kDigits = 16;
  if (name.size() < 1 + 1 + kMark.size() + kDigits || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  if (name.substr(name.size() - kDigits - kMark.size(), kMark.size()) != kMark) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

WritingHold::~WritingHold() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

namespace {

// A folder opened inside `at` (or by path for AT_FDCWD) without following a link: its
// descriptor, or errno.
std::expected<int, int> open_folder_at(int at, const char* name) {
  for (;;) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Removes the temporaries among the entries of the folder open as `fd` (the descriptor stays
// open): 0 or the errno of the first removal that failed, with the name in `failed`.
int remove_temporaries_in(int fd, std::string& failed) {
  const int listing = ::dup(fd);
  if (listing < 0) return errno;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    return error;
  }
  int result = 0;
  for (errno = 0; const dirent* entry = ::readdir(dir); errno = 0) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_sibling_name(name)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      result = errno;
      failed = std::string(name);
      break;
    }
  }
  if (result == 0 && errno != 0) result = errno;
  ::closedir(dir);
  return result;
}

}  // namespace

std::expected<WritingHold, FileError> hold_folder_for_writing(const std::filesystem::path& folder,
                                                              std::span<const std::string_view> subfolders) {
  const auto opened = open_folder_at(AT_FDCWD, folder.c_str());
  if (!opened) return fail(Kind::open, folder, opened.error());
  WritingHold hold(*opened);
  const int fd = *opened;
  // Only a writer alone in the folder clears it: another one's temporaries are live.
  bool alone = true;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      alone = false;
      break;
    }
    if (errno != EINTR) return fail(Kind::open, folder, errno);
  }
  if (alone) {
    std::string failed;
    if (const int error = remove_temporaries_in(fd, failed); error != 0) {
      return fail(failed.empty() ? Kind::read : Kind::remove, failed.empty() ? folder : folder / failed, error);
    }
    for (const std::string_view subfolder : subfolders) {
      const std::string name(subfolder);
      const auto inner = open_folder_at(fd, name.c_str());
      if (!inner) continue;  // missing, or a link: nothing of ours to clear
      FileDescriptor guard(*inner);
      if (const int error = remove_temporaries_in(*inner, failed); error != 0) {
        return fail(failed.empty() ? Kind::read : Kind::remove, failed.empty() ? folder / name : folder / name / failed,
                    error);
      }
    }
  }
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return fail(Kind::open, folder, errno);
  }
  return hold;
}

std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Kind::open, path, errno);
  FileDescriptor file(fd);

  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  // Read to the end rather than trusting the size: the file may grow, and some files (in /proc,
  // pipes) report no size at all.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Kind::read, path, errno);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

namespace detail {

ScopedRenameFailureForTesting::ScopedRenameFailureForTesting(int error_number) noexcept
    : previous_(rename_failure_for_testing) {
  rename_failure_for_testing = error_number;
}

ScopedRenameFailureForTesting::~ScopedRenameFailureForTesting() { rename_failure_for_testing = previous_; }

}  // namespace detail

}  // namespace tallyhand::base
