// Reading a file that an operation's input names by its path on this computer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reports/text_file.hpp"
#include "tools/error.hpp"

namespace tallyhand::tools {

// Nothing larger can be stored as a blob, so nothing larger is worth reading.
inline constexpr std::uint64_t kLargestInputFile = 209'715'200;

// The whole file at `path`, read only when it is a regular file (links followed) of at most
// kLargestInputFile bytes: the file is opened without waiting (a FIFO with no writer does not
// block) and the opened file itself is checked, so a folder, a device such as /dev/zero, a FIFO
// or a larger file is "file" at once, without a byte read. Any other failure is "file" too, and
// so is a path that is empty, holds a NUL or is relative (a program's working folder is no
// folder the label chose). The error's message names the cause and the path: "no file at
// \"/x\"", "\"/x\" is a folder", "the path must be absolute: \"x\"", ... An empty file is
// read as no bytes; the caller says what that means.
std::expected<std::vector<std::uint8_t>, ToolError> read_input_file(std::string_view path);

// A file that an operation reads as it streams, of any size: opened with the checks of
// read_input_file (an absolute path to a regular file, opened without waiting), then read from
// its start at each pass, a piece of 1 MiB at a time. A pass fails when the file cannot be read
// or has changed since it was opened (another size or modification time), so that every pass
// reads the same bytes; `failure()` then says why, naming the path. Closed when destroyed.
class InputFile final : public reports::ByteSource {
 public:
  static std::expected<InputFile, ToolError> open(std::string_view path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile() override;

  std::uint64_t size() const override;
  bool read(const Piece& piece) const override;
  std::string failure() const override { return failure_; }

  // The whole file as read_input_file gives it ("file" past kLargestInputFile bytes).
  std::expected<std::vector<std::uint8_t>, ToolError> read_whole() const;

 private:
  InputFile(std::string path, int fd, struct stat status) : path_(std::move(path)), fd_(fd), status_(status) {}
  bool unchanged() const;

  std::string path_;
  int fd_ = -1;
  struct stat status_ {};
  mutable std::string failure_;
};

}  // namespace tallyhand::tools
