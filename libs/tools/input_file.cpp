/*
 * Opens a file by its absolute path, checks what was opened, then reads it whole into memory or
 * streams it in pieces. Both ways in go through `open_regular`, which hands back a raw descriptor
 * that the caller must close, with the status taken at opening. `InputFile` keeps both: the status
 * is what each streamed pass is compared with, and the descriptor is shared by all its reads.
 * Streamed passes give their own offsets, while whole reads move the descriptor's position and so
 * rewind first.
 */
#include "tools/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tallyhand::tools {
namespace {

// Owns one descriptor and closes it when the scope ends, so that the early returns of
// `open_regular` and `read_input_file` need no close of their own.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who must close it; -1 makes the destructor skip its close.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The path between double quotes, its quotes and control characters escaped as in JSON, so that
// a message stays on one line whatever the path holds.
std::string quoted_path(std::string_view path) {
  // On Linux a path may hold bytes that are not UTF-8; `replace` substitutes them, where the
  // default handler would throw.
  return nlohmann::json(std::string(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unexpected<ToolError> refused(std::string cause) { return std::unexpected(ToolError::file(std::move(cause))); }

std::unexpected<ToolError> cannot_open(std::string_view path, int error) {
  // ENOTDIR arises when a parent in the path is a file, as in "/a.txt/b": nothing exists there
  // either.
  if (error == ENOENT || error == ENOTDIR) return refused(fmt::format("no file at {}", quoted_path(path)));
  return refused(fmt::format("cannot open {}: {}", quoted_path(path), std::strerror(error)));
}

std::unexpected<ToolError> too_large(std::string_view path) {
  return refused(fmt::format("{} is larger than the {} bytes a file may have", quoted_path(path), kLargestInputFile));
}

// The file at `path` opened for reading, with its status, when it is a regular file; "file"
// otherwise, as read_input_file describes.
std::expected<std::pair<int, struct stat>, ToolError> open_regular(std::string_view path) {
  if (path.empty()) return refused("no path was given");
  // `open` takes a C string and would stop at the NUL, opening "/a" for "/a\0b".
  if (path.find('\0') != std::string_view::npos) return refused("the path holds a NUL character");
  if (path.front() != '/') return refused(fmt::format("the path must be absolute: {}", quoted_path(path)));
  const std::string name(path);
  Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    // Copied at once, before building the message can overwrite errno.
    const int error = errno;
    return cannot_open(path, error);
  }
  struct stat status {};
  // Asks about the descriptor, not the path, so the checks hold for the file that is read even if
  // the path is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) {
    const int error = errno;
    return cannot_open(path, error);
  }
  if (S_ISDIR(status.st_mode)) return refused(fmt::format("{} is a folder", quoted_path(path)));
  if (!S_ISREG(status.st_mode)) return refused(fmt::format("{} is not a regular file", quoted_path(path)));
  return std::pair<int, struct stat>(file.release(), status);
}

// Reads the open regular file `fd` (at its offset) until its end, never past the limit: a file
// that grows meanwhile is refused rather than read without end. The end of a file read to its
// size is checked with a one-byte probe, so that the buffer is not grown (and its room doubled)
// for a file that did not grow.
std::expected<std::vector<std::uint8_t>, ToolError> read_to_end(int fd, std::string_view path, std::uint64_t size) {
  if (size > kLargestInputFile) return too_large(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  for (;;) {
    // The buffer is full, or the file was empty at opening. For a file of 10 bytes the probe
    // normally finds the end; if one more byte has arrived, the buffer grows to 65546, the probe
    // goes to index 10 and reading goes on from 11.
    if (filled == bytes.size()) {
      // Only a grown buffer can be over the limit here, so growth stops after the first step past
      // it.
      if (bytes.size() > kLargestInputFile) return too_large(path);
      std::uint8_t probe = 0;
      const ssize_t more = ::read(fd, &probe, 1);
      if (more < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return refused(fmt::format("cannot read {}: {}", quoted_path(path), std::strerror(error)));
      }
      if (more == 0) break;
      bytes.resize(bytes.size() + 65536);
      bytes[filled++] = probe;
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return refused(fmt::format("cannot read {}: {}", quoted_path(path), std::strerror(error)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The last growth step can pass the limit without filling the buffer, so the bytes really read
  // are checked too.
  if (filled > kLargestInputFile) return too_large(path);
  // Cuts the unfilled tail, left when the file shrank or the last growth was not used up.
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ToolError> read_input_file(std::string_view path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Takes over the raw descriptor before any further return.
  const Descriptor file(opened->first);
  if (opened->second.st_size < 0) return too_large(path);
  return read_to_end(file.get(), path, static_cast<std::uint64_t>(opened->second.st_size));
}

std::expected<InputFile, ToolError> InputFile::open(std::string_view path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return InputFile(std::string(path), opened->first, opened->second);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), status_(other.status_), failure_(std::move(other.failure_)) {
  // Leaves the source without a descriptor, so that only one of the two objects closes it.
  other.fd_ = -1;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t InputFile::size() const { return status_.st_size < 0 ? 0 : static_cast<std::uint64_t>(status_.st_size); }

// Compares size and modification time with those taken at opening, and records the reason in
// `failure_` when it gives false.
bool InputFile::unchanged() const {
  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    failure_ = fmt::format("cannot read {}: {}", quoted_path(path_), std::strerror(errno));
    return false;
  }
  if (now.st_size != status_.st_size || now.st_mtim.tv_sec != status_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec) {
    failure_ = fmt::format("{} changed while it was read", quoted_path(path_));
    return false;
  }
  return true;
}

// Checks the file before and after the pass, as it could change in between. A file of 2,500,000
// bytes normally comes as pieces of 1048576, 1048576 and 402848; an empty one never calls `piece`.
// The span points into a buffer that the next piece overwrites.
bool InputFile::read(const Piece& piece) const {
  if (!unchanged()) return false;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  const std::uint64_t size = this->size();
  std::uint64_t at = 0;
  while (at < size) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const ssize_t got = ::pread(fd_, buffer.data(), wanted, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      failure_ = fmt::format("cannot read {}: {}", quoted_path(path_), std::strerror(errno));
      return false;
    }
    if (got == 0) break;  // shorter than it was: the check below says so
    at += static_cast<std::uint64_t>(got);
    // A `piece` that returns false ends the pass early, which counts as success and skips the
    // closing check.
    if (!piece(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) return true;
  }
  return unchanged() && (at == size || (failure_ = fmt::format("{} changed while it was read", quoted_path(path_)), false));
}

std::expected<std::vector<std::uint8_t>, ToolError> InputFile::read_whole() const {
  // `read_to_end` starts at the descriptor's position, which an earlier call left at the end;
  // without the rewind a second call would give no bytes.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return refused(fmt::format("cannot read {}: {}", quoted_path(path_), std::strerror(errno)));
  return read_to_end(fd_, path_, size());
}

}  // namespace tallyhand::tools
