// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::base {

class FileError {
 public:
  // The step that failed.
  enum class Kind {
    open,         // opening the file (or creating the temporary sibling)
    read,
    write,
    sync,         // flushing the file to disk
    rename,       // moving the temporary file over the target
    sync_folder,  // flushing the folder after the rename: the new content is already in place
    remove,       // removing a file (a stale temporary)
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
// to a new temporary sibling in the same folder (a hidden name with 16 random hex digits,
// created with O_CREAT | O_EXCL | O_NOFOLLOW and `mode` as narrowed by the umask), are written
// in full, flushed to disk, renamed over the target, and the folder is flushed so that the
// rename itself survives a crash. On a failure before the rename the temporary file is removed
// and the old target is untouched; every error names `path`. A failure to flush the folder after
// the rename is reported as `sync_folder` (naming the folder), the new content being in place. A
// symbolic link at `path` is replaced, not followed.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes,
                                                     mode_t mode = 0600);
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode = 0600);

// Writes one piece of a file being written; false once a write has failed.
using PieceWriter = std::function<bool(std::span<const std::uint8_t>)>;

// The same, with the content written by `fill` a piece at a time through the writer it is given,
// so that it is never held whole. `fill` answers whether the file is to be kept: when it answers
// false (a failure of its own), the temporary file is removed and the target left untouched. A
// piece that could not be written is the `write` error, whatever `fill` answers after it. True
// once the target is replaced, false when `fill` gave it up.
std::expected<bool, FileError> write_file_atomically_in_pieces(const std::filesystem::path& path,
                                                               const std::function<bool(const PieceWriter&)>& fill,
                                                               mode_t mode = 0600);

// The same with the temporary sibling named by the caller (for files whose format fixes that
// name); it must lie in the folder of `path` and is created exclusively, so a leftover file of
// that name is an `open` error rather than reused.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& path,
                                                     const std::filesystem::path& temporary,
                                                     std::span<const std::uint8_t> bytes, mode_t mode = 0600);

// Whether `name` is the name of a temporary sibling of write_file_atomically: ".", at least one
// byte, ".tmp-" and 16 lower-case hexadecimal digits.
bool is_temporary_sibling_name(std::string_view name) noexcept;

// A shared hold of a folder that one writer fills with write_file_atomically: while it lives,
// no other writer's `hold_folder_for_writing` clears the folder's temporaries (flock on the
// folder, released when the hold ends or the process dies).
class WritingHold {
 public:
  explicit WritingHold(int fd) noexcept : fd_(fd) {}
  WritingHold(WritingHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WritingHold& operator=(WritingHold&&) = delete;
  WritingHold(const WritingHold&) = delete;
  WritingHold& operator=(const WritingHold&) = delete;
  ~WritingHold();

 private:
  int fd_;
};

// Holds `folder` for writing and, first, unless another writer holds it, removes the temporary
// siblings that a writer killed before its rename left in it and in each of `subfolders` (names
// inside `folder`): only regular files whose name is_temporary_sibling_name; links and anything
// else are left, and neither the folder nor a subfolder is entered through a link (a subfolder
// that is a link or missing is passed over). `folder` must be a real folder: a link there is an
// `open` error, as is a missing folder. A file that cannot be removed is a `remove` error
// naming it.
std::expected<WritingHold, FileError> hold_folder_for_writing(const std::filesystem::path& folder,
                                                              std::span<const std::string_view> subfolders = {});

// Writes all of `bytes` to the descriptor, retrying short writes and EINTR: 0, or the errno of
// the write that failed (EIO for a write that makes no progress).
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Forces a folder's entries (a rename into it, a new file) to stable storage: 0 or errno.
int sync_folder(const std::filesystem::path& folder);

namespace detail {
// While one of these lives, the rename step of write_file_atomically on this thread fails with
// the given errno value, so tests can drive the failed-rename path of every caller. Not for use
// outside tests.
class ScopedRenameFailureForTesting {
 public:
  explicit ScopedRenameFailureForTesting(int error_number) noexcept;
  ~ScopedRenameFailureForTesting();
  ScopedRenameFailureForTesting(const ScopedRenameFailureForTesting&) = delete;
  ScopedRenameFailureForTesting& operator=(const ScopedRenameFailureForTesting&) = delete;

 private:
  int previous_;
};
}  // namespace detail

// The whole content of the file at `path`.
std::expected<std::vector<std::uint8_t>, FileError> read_file(const std::filesystem::path& path);

}  // namespace tallyhand::base
