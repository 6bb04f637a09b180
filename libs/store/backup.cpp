/*
 * Writes the workspace database and its pinned blobs into one encrypted file, verifies such a
 * file, and restores from it. Writing passes through a database copy, a container of named
 * entries, and a sealed partial file that gets its final name only after it has been read back in
 * full. Reading goes the other way: read_backup_stream opens the chunks in order and feeds their
 * plaintext to an EntryParser, which cuts it into entries for a handler that skips them or writes
 * them to staging files. A restore builds the target from those staging files, and RestoreState
 * records what has to be undone if a step fails.
 */
#include "store/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "store/chunk_stream.hpp"
#include "store/export.hpp"
#include "store/file_io.hpp"
#include "store/schema.hpp"

namespace tallyhand::store {
namespace {

// The four bytes at offset 0; the version byte follows at offset 4.
constexpr std::string_view kMagic = "VMK1";
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::string_view kDatabaseEntry = "workspace.db";
constexpr std::string_view kBlobEntryPrefix = "blob/";
// The largest length that the two-byte name length field can hold.
constexpr std::size_t kMaxEntryName = 65'535;

StoreError crypto_error(crypto::CryptoError::Kind kind) { return StoreError::crypto(crypto::CryptoError(kind)); }

// Writes the lowest `bytes` bytes, most significant first: 258 in two bytes becomes 1, 2. Higher
// bytes are dropped without notice, so the caller has to make sure that the value fits.
void put_be(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The reverse of put_be: 1, 2 gives (1 << 8) | 2 = 258. The result has room for at most eight
// bytes.
std::uint64_t get_be(const std::uint8_t* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

// The offsets mirror encode_backup_header, and the two must change together. Nothing but the magic
// and the version is checked here; read_backup_stream hands the header on to its caller only after
// all the chunks have opened.
std::expected<BackupHeader, StoreError> decode_header(std::span<const std::uint8_t, kBackupHeaderSize> bytes) {
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return std::unexpected(StoreError::bad_backup("not a Veldmark backup"));
  }
  if (bytes[4] != kFormatVersion) return std::unexpected(StoreError::bad_backup("written by a newer Veldmark"));
  BackupHeader header;
  header.schema = static_cast<std::uint32_t>(get_be(bytes.data() + 5, 4));
  header.second_number = static_cast<std::uint32_t>(get_be(bytes.data() + 9, 4));
  header.created = get_be(bytes.data() + 13, 8);
  std::memcpy(header.workspace_id.data(), bytes.data() + 21, header.workspace_id.size());
  std::memcpy(header.salt.data(), bytes.data() + 37, header.salt.size());
  return header;
}

// ---- the entry stream ----

// Splits the decrypted stream into entries as it arrives, in pieces of any size. The handler
// gets start(name, content length), content(piece) for each piece of the content, and end().
class EntryParser {
 public:
  // Runs until the piece is used up and keeps its place in the members, so a piece may end
  // anywhere, even inside a number. For an entry named "a" with 3 content bytes, the stream is two
  // length bytes 0, 1, the name, eight length bytes ending in 3, and the content. An error from
  // the handler stops the parse at once.
  template <typename Handler>
  std::expected<void, StoreError> feed(std::span<const std::uint8_t> bytes, Handler& handler) {
    while (!bytes.empty()) {
      switch (state_) {
        case State::name_length:
          // This break leaves the switch, not the loop. The loop then ends by itself, because an
          // incomplete field has used up the whole piece.
          if (!collect(bytes, 2)) break;
          name_.clear();
          name_length_ = static_cast<std::size_t>(get_be(field_, 2));
          // An empty name has no bytes to wait for. Whether such a name is acceptable is left to
          // the handler.
          state_ = name_length_ == 0 ? State::content_length : State::name;
          break;
        case State::name: {
          // Takes no more than the name still lacks, so the bytes after it stay in the piece for
          // the next state.
          const std::size_t take = std::min(bytes.size(), name_length_ - name_.size());
          name_.append(reinterpret_cast<const char*>(bytes.data()), take);
          bytes = bytes.subspan(take);
          if (name_.size() == name_length_) state_ = State::content_length;
          break;
        }
        case State::content_length:
          if (!collect(bytes, 8)) break;
          remaining_ = get_be(field_, 8);
          // An entry counts as soon as its content length is known, before its content has
          // arrived.
          ++count_;
          if (auto started = handler.start(name_, remaining_); !started) return started;
          // An empty entry has to be ended here. No content byte will follow it, and if it is the
          // last entry the loop stops before another state could call end().
          if (remaining_ == 0) {
            if (auto ended = handler.end(); !ended) return ended;
            state_ = State::name_length;
          } else {
            state_ = State::content;
          }
          break;
        case State::content: {
          // The minimum is taken in 64 bits because the announced length may be larger than a
          // size_t can hold; the result fits, being no larger than the piece.
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), remaining_));
          if (auto written = handler.content(bytes.first(take)); !written) return written;
          bytes = bytes.subspan(take);
          remaining_ -= take;
          if (remaining_ == 0) {
            if (auto ended = handler.end(); !ended) return ended;
            state_ = State::name_length;
          }
          break;
        }
      }
    }
    return {};
  }

