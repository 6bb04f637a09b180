// Plain POSIX file access for the blob store and backup files: a descriptor that closes itself,
// and reads and writes through 8 KiB buffers (whole writes and folder flushes are those of
// base/files.hpp). Failures are errno values, which the callers turn
// into StoreError::File with the system's text (file_error).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "store/error.hpp"

namespace tallyhand::store {

inline constexpr std::size_t kFileBufferSize = 8'192;

// StoreError::File with the operating system's text for the errno value.
StoreError file_error(int error_number);

// An open file descriptor, closed when the handle ends (errors of that close are dropped; call
// close() where they matter).
class FileHandle {
 public:
  // open(2) with O_CLOEXEC added, retried on EINTR.
  static std::expected<FileHandle, int> open(const std::filesystem::path& path, int flags, mode_t mode = 0666);

  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const noexcept { return fd_; }
  // Closes now; 0 or the errno of close(2), which can be the first report of a failed write.
  int close() noexcept;
  // Forces the file's data to stable storage (fsync); 0 or errno.
  int sync() noexcept;
  // The file's size (fstat), or errno.
  std::expected<std::uint64_t, int> size() const noexcept;

 private:
  int fd_;
};

// Writes through a buffer of kFileBufferSize bytes; writes at least that long go straight to the
// file once the buffer is flushed. Call flush() before syncing or closing the file.
class BufferedWriter {
 public:
  explicit BufferedWriter(FileHandle& file);
  int write(std::span<const std::uint8_t> bytes);
  int flush();

 private:
  FileHandle& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

// Reads through a buffer of kFileBufferSize bytes; reads at least that long go straight to the
// file when the buffer is empty.
class BufferedReader {
 public:
  explicit BufferedReader(FileHandle& file);
  // Fills `out` until it is full or the file ends: the number of bytes read (less than out.size()
  // only at the end of the file), or errno.
  std::expected<std::size_t, int> read_full(std::span<std::uint8_t> out);

 private:
  FileHandle& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tallyhand::store
