/*
 * Takes in a stream of bytes, seals it chunk by chunk into an unnamed file, and later reads it
 * back at any offset. Appended bytes gather in pending_ until a chunk is full; seal_pending then
 * encrypts and writes it, and finish does the same for a shorter last chunk. Only after finish
 * does read_at work: it finds the chunk for an offset, lets load_chunk decrypt it into a cache of
 * one chunk, and copies from there. Because every chunk but the last is full, a chunk's place in
 * the file follows from its index alone.
 */
#include "store/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "store/chunk_stream.hpp"

namespace tallyhand::store {
namespace {

constexpr std::string_view kAssociatedData = "spool";

std::span<const std::uint8_t> associated_data() {
  return std::span(reinterpret_cast<const std::uint8_t*>(kAssociatedData.data()), kAssociatedData.size());
}

// Reads errno, so it must be called before anything else can change it.
StoreError file_error(std::string_view what) {
  return StoreError::file(std::string(what) + ": " + std::system_category().message(errno));
}

// A file without a name in `dir`: O_TMPFILE where the file system has it, else a named file
// removed at once.
int unnamed_file(const std::filesystem::path& dir) {
#ifdef O_TMPFILE
  // Any failure here, not just a missing O_TMPFILE, falls through to the named file.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = (dir / "spool-XXXXXX").string();
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(pattern.c_str());
  return named;
}

// One pwrite may store only part of the data, so the loop goes on from where it stopped. A result
// of 0 counts as failure; otherwise the loop could run forever.
bool write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t wrote = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

}  // namespace

// The file is opened last, so a failure to draw the key or the nonce prefix leaves no descriptor
// to close.
std::expected<SealedSpool, StoreError> SealedSpool::create(const BlobStore& store) {
  auto key = crypto::random_key();
  if (!key) return std::unexpected(StoreError::crypto(key.error()));
  std::vector<std::uint8_t> prefix(kNoncePrefixSize);
  if (auto filled = crypto::fill_random(prefix); !filled) return std::unexpected(StoreError::crypto(filled.error()));
  const int fd = unnamed_file(store.dir() / "tmp");
  if (fd < 0) return std::unexpected(file_error("cannot make a spool file"));
  return SealedSpool(fd, std::move(*key), std::move(prefix));
}

SealedSpool::SealedSpool(int fd, crypto::SymmetricKey key, std::vector<std::uint8_t> prefix)
    : fd_(fd), key_(std::move(key)), prefix_(std::move(prefix)) {
  // append never lets pending_ grow beyond one chunk, so this one reservation keeps the plaintext
  // from being moved to a new buffer.
  pending_.reserve(kChunkPlainSize);
}

// The source's descriptor becomes -1, so only one object closes the file, and append and read_at
// on the source fail.
SealedSpool::SealedSpool(SealedSpool&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      key_(std::move(other.key_)),
      prefix_(std::move(other.prefix_)),
      hasher_(other.hasher_),
      pending_(std::move(other.pending_)),
      size_(other.size_),
      sealed_chunks_(other.sealed_chunks_),
      finished_(other.finished_),
      cache_(std::move(other.cache_)),
      cached_index_(other.cached_index_),
      sealed_(std::move(other.sealed_)) {}

SealedSpool::~SealedSpool() {
  if (fd_ >= 0) ::close(fd_);
  std::fill(pending_.begin(), pending_.end(), 0);
  std::fill(cache_.begin(), cache_.end(), 0);
}

// The chunk's index goes into the sealing and also sets its place in the file. The index, the
// false flag and the associated data must match what load_chunk passes, or the chunk will not
// open. The counter moves on only after the whole chunk is written.
std::expected<void, StoreError> SealedSpool::seal_pending() {
  sealed_.resize(pending_.size() + kChunkTagSize);
  seal_chunk(key_, NoncePrefix(prefix_.data(), kNoncePrefixSize), static_cast<std::uint32_t>(sealed_chunks_), false,
             associated_data(), pending_, sealed_.data());
  if (!write_all(fd_, sealed_.data(), sealed_.size(), sealed_chunks_ * kChunkSealedSize)) {
    return std::unexpected(file_error("cannot write the spool"));
  }
  ++sealed_chunks_;
  std::fill(pending_.begin(), pending_.end(), 0);
  pending_.clear();
  return {};
}

std::expected<void, StoreError> SealedSpool::append(std::span<const std::uint8_t> bytes) {
  if (finished_ || fd_ < 0) return std::unexpected(StoreError::file("the spool is closed"));
  hasher_.update(bytes);
  size_ += bytes.size();
  while (!bytes.empty()) {
    // If 3 bytes are free in the chunk and 10 arrive, 3 are taken and the chunk is sealed, then
    // the other 7 start the next one.
    const std::size_t taken = std::min(bytes.size(), kChunkPlainSize - pending_.size());
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (pending_.size() == kChunkPlainSize) {
      if (auto sealed = seal_pending(); !sealed) return sealed;
    }
  }
  return {};
}

std::expected<void, StoreError> SealedSpool::finish() {
  if (finished_) return {};
  if (fd_ < 0) return std::unexpected(StoreError::file("the spool is closed"));
  // Input that ends exactly on a chunk boundary has nothing pending, and an empty spool ends up
  // with no chunks at all.
  if (!pending_.empty()) {
    if (auto sealed = seal_pending(); !sealed) return sealed;
  }
  finished_ = true;
  return {};
}

std::string SealedSpool::hash() const {
  const base::Blake3Digest digest = hasher_.finalize();
  return base::hex_encode(digest);
}

bool SealedSpool::load_chunk(std::uint64_t index) const {
  if (cached_index_ == index) return true;
  // The index is forgotten before the buffers are overwritten, so a failed read or decryption
  // cannot leave it naming a chunk the cache does not hold.
  cached_index_.reset();
  // With two full chunks and 10 more bytes, index 2 gives 10. The index must lie below the end of
  // the data, as read_at ensures, or the subtraction would wrap around.
  const std::uint64_t plain = std::min<std::uint64_t>(kChunkPlainSize, size_ - index * kChunkPlainSize);
  sealed_.resize(plain + kChunkTagSize);
  std::size_t got = 0;
  while (got < sealed_.size()) {
    const ssize_t n = ::pread(fd_, sealed_.data() + got, sealed_.size() - got,
                              static_cast<off_t>(index * kChunkSealedSize + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  cache_.resize(plain);
  if (!open_chunk(key_, NoncePrefix(prefix_.data(), kNoncePrefixSize), static_cast<std::uint32_t>(index), false,
                  associated_data(), sealed_, cache_.data())) {
    return false;
  }
  cached_index_ = index;
  return true;
}

// A read may cross chunks: 5 bytes starting 2 before a boundary take 2 from one chunk and 3 from
// the next. An offset at or past the end gives 0, not nullopt. On failure, `out` may already be
// partly filled.
std::optional<std::size_t> SealedSpool::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!finished_ || fd_ < 0) return std::nullopt;
  std::size_t copied = 0;
  while (copied < out.size() && offset < size_) {
    const std::uint64_t index = offset / kChunkPlainSize;
    if (!load_chunk(index)) return std::nullopt;
    const auto within = static_cast<std::size_t>(offset - index * kChunkPlainSize);
    const std::size_t n = std::min(out.size() - copied, cache_.size() - within);
    std::memcpy(out.data() + copied, cache_.data() + within, n);
    copied += n;
    offset += n;
  }
  return copied;
}

}  // namespace tallyhand::store