  // Also true before anything was fed, so an empty stream passes as complete with a count of 0.
  // The collected_ test catches a stream that stops after the first byte of a name length.
  bool between_entries() const noexcept { return state_ == State::name_length && collected_ == 0; }
  std::uint64_t count() const noexcept { return count_; }

 private:
  // In the order of the stream; after the content the parser returns to name_length for the next
  // entry.
  enum class State { name_length, name, content_length, content };

  // Gathers a fixed-size number field across pieces; true once it is complete.
  bool collect(std::span<const std::uint8_t>& bytes, std::size_t size) {
    // `bytes` is the caller's span, taken by reference, so what is gathered here is also consumed
    // there. If a piece ends after 3 bytes of an 8-byte field, the next call takes the other 5.
    const std::size_t take = std::min(bytes.size(), size - collected_);
    std::memcpy(field_ + collected_, bytes.data(), take);
    collected_ += take;
    bytes = bytes.subspan(take);
    if (collected_ < size) return false;
    // Reset for the next field; between_entries() relies on it being 0 whenever no number is half
    // read.
    collected_ = 0;
    return true;
  }

  State state_ = State::name_length;
  // Sized for the content length, the wider of the two number fields.
  std::uint8_t field_[8] = {};
  std::size_t collected_ = 0;
  std::size_t name_length_ = 0;
  std::string name_;
  // Content bytes of the current entry that are still to come.
  std::uint64_t remaining_ = 0;
  std::uint64_t count_ = 0;
};

// Counts entries and skips their content.
struct SkippingHandler {
  std::expected<void, StoreError> start(std::string_view, std::uint64_t) { return {}; }
  std::expected<void, StoreError> content(std::span<const std::uint8_t>) { return {}; }
  std::expected<void, StoreError> end() { return {}; }
};

// ---- reading the encrypted file ----

