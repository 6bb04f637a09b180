/*
 * Wraps POSIX descriptor calls and puts a buffer in front of reads and writes. A handle owns its
 * descriptor alone, with -1 standing for none, while the writer and the reader hold only a
 * reference to the handle, which must outlive them. Written bytes wait in the writer's buffer
 * until a flush, and no destructor flushes, so bytes not flushed by then never reach the file.
 */
#include "store/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/files.hpp"

namespace tallyhand::store {

StoreError file_error(int error_number) { return StoreError::file(std::system_category().message(error_number)); }

std::expected<FileHandle, int> FileHandle::open(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or overwriting fd_ would leak it. The self-check
    // keeps a self-move from closing the descriptor it should keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::close() noexcept {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 before the close, so a second call returns 0 and the destructor cannot close a
  // number the system has since given to another file.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

int FileHandle::sync() noexcept { return ::fsync(fd_) == 0 ? 0 : errno; }

std::expected<std::uint64_t, int> FileHandle::size() const noexcept {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// ---- BufferedWriter ----

BufferedWriter::BufferedWriter(FileHandle& file) : file_(file), buffer_(new std::uint8_t[kFileBufferSize]) {}

int BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  // With 8,000 bytes buffered, a write of 192 still fits exactly, while one of 300 flushes first
  // and then starts at offset 0.
  if (used_ + bytes.size() > kFileBufferSize) {
    if (const int error = flush(); error != 0) return error;
  }
  // The buffer is empty here: with any byte in it, a write this long would have exceeded the limit
  // above and flushed it. That keeps the file's bytes in order.
  if (bytes.size() >= kFileBufferSize) return base::write_all(file_.fd(), bytes);
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return 0;
}

int BufferedWriter::flush() {
  if (used_ == 0) return 0;
  const int error = base::write_all(file_.fd(), {buffer_.get(), used_});
  // The buffer is emptied on failure too, so a later flush does not write these bytes again and
  // only this call reports the error.
  used_ = 0;
  return error;
}

// ---- BufferedReader ----

BufferedReader::BufferedReader(FileHandle& file) : file_(file), buffer_(new std::uint8_t[kFileBufferSize]) {}

std::expected<std::size_t, int> BufferedReader::read_full(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (begin_ == end_) {
      // Large reads bypass the buffer; small ones refill it.
      const bool direct = out.size() - filled >= kFileBufferSize;
      // A request for 20,000 bytes on an empty buffer reads directly. If that yields 16,000, the
      // remaining 4,000 go through the buffer, which may take in 8,192 and keep 4,192 for the next
      // call.
      std::uint8_t* target = direct ? out.data() + filled : buffer_.get();
      const std::size_t room = direct ? out.size() - filled : kFileBufferSize;
      const ssize_t got = ::read(file_.fd(), target, room);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (got == 0) break;
      if (direct) {
        filled += static_cast<std::size_t>(got);
        continue;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t take = std::min(end_ - begin_, out.size() - filled);
    std::memcpy(out.data() + filled, buffer_.get() + begin_, take);
    begin_ += take;
    filled += take;
  }
  return filled;
}

}  // namespace tallyhand::store
