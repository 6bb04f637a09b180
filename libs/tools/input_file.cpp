#include "tools/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tallyhand::tools {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The path between double quotes, its quotes and control characters escaped as in JSON, so that
// a message stays on one line whatever the path holds.
std::string quoted(std::string_view path) {
  return nlohmann::json(std::string(path)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unexpected<ToolError> refused(std::string cause) { return std::unexpected(ToolError::file(std::move(cause))); }

std::unexpected<ToolError> cannot_open(std::string_view path, int error) {
  if (error == ENOENT || error == ENOTDIR) return refused(fmt::format("no file at {}", quoted(path)));
  return refused(fmt::format("cannot open {}: {}", quoted(path), std::strerror(error)));
}

std::unexpected<ToolError> too_large(std::string_view path) {
  return refused(fmt::format("{} is larger than the {} bytes a file may have", quoted(path), kLargestInputFile));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ToolError> read_input_file(std::string_view path) {
  if (path.empty()) return refused("no path was given");
  if (path.find('\0') != std::string_view::npos) return refused("the path holds a NUL character");
  if (path.front() != '/') return refused(fmt::format("the path must be absolute: {}", quoted(path)));
  const std::string name(path);
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    const int error = errno;
    return cannot_open(path, error);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    const int error = errno;
    return cannot_open(path, error);
  }
  if (S_ISDIR(status.st_mode)) return refused(fmt::format("{} is a folder", quoted(path)));
  if (!S_ISREG(status.st_mode)) return refused(fmt::format("{} is not a regular file", quoted(path)));
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kLargestInputFile) return too_large(path);
  // Reads until the end of the file, whatever its size was when looked at, but never past the
  // limit: a file that grows meanwhile is refused rather than read without end.
  // The end of a file read to its size is checked with a one-byte probe, so that the buffer is
  // not grown (and its room doubled) for a file that did not grow.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kLargestInputFile) return too_large(path);
      std::uint8_t probe = 0;
      const ssize_t more = ::read(file.get(), &probe, 1);
      if (more < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return refused(fmt::format("cannot read {}: {}", quoted(path), std::strerror(error)));
      }
      if (more == 0) break;
      bytes.resize(bytes.size() + 65536);
      bytes[filled++] = probe;
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return refused(fmt::format("cannot read {}: {}", quoted(path), std::strerror(error)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kLargestInputFile) return too_large(path);
  bytes.resize(filled);
  return bytes;
}

}  // namespace tallyhand::tools