// Reads the header and opens every chunk in order, handing each piece of plaintext to
// `sink(piece)`. Returns the header once the last chunk has opened.
template <typename Sink>
std::expected<BackupHeader, StoreError> read_backup_stream(const std::filesystem::path& path,
                                                           const crypto::SymmetricKey& workspace_key, Sink&& sink) {
  auto file = FileHandle::open(path, O_RDONLY);
  if (!file) return std::unexpected(file_error(file.error()));
  BufferedReader reader(*file);

  std::array<std::uint8_t, kBackupHeaderSize> header_bytes{};
  auto got = reader.read_full(header_bytes);
  if (!got) return std::unexpected(file_error(got.error()));
  // A file that ends inside the header is reported as a bad backup; one that ends later is
  // reported as malformed encrypted data.
  if (*got < header_bytes.size()) return std::unexpected(StoreError::bad_backup("the file is too short"));
  auto header = decode_header(header_bytes);
  if (!header) return std::unexpected(header.error());
  // The key depends on the workspace id and salt in the header, so nothing can be opened before
  // the header is decoded.
  const crypto::SymmetricKey key = derive_backup_key(*header, workspace_key);

  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  got = reader.read_full(prefix);
  if (!got) return std::unexpected(file_error(got.error()));
  if (*got < prefix.size()) return std::unexpected(crypto_error(crypto::CryptoError::Kind::malformed_data));

  // Two buffers, because a chunk can be opened only once it is known whether another follows it.
  std::vector<std::uint8_t> current(kChunkSealedSize);
  std::vector<std::uint8_t> next(kChunkSealedSize);
  std::vector<std::uint8_t> plain(kChunkPlainSize);
  got = reader.read_full(current);
  if (!got) return std::unexpected(file_error(got.error()));
  std::size_t current_size = *got;
  // Reads one chunk ahead. With three chunks in the file, 0 and 1 are opened with last = false,
  // and 2 with last = true after a read that returns nothing.
  for (std::uint32_t index = 0;; ++index) {
    // A chunk shorter than its tag would make the subtraction below wrap around. This also refuses
    // a file that ends right after the nonce prefix.
    if (current_size < kChunkTagSize) return std::unexpected(crypto_error(crypto::CryptoError::Kind::malformed_data));
    got = reader.read_full(next);
    if (!got) return std::unexpected(file_error(got.error()));
    const std::size_t next_size = *got;
    const bool last = next_size == 0;
    // More chunks than the counter can number cannot come from a writer.
    if (!last && index == UINT32_MAX) return std::unexpected(crypto_error(crypto::CryptoError::Kind::malformed_data));
    const std::size_t plain_size = current_size - kChunkTagSize;
    // The index, the last flag and the header bytes must be the same as those write_encrypted gave
    // to seal_chunk for this chunk.
    if (!open_chunk(key, prefix, index, last, header_bytes, {current.data(), current_size}, plain.data())) {
      return std::unexpected(crypto_error(crypto::CryptoError::Kind::open_failed));
    }
    // The sink receives a chunk's plaintext before the later chunks have been opened, so what it
    // builds must stay provisional until this function returns the header.
    if (auto taken = sink(std::span<const std::uint8_t>(plain.data(), plain_size)); !taken) {
      return std::unexpected(taken.error());
    }
    if (last) break;
    // Swaps the buffers instead of copying a chunk; the old one is overwritten by the next read.
    std::swap(current, next);
    current_size = next_size;
  }
  return *header;
}

// ---- writing ----

