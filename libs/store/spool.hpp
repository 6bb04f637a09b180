// A sealed spool: bytes that arrive in order and must be read again at any offset without being
// held in memory, such as a whole mail message as it is downloaded (read once to classify it,
// again to store its blobs). It lives in a file without a name in the blob store's "tmp" folder
// (gone with its handle, so nothing is left behind by a crash), cut into the chunks of
// store/chunk_stream.hpp and sealed under a key drawn for the spool and held only in memory:
// what is spooled is never on disk in the clear, and a chunk changed on disk does not open.
//
// Memory: two chunks (one being filled, one read back). One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "crypto/key.hpp"
#include "store/blob.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

class SealedSpool {
 public:
  // A new empty spool in the store's "tmp" folder. File or Crypto on failure.
  static std::expected<SealedSpool, StoreError> create(const BlobStore& store);

  SealedSpool(SealedSpool&& other) noexcept;
  SealedSpool& operator=(SealedSpool&&) = delete;
  SealedSpool(const SealedSpool&) = delete;
  SealedSpool& operator=(const SealedSpool&) = delete;
  ~SealedSpool();

  // Adds the bytes at the end; File when the file cannot be written. Not after finish.
  std::expected<void, StoreError> append(std::span<const std::uint8_t> bytes);
  // Seals the last chunk; afterwards the spool is read only.
  std::expected<void, StoreError> finish();

  std::uint64_t size() const noexcept { return size_; }
  // The BLAKE3 hash of everything appended, as 64 lower-case hex digits.
  std::string hash() const;

  // Up to out.size() bytes from `offset` (fewer only at the end, none past it); nothing before
  // finish, when the file cannot be read or a chunk does not open.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  SealedSpool(int fd, crypto::SymmetricKey key, std::vector<std::uint8_t> prefix);
  std::expected<void, StoreError> seal_pending();
  bool load_chunk(std::uint64_t index) const;

  int fd_ = -1;
  crypto::SymmetricKey key_;
  std::vector<std::uint8_t> prefix_;
  base::Blake3Hasher hasher_;
  std::vector<std::uint8_t> pending_;  // plaintext of the chunk being filled
  std::uint64_t size_ = 0;
  std::uint64_t sealed_chunks_ = 0;
  bool finished_ = false;
  mutable std::vector<std::uint8_t> cache_;  // the plaintext of one chunk read back
  mutable std::optional<std::uint64_t> cached_index_;
  mutable std::vector<std::uint8_t> sealed_;
};

}  // namespace tallyhand::store
