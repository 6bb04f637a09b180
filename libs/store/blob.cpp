#include "store/blob.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "crypto/bytes.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "store/chunk_stream.hpp"
#include "store/file_io.hpp"

namespace tallyhand::store {
namespace {

constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kTemporaryNameBytes = 16;

StoreError fs_error(const std::error_code& error) { return StoreError::file(error.message()); }
StoreError folder_error(const base::FolderError& error) { return StoreError::file(error.message()); }

bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  // Not following links: a link is not a blob file, wherever it points.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

int lock_exclusively(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// A temporary file in the "tmp" folder, open for writing and locked (flock) until it is closed,
// which tells clear_blob_tmp that it is still being written.
struct TemporaryFile {
  std::filesystem::path path;
  FileHandle file;
};

std::expected<std::filesystem::path, StoreError> draw_temporary_path(const std::filesystem::path& tmp_dir) {
  std::array<std::uint8_t, kTemporaryNameBytes> name{};
  if (auto drawn = crypto::fill_random(name); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  return tmp_dir / base::hex_encode(name);
}

// The usual way: an unnamed file in the tmp folder (O_TMPFILE), locked first and only then given
// its name, so that no clear_blob_tmp can ever find it unlocked. Nothing (no error) when the file
// system or the kernel cannot make unnamed files or /proc is not there to name them through.
std::expected<std::optional<TemporaryFile>, StoreError> create_locked_then_named(const std::filesystem::path& tmp_dir) {
  auto file = FileHandle::open(tmp_dir, O_TMPFILE | O_WRONLY, 0666);
  if (!file) {
    const int error = file.error();
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) return std::nullopt;
    return std::unexpected(file_error(error));
  }
  if (const int error = lock_exclusively(file->fd(), true); error != 0) return std::unexpected(file_error(error));
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd());
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto path = draw_temporary_path(tmp_dir);
    if (!path) return std::unexpected(path.error());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return TemporaryFile{std::move(*path), std::move(*file)};
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return std::nullopt;  // no /proc
    return std::unexpected(file_error(errno));
  }
  return std::unexpected(file_error(EEXIST));
}

// Where unnamed files cannot be made: created under its name, then locked. A clear_blob_tmp
// running between the two may remove the new (still empty) file; the lock is then taken on a
// file that has no name left, which shows as a link count of 0, and another name is drawn.
std::expected<TemporaryFile, StoreError> create_then_locked(const std::filesystem::path& tmp_dir) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto path = draw_temporary_path(tmp_dir);
    if (!path) return std::unexpected(path.error());
    auto file = FileHandle::open(*path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file) {
      if (file.error() == EEXIST) continue;
      return std::unexpected(file_error(file.error()));
    }
    if (const int error = lock_exclusively(file->fd(), true); error != 0) {
      file->close();
      ::unlink(path->c_str());
      return std::unexpected(file_error(error));
    }
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) {
      const int error = errno;
      file->close();
      ::unlink(path->c_str());
      return std::unexpected(file_error(error));
    }
    if (info.st_nlink > 0) return TemporaryFile{std::move(*path), std::move(*file)};
  }
  return std::unexpected(file_error(EAGAIN));
}

// A temporary file in the tmp folder, open for writing and locked until it is closed.
std::expected<TemporaryFile, StoreError> create_temporary_file(const std::filesystem::path& tmp_dir) {
  auto named = create_locked_then_named(tmp_dir);
  if (!named) return std::unexpected(named.error());
  if (*named) return std::move(**named);
  return create_then_locked(tmp_dir);
}