// One entry: name, the file's size read before copying, and the file copied in 8 KiB reads.
std::expected<void, StoreError> write_entry(BufferedWriter& out, std::string_view name,
                                            const std::filesystem::path& path) {
  // A longer name would lose its high bytes in the two-byte length field.
  if (name.size() > kMaxEntryName) return std::unexpected(StoreError::bad_backup("an entry name is too long"));
  auto file = FileHandle::open(path, O_RDONLY);
  if (!file) return std::unexpected(file_error(file.error()));
  // The length goes into the stream ahead of the content, so it has to be known before the first
  // byte is copied.
  auto size = file->size();
  if (!size) return std::unexpected(file_error(size.error()));

  std::uint8_t length[8];
  put_be(length, name.size(), 2);
  if (const int error = out.write({length, 2}); error != 0) return std::unexpected(file_error(error));
  if (const int error = out.write({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}); error != 0) {
    return std::unexpected(file_error(error));
  }
  put_be(length, *size, 8);
  if (const int error = out.write({length, 8}); error != 0) return std::unexpected(file_error(error));

  std::uint8_t buffer[kFileBufferSize];
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(file->fd(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal has failed only for the moment and is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(file_error(errno));
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    // A file that grew is not copied on: its entry would no longer match its length.
    if (copied > *size) break;
    if (const int error = out.write({buffer, static_cast<std::size_t>(got)}); error != 0) {
      return std::unexpected(file_error(error));
    }
  }
  // Catches a file that shrank as well as one that grew. If the size was 10,000 and the file now
  // has 10,500 bytes, the reads give 8,192 and 2,308; the total passes 10,000, the loop stops and
  // the backup fails.
  if (copied != *size) return std::unexpected(StoreError::bad_backup("a file changed while it was being backed up"));
  return {};
}

// Collects all the ids before any blob file is opened. Blobs that are not pinned, or not present
// here, stay out of the backup.
std::expected<std::vector<std::string>, StoreError> pinned_blob_ids(WorkspaceDb& db) {
  auto query = db.prepare("SELECT id FROM local_blob WHERE pinned = 1 AND state = 'present' ORDER BY id");
  if (!query) return std::unexpected(query.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.emplace_back(query->column_text(0));
  }
  return ids;
}

// The plaintext entry stream: the database copy, then every pinned blob file.
std::expected<void, StoreError> write_container(WorkspaceDb& db, const BlobStore& blobs,
                                                const BackupPaths& paths) {
  auto ids = pinned_blob_ids(db);
  if (!ids) return std::unexpected(ids.error());
  // O_EXCL makes this fail if something exists at the path already, so the caller must name a
  // place that is free.
  auto container = FileHandle::open(paths.container, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!container) return std::unexpected(file_error(container.error()));
  BufferedWriter out(*container);
  if (auto written = write_entry(out, kDatabaseEntry, paths.database_copy); !written) return written;
  for (const auto& id : *ids) {
    // The id comes from a database row and is about to become part of a path, so its form is
    // checked first.
    if (!parse_blob_id(id)) return std::unexpected(StoreError::blob_corrupt());
    const std::filesystem::path path = blob_path(blobs, id);
    std::error_code error;
    // symlink_status looks at the entry itself, so a symbolic link is reported as missing even
    // when it points to a regular file. A failed lookup ends the same way, since its status is not
    // that of a regular file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
      return std::unexpected(StoreError::blob_missing());
    }
    // The name is the prefix followed by the id, the form that RestoreHandler::blob_entry_id takes
    // apart again.
    if (auto written = write_entry(out, std::string(kBlobEntryPrefix) + id, path); !written) return written;
  }
  // The writer still holds the last bytes, so it is flushed before the file is closed. No sync is
  // needed: write_encrypted reads the container back in the same run.
  if (const int error = out.flush(); error != 0) return std::unexpected(file_error(error));
  if (const int error = container->close(); error != 0) return std::unexpected(file_error(error));
  return {};
}

