#include "tools/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace

std::expected<std::vector<std::uint8_t>, ToolError> read_input_file(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(ToolError::file());
  const std::string name(path);
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(ToolError::file());
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > kLargestInputFile) {
    return std::unexpected(ToolError::file());
  }
  // Reads until the end of the file, whatever its size was when looked at, but never past the
  // limit: a file that grows meanwhile is refused rather than read without end.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kLargestInputFile) return std::unexpected(ToolError::file());
      bytes.resize(bytes.size() + 65536);
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ToolError::file());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kLargestInputFile) return std::unexpected(ToolError::file());
  bytes.resize(filled);
  return bytes;
}

}  // namespace tallyhand::tools