// Salt, nonce prefix and the sealed chunks, then flushed and synced.
std::expected<void, StoreError> write_blob_file(FileHandle& file, const crypto::SymmetricKey& file_key,
                                                std::span<const std::uint8_t, kSaltSize> salt, std::string_view id,
                                                std::span<const std::uint8_t> bytes) {
  BufferedWriter writer(file);
  if (const int error = writer.write(salt); error != 0) return std::unexpected(file_error(error));
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  if (auto drawn = crypto::fill_random(prefix); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  if (const int error = writer.write(prefix); error != 0) return std::unexpected(file_error(error));

  const auto associated_data = crypto::text_bytes(id);
  std::vector<std::uint8_t> sealed(kChunkSealedSize);
  std::size_t offset = 0;
  std::uint32_t index = 0;
  // An empty blob is still one (empty) chunk, so that its file carries a tag.
  do {
    const std::size_t length = std::min(kChunkPlainSize, bytes.size() - offset);
    const bool last = offset + length == bytes.size();
    seal_chunk(file_key, prefix, index, last, associated_data, bytes.subspan(offset, length), sealed.data());
    if (const int error = writer.write({sealed.data(), length + kChunkTagSize}); error != 0) {
      return std::unexpected(file_error(error));
    }
    offset += length;
    ++index;
  } while (offset < bytes.size());

  if (const int error = writer.flush(); error != 0) return std::unexpected(file_error(error));
  if (const int error = file.sync(); error != 0) return std::unexpected(file_error(error));
  return {};
}

// The content as `produce` gives it, sealed chunk by chunk as it comes: the plaintext of one
// chunk is gathered, sealed and written, then the next. The content must be exactly `size` bytes
// with the BLAKE3 hash `id`, else blob_corrupt.
std::expected<void, StoreError> write_produced_blob_file(FileHandle& file, const crypto::SymmetricKey& file_key,
                                                         std::span<const std::uint8_t, kSaltSize> salt,
                                                         std::string_view id, std::uint64_t size,
                                                         const BlobProducer& produce) {
  BufferedWriter writer(file);
  if (const int error = writer.write(salt); error != 0) return std::unexpected(file_error(error));
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  if (auto drawn = crypto::fill_random(prefix); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  if (const int error = writer.write(prefix); error != 0) return std::unexpected(file_error(error));

  const auto associated_data = crypto::text_bytes(id);
  std::vector<std::uint8_t> plain(kChunkPlainSize);
  std::vector<std::uint8_t> sealed(kChunkSealedSize);
  base::Blake3Hasher hasher;
  std::uint64_t given = 0;
  std::size_t filled = 0;
  std::uint32_t index = 0;
  std::optional<StoreError> failure;
  const auto seal = [&](bool last) {
    seal_chunk(file_key, prefix, index, last, associated_data, std::span(plain.data(), filled), sealed.data());
    if (const int error = writer.write({sealed.data(), filled + kChunkTagSize}); error != 0) {
      failure = file_error(error);
      return false;
    }
    filled = 0;
    ++index;
    return true;
  };
  const bool whole = produce([&](std::span<const std::uint8_t> piece) {
    hasher.update(piece);
    given += piece.size();
    if (given > size) {
      failure = StoreError::blob_corrupt();
      return false;
    }
    while (!piece.empty()) {
      // A full chunk is sealed once more bytes come, so that the last one is known as last.
      if (filled == kChunkPlainSize && !seal(false)) return false;
      const std::size_t take = std::min(kChunkPlainSize - filled, piece.size());
      std::memcpy(plain.data() + filled, piece.data(), take);
      filled += take;
      piece = piece.subspan(take);
    }
    return true;
  });
  if (failure) return std::unexpected(*failure);
  if (!whole || given != size || base::hex_encode(hasher.finalize()) != id) {
    return std::unexpected(StoreError::blob_corrupt());
  }
  if (!seal(true)) return std::unexpected(*failure);
  sodium_memzero(plain.data(), plain.size());

  if (const int error = writer.flush(); error != 0) return std::unexpected(file_error(error));
  if (const int error = file.sync(); error != 0) return std::unexpected(file_error(error));
  return {};
}

// Moves the finished temporary file onto the blob's path and makes the rename durable.
std::expected<void, StoreError> move_into_place(const std::filesystem::path& dir, const std::filesystem::path& from,
                                                const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const bool new_folder = !std::filesystem::exists(std::filesystem::symlink_status(folder));
  // A link in place of the subfolder would put the blob elsewhere: refused, never followed.
  if (auto made = base::ensure_own_folder(folder); !made) return std::unexpected(folder_error(made.error()));
  if (::rename(from.c_str(), target.c_str()) != 0) return std::unexpected(file_error(errno));
  if (const int synced = base::sync_folder(folder); synced != 0) return std::unexpected(file_error(synced));
  if (new_folder) {
    if (const int synced = base::sync_folder(dir); synced != 0) return std::unexpected(file_error(synced));
  }
  return {};
}

// Reads and authenticates the blob file at `path` as the blob `id`. `place(n)` gives the memory
// that the next n bytes of plaintext are opened into; they are hashed there. Returns the content
// size once the content hash matched the id.
template <typename Place>
std::expected<std::uint64_t, StoreError> open_blob_file(const crypto::SymmetricKey& store_key,
                                                        const std::filesystem::path& path, std::string_view id,
                                                        Place&& place) {
  if (!is_regular_file_at(path)) return std::unexpected(StoreError::blob_missing());
  auto file = FileHandle::open(path, O_RDONLY | O_NOFOLLOW);
  if (!file) return std::unexpected(file_error(file.error()));
  BufferedReader reader(*file);

  std::array<std::uint8_t, kSaltSize> salt{};
  if (auto got = reader.read_full(salt); !got || *got < salt.size()) {
    return std::unexpected(StoreError::blob_corrupt());
  }
  const crypto::SymmetricKey file_key = crypto::derive_key(store_key, "blob", salt);

  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  auto got = reader.read_full(prefix);
  if (!got) return std::unexpected(file_error(got.error()));
  if (*got < prefix.size()) return std::unexpected(StoreError::blob_corrupt());

  std::vector<std::uint8_t> current(kChunkSealedSize);
  std::vector<std::uint8_t> next(kChunkSealedSize);
  got = reader.read_full(current);
  if (!got) return std::unexpected(file_error(got.error()));
  std::size_t current_size = *got;

  const auto associated_data = crypto::text_bytes(id);
  base::Blake3Hasher hasher;
  std::uint64_t total = 0;
  for (std::uint32_t index = 0;; ++index) {
    if (current_size < kChunkTagSize) return std::unexpected(StoreError::blob_corrupt());
    // Only a full chunk can have another one after it; the last chunk is the one nothing follows.
    std::size_t next_size = 0;
    if (current_size == kChunkSealedSize) {
      got = reader.read_full(next);
      if (!got) return std::unexpected(file_error(got.error()));
      next_size = *got;
    }
    const bool last = next_size == 0;
    const std::size_t plain_size = current_size - kChunkTagSize;
    // No valid file holds more than a blob may; this also bounds the chunk counter.
    if (total + plain_size > kBlobSizeLimit) return std::unexpected(StoreError::blob_corrupt());
    std::uint8_t* out = place(plain_size);
    if (!open_chunk(file_key, prefix, index, last, associated_data, {current.data(), current_size}, out)) {
      return std::unexpected(StoreError::blob_corrupt());
    }
    hasher.update(std::span<const std::uint8_t>(out, plain_size));
    total += plain_size;
    if (last) break;
    std::swap(current, next);
    current_size = next_size;
  }
  if (base::hex_encode(hasher.finalize()) != id) return std::unexpected(StoreError::blob_corrupt());
  return total;
}

// Removes one entry of the tmp folder unless a writer holds its lock: true when it was removed,
// false when it was spared or is already gone.
std::expected<bool, StoreError> remove_unless_being_written(const std::filesystem::path& path) {
  // Non-blocking and not following links: whatever the entry is, opening it must not hang or lead
  // elsewhere. An entry that cannot be opened (a link, a socket) is removed as it is.
  auto file = FileHandle::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (file) {
    const int error = lock_exclusively(file->fd(), false);
    if (error == EWOULDBLOCK) return false;
    if (error != 0) return std::unexpected(file_error(error));
  } else if (file.error() == ENOENT) {
    return false;
  }
  // Removed while the lock is held, so a writer that locks this file afterwards sees it gone.
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(file_error(errno));
  }
  return true;
}

}  // namespace