// Header, nonce prefix and the container sealed chunk by chunk, reading one piece ahead so that
// the last piece is known when it is sealed; then synced.
std::expected<void, StoreError> write_encrypted(const crypto::SymmetricKey& backup_key, const BackupHeader& header,
                                                const BackupPaths& paths) {
  auto container = FileHandle::open(paths.container, O_RDONLY);
  if (!container) return std::unexpected(file_error(container.error()));
  BufferedReader in(*container);
  // A new file of our own, never an existing one or a link planted at the name: a partial file
  // that a killed run left behind is removed first (a link there is removed, not followed).
  if (::unlink(paths.partial.c_str()) != 0 && errno != ENOENT) return std::unexpected(file_error(errno));
  auto partial = FileHandle::open(paths.partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!partial) return std::unexpected(file_error(partial.error()));
  BufferedWriter out(*partial);

  // The same bytes are written in the clear and given to seal_chunk with every chunk.
  const auto header_bytes = encode_backup_header(header);
  if (const int error = out.write(header_bytes); error != 0) return std::unexpected(file_error(error));
  // Drawn anew for each file and stored after the header, because the reader needs it for all the
  // chunks. Within the file the index tells the chunks apart.
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  if (auto drawn = crypto::fill_random(prefix); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  if (const int error = out.write(prefix); error != 0) return std::unexpected(file_error(error));

  std::vector<std::uint8_t> current(kChunkPlainSize);
  std::vector<std::uint8_t> next(kChunkPlainSize);
  std::vector<std::uint8_t> sealed(kChunkSealedSize);
  auto got = in.read_full(current);
  if (!got) return std::unexpected(file_error(got.error()));
  std::size_t current_size = *got;
  for (std::uint32_t index = 0;; ++index) {
    // A short piece means that the container has ended, so no further read is made. If the
    // container fills exactly two pieces, the read after the second returns 0 and that full piece
    // is sealed as the last; no empty chunk follows.
    got = current_size == kChunkPlainSize ? in.read_full(next) : std::expected<std::size_t, int>(0);
    if (!got) return std::unexpected(file_error(got.error()));
    const std::size_t next_size = *got;
    const bool last = next_size == 0;
    seal_chunk(backup_key, prefix, index, last, header_bytes, {current.data(), current_size}, sealed.data());
    // A sealed chunk is longer than its plaintext by the tag; the last one may be shorter than
    // kChunkSealedSize.
    if (const int error = out.write({sealed.data(), current_size + kChunkTagSize}); error != 0) {
      return std::unexpected(file_error(error));
    }
    if (last) break;
    std::swap(current, next);
    current_size = next_size;
  }
  // The order matters: sync can only persist what the flush has handed to the system, and all of
  // it must be on disk before write_backup_files renames the file.
  if (const int error = out.flush(); error != 0) return std::unexpected(file_error(error));
  if (const int error = partial->sync(); error != 0) return std::unexpected(file_error(error));
  if (const int error = partial->close(); error != 0) return std::unexpected(file_error(error));
  return {};
}

// Runs the steps of a backup in order and stops at the first that fails. `backup_key` must be what
// derive_backup_key gives for `header` and `workspace_key`: the read-back below derives the key
// that way, and so does a restore.
std::expected<void, StoreError> write_backup_files(WorkspaceDb& db, const BlobStore& blobs,
                                                   const crypto::SymmetricKey& workspace_key,
                                                   const crypto::SymmetricKey& backup_key,
                                                   const BackupHeader& header, const BackupPaths& paths,
                                                   const BeforePlacing& before_placing) {
  // The copy is keyed with backup_key, which restore_into derives again from the header to open
  // it.
  if (auto copied = export_database(db, paths.database_copy, backup_key.bytes(), "ws_"); !copied) return copied;
  if (auto packed = write_container(db, blobs, paths); !packed) return packed;
  if (auto sealed = write_encrypted(backup_key, header, paths); !sealed) return sealed;
  // Opens every chunk of the finished file and walks all its entries, starting from the workspace
  // key as a restore does. The entry count is not needed here.
  if (auto checked = read_backup_header(paths.partial, workspace_key); !checked) {
    return std::unexpected(checked.error());
  }
  // The callback is optional and is the last chance to stop: if it fails, whatever is at the final
  // path has not been touched.
  if (before_placing) {
    if (auto ready = before_placing(); !ready) return ready;
  }
  // The rename replaces an earlier backup in one step. Both paths must be on the same file system,
  // or it fails.
  if (::rename(paths.partial.c_str(), paths.final_file.c_str()) != 0) return std::unexpected(file_error(errno));
  // A bare file name has no parent path, so the current folder is synced instead.
  const auto folder = paths.final_file.has_parent_path() ? paths.final_file.parent_path() : ".";
  // The rename changes the folder, so the folder must be synced as well for the new name to
  // survive a power loss.
  if (const int error = base::sync_folder(folder); error != 0) return std::unexpected(file_error(error));
  return {};
}

// ---- restoring ----

bool exists_at(const std::filesystem::path& path) {
  std::error_code error;
  // Looks at the entry itself, so a link whose target is gone still counts as something that
  // exists.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Removes a database file with the journal files SQLite may have left beside it.
void remove_database_files(const std::filesystem::path& path) {
  std::error_code ignored;
  // The journals go together with the database because SQLite could take a leftover one for that
  // of a new database with the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    // A file that is not there is no error, and other failures are ignored because this is
    // cleanup.
    std::filesystem::remove(std::filesystem::path(path.native() + suffix), ignored);
  }
}

// Writes each entry of the stream to its staging file as it is decrypted.
class RestoreHandler {
 public:
  RestoreHandler(std::filesystem::path database, std::filesystem::path blob_folder)
      : database_(std::move(database)), blob_folder_(std::move(blob_folder)) {}

  // Chooses the staging file by the entry's name and opens it. The announced length is not used,
  // since EntryParser already cuts the content to it.
  std::expected<void, StoreError> start(std::string_view name, std::uint64_t) {
    std::filesystem::path target;
    if (name == kDatabaseEntry) {
      target = database_;
      has_database_ = true;
      // The staged database is copied into the target and then deleted, so it need not reach the
      // disk.
      syncing_ = false;
    } else if (auto id = blob_entry_id(name)) {
      // The file name is the id that parse_blob_id returned, not the text of the entry.
      target = blob_folder_ / *id;
      blob_ids_.push_back(std::move(*id));
      // These files become blob files of the store as they are: on disk before they move there.
      syncing_ = true;
    } else {
      return std::unexpected(StoreError::bad_backup("an entry has an unknown name"));
    }
    auto file = FileHandle::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!file) return std::unexpected(file_error(file.error()));
    // The file has to be in its final place before the writer is built on it.
    file_.emplace(std::move(*file));
    writer_.emplace(*file_);
    return {};
  }

  // Relies on a start() that succeeded: without it there is no writer. EntryParser keeps that
  // order by stopping at the first error.
  std::expected<void, StoreError> content(std::span<const std::uint8_t> piece) {
    if (const int error = writer_->write(piece); error != 0) return std::unexpected(file_error(error));
    return {};
  }

  // Closes the file whatever happened before and reports the first error of flush, sync and close.
  // A failed flush skips the sync, which would have nothing complete to persist.
  std::expected<void, StoreError> end() {
    int error = writer_->flush();
    if (error == 0 && syncing_) error = file_->sync();
    const int closed = file_->close();
    if (error == 0) error = closed;
    // The writer goes before the file it was built on.
    writer_.reset();
    file_.reset();
    if (error != 0) return std::unexpected(file_error(error));
    return {};
  }

  bool has_database() const noexcept { return has_database_; }
  const std::vector<std::string>& blob_ids() const noexcept { return blob_ids_; }

 private:
  // Gives nullopt both for a name without the blob prefix and for one whose rest is no blob id;
  // start() refuses either.
  static std::optional<std::string> blob_entry_id(std::string_view name) {
    if (!name.starts_with(kBlobEntryPrefix)) return std::nullopt;
    return parse_blob_id(name.substr(kBlobEntryPrefix.size()));
  }

  std::filesystem::path database_;
  std::filesystem::path blob_folder_;
  bool has_database_ = false;
  bool syncing_ = false;
  // In the order of the stream. place_blobs later looks for the staged files under these ids.
  std::vector<std::string> blob_ids_;
  // Declared before writer_, so that it is destroyed after it when a restore stops in the middle
  // of an entry.
  std::optional<FileHandle> file_;
  std::optional<BufferedWriter> writer_;
};

