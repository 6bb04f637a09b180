// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::base {

class FileError {
 public:
  // The step that failed.
  enum class Kind {
    open,    // opening the file (or creating the temporary sibling)
    read,
    write,
    sync,    // flushing the file or its folder to disk
    rename,  // moving the temporary file over the target
  };

  FileError(Kind kind, std::filesystem::path path, int error_number)
      : kind_(kind), path_(std::move(path)), error_number_(error_number) {}

  Kind kind() const noexcept { return kind_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The errno value of the failed system call.
  int error_number() const noexcept { return error_number_; }
  bool not_found() const noexcept;
  // "cannot write \"/path/to/file\": No space left on device"
  std::string message() const;

 private:
  Kind kind_;
  std::filesystem::path path_;
  int error_number_;
};

// Replaces the file at `path` with `bytes` so that, whatever happens (a full disk, a crash, a
// power cut), the file holds either its old content or the new one, never a mix: the bytes go
// to a new temporary sibling in the same folder (unique name, created exclusively with `mode`
// as narrowed by the umask), which is flushed to disk, renamed over the target, and the folder
// flushed so that the rename itself survives a crash. On a failure before the rename the
// temporary file is removed and the old target is untouched. A failure to flush the folder
// after the rename is reported although the new content is already in place. A symbolic link at
// `path` is replaced, not followed.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes,
                                                     mode_t mode = 0600);
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode = 0600);

// The whole content of the file at `path`.
std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path);

}  // namespace tallyhand::base