std::expected<BlobStore, StoreError> open_blob_store(const std::filesystem::path& dir,
                                                     const crypto::SymmetricKey& store_key) {
  // The store and its tmp folder must be real folders of this user's: files are written into
  // tmp and emptied out of it, which through a link would happen in another folder.
  for (const std::filesystem::path& folder : {dir, dir / "tmp"}) {
    if (auto made = base::ensure_own_folder(folder); !made) return std::unexpected(folder_error(made.error()));
  }
  crypto::SymmetricKey key = crypto::SymmetricKey::copy_of(store_key.bytes());
  crypto::SymmetricKey name_key = crypto::derive_key(key, "blob-name", {});
  return BlobStore(dir, std::move(key), std::move(name_key));
}

std::expected<std::size_t, StoreError> clear_blob_tmp(const std::filesystem::path& dir) {
  // Listed first, removed afterwards, so that removals do not disturb the listing.
  std::vector<std::filesystem::path> entries;
  // Never through a link: what a link points to is not ours to empty.
  if (auto checked = base::check_own_folder(dir / "tmp"); !checked) {
    return std::unexpected(folder_error(checked.error()));
  }
  std::error_code error;
  std::filesystem::directory_iterator it(dir / "tmp", error);
  if (error) return std::unexpected(fs_error(error));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return std::unexpected(fs_error(error));

  std::size_t removed = 0;
  for (const auto& entry : entries) {
    auto done = remove_unless_being_written(entry);
    if (!done) return std::unexpected(done.error());
    if (*done) ++removed;
  }
  return removed;
}