// Owned by restore_backup and filled in by restore_into, so that the cleanup knows how far the
// restore came, whichever step failed.
struct RestoreState {
  std::filesystem::path staged_database;
  std::filesystem::path staged_blobs;
  bool created_target = false;
  std::vector<std::filesystem::path> placed_blobs;  // blob files this restore put where none was
};

// Checks each staged blob as a blob file of its id, moves it into the store and registers it as
// present and pinned, all registrations in one transaction.
std::expected<void, StoreError> place_blobs(WorkspaceDb& db, const BlobStore& blobs,
                                            const std::vector<std::string>& ids, RestoreState& state) {
  if (auto begun = db.execute("BEGIN IMMEDIATE;"); !begun) return begun;
  // A lambda called on the spot, so that all its early returns meet at the one rollback below.
  auto placed = [&]() -> std::expected<void, StoreError> {
    for (const auto& id : ids) {
      const std::filesystem::path staged = state.staged_blobs / id;
      // The check comes before the move, so a bad file does not get into the store. It also yields
      // the size to register.
      auto size = check_blob_file(blobs, staged, id);
      if (!size) return std::unexpected(size.error());
      const std::filesystem::path target = blob_path(blobs, id);
      // Has to be asked before the rename; afterwards there is a file at the target in any case.
      const bool existed = exists_at(target);
      if (auto made = base::ensure_own_folder(target.parent_path()); !made) {
        return std::unexpected(StoreError::file(made.error().message()));
      }
      if (::rename(staged.c_str(), target.c_str()) != 0) return std::unexpected(file_error(errno));
      // Only files that are new to the store are noted, so undoing the restore does not delete a
      // blob that was there before.
      if (!existed) state.placed_blobs.push_back(target);
      // Makes the move last on disk before the transaction that registers the blob is committed.
      if (const int synced = base::sync_folder(target.parent_path()); synced != 0) {
        return std::unexpected(file_error(synced));
      }
      if (auto registered = register_blob(db, id, *size, true); !registered) return registered;
    }
    return {};
  }();
  // The rollback takes back the registrations only. Files already moved stay listed in `state`,
  // and restore_backup removes them.
  if (!placed) {
    (void)db.execute("ROLLBACK;");
    return placed;
  }
  return db.execute("COMMIT;");
}