std::string blob_file_name(const BlobStore& store, std::string_view id) {
  return base::hex_encode(base::blake3_keyed_hash(store.name_key_.bytes(), crypto::text_bytes(id)));
}

std::filesystem::path blob_path(const BlobStore& store, std::string_view id) {
  const std::string name = blob_file_name(store, id);
  return store.dir() / name.substr(0, 2) / name;
}

std::expected<std::string, StoreError> put_blob(const BlobStore& store, std::span<const std::uint8_t> bytes) {
  bool written = false;
  return put_blob(store, bytes, written);
}

std::expected<std::string, StoreError> put_blob(const BlobStore& store, std::span<const std::uint8_t> bytes,
                                                bool& wrote) {
  wrote = false;
  if (bytes.size() > kBlobSizeLimit) return std::unexpected(StoreError::blob_too_large());
  std::string id = base::blake3_hex(bytes);
  const std::filesystem::path target = blob_path(store, id);
  if (is_regular_file_at(target)) return id;

  std::array<std::uint8_t, kSaltSize> salt{};
  if (auto drawn = crypto::fill_random(salt); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  const crypto::SymmetricKey file_key = crypto::derive_key(store.key_, "blob", salt);

  auto temporary = create_temporary_file(store.dir() / "tmp");
  if (!temporary) return std::unexpected(temporary.error());
  auto written = write_blob_file(temporary->file, file_key, salt, id, bytes);
  // The lock is held through the rename, until the file has left the tmp folder.
  if (written) written = move_into_place(store.dir(), temporary->path, target);
  if (!written) {
    temporary->file.close();
    ::unlink(temporary->path.c_str());
    return std::unexpected(written.error());
  }
  wrote = true;
  return id;
}

std::expected<void, StoreError> put_produced_blob(const BlobStore& store, std::string_view id, std::uint64_t size,
                                                  const BlobProducer& produce) {
  if (size > kBlobSizeLimit) return std::unexpected(StoreError::blob_too_large());
  if (!parse_blob_id(id)) return std::unexpected(StoreError::blob_corrupt());
  const std::filesystem::path target = blob_path(store, id);
  if (is_regular_file_at(target)) return {};

  std::array<std::uint8_t, kSaltSize> salt{};
  if (auto drawn = crypto::fill_random(salt); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  const crypto::SymmetricKey file_key = crypto::derive_key(store.key_, "blob", salt);

  auto temporary = create_temporary_file(store.dir() / "tmp");
  if (!temporary) return std::unexpected(temporary.error());
  auto written = write_produced_blob_file(temporary->file, file_key, salt, id, size, produce);
  if (written) written = move_into_place(store.dir(), temporary->path, target);
  if (!written) {
    temporary->file.close();
    ::unlink(temporary->path.c_str());
    return std::unexpected(written.error());
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, StoreError> read_blob(const BlobStore& store, std::string_view id) {
  std::vector<std::uint8_t> content;
  const std::filesystem::path path = blob_path(store, id);
  std::error_code error;
  const auto file_size = std::filesystem::file_size(path, error);
  if (!error) content.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(file_size, kBlobSizeLimit)));
  auto opened = open_blob_file(store.key_, path, id, [&](std::size_t size) {
    const std::size_t at = content.size();
    content.resize(at + size);
    return content.data() + at;
  });
  if (!opened) return std::unexpected(opened.error());
  return content;
}

std::expected<std::uint64_t, StoreError> check_blob_file(const BlobStore& store, const std::filesystem::path& path,
                                                         std::string_view id) {
  std::vector<std::uint8_t> scratch(kChunkPlainSize);
  return open_blob_file(store.key_, path, id, [&](std::size_t) { return scratch.data(); });
}

struct IncomingBlob::Impl {
  const BlobStore* store = nullptr;
  std::string id;
  std::filesystem::path path;  // the temporary file, open and locked while it is written
  FileHandle file{-1};
  bool done = false;

  ~Impl() {
    if (done) return;
    file.close();
    ::unlink(path.c_str());
  }
};

IncomingBlob::IncomingBlob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IncomingBlob::IncomingBlob(IncomingBlob&&) noexcept = default;
IncomingBlob& IncomingBlob::operator=(IncomingBlob&&) noexcept = default;
IncomingBlob::~IncomingBlob() = default;

std::expected<IncomingBlob, StoreError> receive_blob_file(const BlobStore& store, std::string_view id) {
  if (!parse_blob_id(id)) return std::unexpected(StoreError::blob_corrupt());
  auto temporary = create_temporary_file(store.dir() / "tmp");
  if (!temporary) return std::unexpected(temporary.error());
  auto impl = std::make_unique<IncomingBlob::Impl>();
  impl->store = &store;
  impl->id = std::string(id);
  impl->path = std::move(temporary->path);
  impl->file = std::move(temporary->file);
  return IncomingBlob(std::move(impl));
}

std::expected<void, StoreError> IncomingBlob::write(std::span<const std::uint8_t> bytes) {
  const int fd = impl_->file.fd();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(file_error(n < 0 ? errno : ENOSPC));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::uint64_t, StoreError> IncomingBlob::keep() {
  Impl& impl = *impl_;
  if (impl.done) return std::unexpected(StoreError::blob_corrupt());
  if (const int error = impl.file.sync(); error != 0) return std::unexpected(file_error(error));
  auto size = check_blob_file(*impl.store, impl.path, impl.id);
  if (!size) return std::unexpected(size.error());
  // The lock is held through the rename, until the file has left the tmp folder.
  auto moved = move_into_place(impl.store->dir(), impl.path, blob_path(*impl.store, impl.id));
  if (!moved) return std::unexpected(moved.error());
  impl.done = true;
  impl.file.close();
  return *size;
}

std::expected<void, StoreError> register_blob(WorkspaceDb& db, std::string_view id, std::uint64_t size, bool pinned) {
  auto statement = db.cached(
      "INSERT INTO local_blob (id, size, state, pinned) VALUES (?1, ?2, 'present', ?3) "
      "ON CONFLICT (id) DO UPDATE SET state = 'present', pinned = max(pinned, excluded.pinned)");
  if (!statement) return std::unexpected(statement.error());
  constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  (*statement)->bind_text(1, id).bind_int(2, static_cast<std::int64_t>(std::min(size, kMaxSigned))).bind_int(3, pinned ? 1 : 0);
  return (*statement)->run();
}

std::expected<void, StoreError> unpin_blob_unless_named(WorkspaceDb& db, std::string_view id) {
  auto statement = db.cached(
      "UPDATE local_blob SET pinned = 0 WHERE id = ?1 AND NOT EXISTS ("
      "SELECT 1 FROM ws_cell c JOIN ws_row r ON r.tbl = c.tbl AND r.row_id = c.row_id"
      " WHERE r.deleted = 0 AND instr(c.value, ?1) > 0)");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, id);
  return (*statement)->run();
}

std::expected<void, StoreError> remove_unrecorded_blob(WorkspaceDb& db, const BlobStore& store, std::string_view id) {
  auto statement = db.cached("SELECT 1 FROM local_blob WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, id);
  auto recorded = (*statement)->step();
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return {};
  std::error_code error;
  std::filesystem::remove(blob_path(store, id), error);
  if (error) return std::unexpected(StoreError::file(error.message()));
  return {};
}

std::optional<std::string> parse_blob_id(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace tallyhand::store