std::expected<BackupHeader, StoreError> restore_into(const std::filesystem::path& backup,
                                                     const crypto::SymmetricKey& workspace_key,
                                                     const std::filesystem::path& target_database,
                                                     DatabaseKey new_database_key, const BlobStore& blobs,
                                                     RestoreState& state) {
  // The folder must exist before the first blob entry arrives, since the handler opens its files
  // in it.
  if (auto made = base::ensure_own_folder(state.staged_blobs); !made) {
    return std::unexpected(StoreError::file(made.error().message()));
  }

  RestoreHandler handler(state.staged_database, state.staged_blobs);
  EntryParser parser;
  auto header = read_backup_stream(backup, workspace_key,
                                   [&](std::span<const std::uint8_t> piece) { return parser.feed(piece, handler); });
  if (!header) return std::unexpected(header.error());
  // All chunks can open correctly and still leave an entry unfinished, so this is checked apart
  // from the decryption.
  if (!parser.between_entries()) {
    return std::unexpected(StoreError::bad_backup("the file ends in the middle of an entry"));
  }
  // Checked before the staged database is opened: a schema newer than this program's cannot be
  // migrated back.
  if (header->schema > kSchemaVersion) {
    return std::unexpected(StoreError::newer_schema(header->schema, kSchemaVersion));
  }
  if (!handler.has_database()) return std::unexpected(StoreError::bad_backup("the backup holds no database"));

  {
    // read_backup_stream keeps its key to itself, so it is derived once more for the staged
    // database, which was exported under it.
    const crypto::SymmetricKey backup_key = derive_backup_key(*header, workspace_key);
    // An older copy is migrated here, on the staged file.
    auto staged = open_workspace_db(state.staged_database, backup_key.bytes());
    if (!staged) return std::unexpected(staged.error());
    // Set before the export starts, because one that fails halfway may leave a file behind that
    // has to be removed.
    state.created_target = true;
    // Exports instead of moving the file, which gives the target the new key.
    auto copied = export_database(*staged, target_database, new_database_key, "");
    if (!copied) {
      // Something appeared at the target meanwhile: it is not ours to remove.
      if (copied.error().kind() == StoreError::Kind::already_exists) state.created_target = false;
      return std::unexpected(copied.error());
    }
  }
  auto target = open_workspace_db(target_database, new_database_key);
  if (!target) return std::unexpected(target.error());
  // The blobs come last, because they are registered in the target database, which must exist and
  // be open by then.
  if (auto placed = place_blobs(*target, blobs, handler.blob_ids(), state); !placed) {
    return std::unexpected(placed.error());
  }
  return *header;
}

}  // namespace

// Fixed layout with big-endian numbers: magic at 0, version at 4, schema at 5, second_number at 9,
// created at 13, workspace id at 21 and salt at 37. Schema 7 is stored as 0, 0, 0, 7. Moving a
// field means changing decode_header too and makes existing files unreadable.
std::array<std::uint8_t, kBackupHeaderSize> encode_backup_header(const BackupHeader& header) {
  std::array<std::uint8_t, kBackupHeaderSize> bytes{};
  std::memcpy(bytes.data(), kMagic.data(), kMagic.size());
  bytes[4] = kFormatVersion;
  put_be(bytes.data() + 5, header.schema, 4);
  put_be(bytes.data() + 9, header.second_number, 4);
  put_be(bytes.data() + 13, header.created, 8);
  std::memcpy(bytes.data() + 21, header.workspace_id.data(), header.workspace_id.size());
  std::memcpy(bytes.data() + 37, header.salt.data(), header.salt.size());
  return bytes;
}

// The salt of the derivation is the workspace id followed by the header's salt, so two backups of
// one workspace with different header salts get different keys. The label keeps the result apart
// from other keys derived from the workspace key.
crypto::SymmetricKey derive_backup_key(const BackupHeader& header, const crypto::SymmetricKey& workspace_key) {
  std::array<std::uint8_t, 48> salt{};
  std::memcpy(salt.data(), header.workspace_id.data(), header.workspace_id.size());
  std::memcpy(salt.data() + header.workspace_id.size(), header.salt.data(), header.salt.size());
  return crypto::derive_key(workspace_key, "backup", salt);
}

std::expected<void, StoreError> write_backup(WorkspaceDb& db, const BlobStore& blobs,
                                             const crypto::SymmetricKey& workspace_key,
                                             const crypto::SymmetricKey& backup_key, const BackupHeader& header,
                                             const BackupPaths& paths, const BeforePlacing& before_placing) {
  // On success the partial file has been renamed, so there is something to remove only after a
  // failure. The database copy and the container are not removed here in either case.
  auto written = write_backup_files(db, blobs, workspace_key, backup_key, header, paths, before_placing);
  if (!written) {
    // A failed removal is ignored, so that the caller sees the error that stopped the backup.
    std::error_code ignored;
    std::filesystem::remove(paths.partial, ignored);
  }
  return written;
}

// Decrypts the whole file in spite of its name, and returns the number of entries rather than the
// header. A backup of the database and three blobs gives 4.
std::expected<std::uint64_t, StoreError> read_backup_header(const std::filesystem::path& path,
                                                            const crypto::SymmetricKey& workspace_key) {
  EntryParser parser;
  SkippingHandler handler;
  auto header =
      read_backup_stream(path, workspace_key, [&](std::span<const std::uint8_t> piece) { return parser.feed(piece, handler); });
  if (!header) return std::unexpected(header.error());
  if (!parser.between_entries()) {
    return std::unexpected(StoreError::bad_backup("the file ends in the middle of an entry"));
  }
  return parser.count();
}

// Restores to a path where nothing exists yet. The staging files are removed on success and on
// failure; the target database and newly placed blobs are removed only on failure.
std::expected<BackupHeader, StoreError> restore_backup(const std::filesystem::path& backup,
                                                       const crypto::SymmetricKey& workspace_key,
                                                       const std::filesystem::path& target_database,
                                                       DatabaseKey new_database_key, const BlobStore& blobs,
                                                       const std::filesystem::path& scratch) {
  // Refused before anything is created, so there is nothing to clean up. If something appears at
  // the path later, the export in restore_into reports it.
  if (exists_at(target_database)) return std::unexpected(StoreError::already_exists());
  if (auto made = base::ensure_own_folder(scratch); !made) return std::unexpected(StoreError::file(made.error().message()));
  std::error_code error;
  // Eight random bytes give a stem of 16 hex digits, so restores that share a scratch folder do
  // not get in each other's way.
  std::array<std::uint8_t, 8> name{};
  if (auto drawn = crypto::fill_random(name); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
  const std::string stem = base::hex_encode(name);

  RestoreState state{scratch / (stem + ".restored.db"), scratch / (stem + ".blobs"), false, {}};
  auto restored = restore_into(backup, workspace_key, target_database, new_database_key, blobs, state);

  // Placed blobs have already been renamed out of the staging folder, so removing it does not
  // affect them.
  remove_database_files(state.staged_database);
  std::filesystem::remove_all(state.staged_blobs, error);
  if (!restored) {
    // Not set when the export found something already at the target, so a file that this restore
    // did not create is left alone.
    if (state.created_target) remove_database_files(target_database);
    for (const auto& placed : state.placed_blobs) std::filesystem::remove(placed, error);
  }
  return restored;
}

}  // namespace tallyhand::store
