// The encrypted content-addressed blob store: every file of a workspace that is not a row
// (imported reports, statement documents, raw mail and attachments, canonical document texts).
//
// A blob is named by its id, the BLAKE3 hash of its content as 64 lower-case hex digits. It is
// stored encrypted in one file, "<dir>/<first two digits of the name>/<name>", whose name is the
// keyed BLAKE3 hash of the id text under the store's name key, so file names do not reveal
// content hashes. File layout:
//   offset 0:  32-byte salt, random for the file; the file key is derive_key(store key, "blob", salt)
//   offset 32: 19-byte nonce prefix, random for the file
//   offset 51: the chunks of store/chunk_stream.hpp, under the file key with the id text as
//              associated data (an empty blob is one chunk of 16 bytes, its tag)
// so a file copied to another id's path does not open. Reading checks every tag and the content
// hash against the id.
//
// Writing and recording are separate calls: put_blob writes the file, register_blob records it
// in local_blob. A blob file is written once, under a temporary name in "<dir>/tmp", and renamed
// into place; it never changes afterwards. put_blob and read_blob take no lock of the database
// and may run on any thread, each with its own or a shared (const) BlobStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/key.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// The most plaintext a blob may hold: 200 MiB.
inline constexpr std::uint64_t kBlobSizeLimit = 209'715'200;
// Salt and nonce prefix before the first chunk.
inline constexpr std::size_t kBlobHeaderSize = 51;

// Hands a blob's content over in pieces, each to `sink`, in order; stops early when `sink`
// answers false. Answers whether every piece was handed over.
using BlobSink = std::function<bool(std::span<const std::uint8_t>)>;
using BlobProducer = std::function<bool(const BlobSink& sink)>;

// The open store: its folder, the store key (the same on every computer of the workspace, so a
// file made on one opens on another) and the name key derived from it.
class IncomingBlob;

class BlobStore {
 public:
  BlobStore(BlobStore&&) noexcept = default;
  BlobStore& operator=(BlobStore&&) noexcept = default;

  // The blobs folder.
  const std::filesystem::path& dir() const noexcept { return dir_; }

 private:
  BlobStore(std::filesystem::path dir, crypto::SymmetricKey key, crypto::SymmetricKey name_key)
      : dir_(std::move(dir)), key_(std::move(key)), name_key_(std::move(name_key)) {}

  friend std::expected<BlobStore, StoreError> open_blob_store(const std::filesystem::path& dir,
                                                              const crypto::SymmetricKey& store_key);
  friend std::string blob_file_name(const BlobStore& store, std::string_view id);
  friend std::expected<std::string, StoreError> put_blob(const BlobStore& store, std::span<const std::uint8_t> bytes,
                                                          bool& written);
  friend std::expected<void, StoreError> put_produced_blob(const BlobStore& store, std::string_view id,
                                                           std::uint64_t size, const BlobProducer& produce);
  friend std::expected<std::vector<std::uint8_t>, StoreError> read_blob(const BlobStore& store, std::string_view id);
  friend std::expected<std::uint64_t, StoreError> check_blob_file(const BlobStore& store,
                                                                  const std::filesystem::path& path,
                                                                  std::string_view id);
  friend class IncomingBlob;

  std::filesystem::path dir_;
  crypto::SymmetricKey key_;
  crypto::SymmetricKey name_key_;
};

// Opens the store on `dir`: creates "<dir>/tmp" with any missing parents (File error when that
// fails, or when `dir` or its tmp is not a real folder of this user's, a symbolic link
// included: links are refused, never followed) and derives the name key (derive_key with the label "blob-name" and an empty salt).
// The store keeps its own copy of the key.
std::expected<BlobStore, StoreError> open_blob_store(const std::filesystem::path& dir,
                                                     const crypto::SymmetricKey& store_key);

// Removes what crashed writers left in "<dir>/tmp" and returns how many files it removed. A file
// that a put_blob is still writing (through any handle, in this process or another) is held
// under an advisory lock and spared, so the call is safe while other stores on the same folder
// write. The first failure to list the folder or remove an entry is a File error, and so is a tmp
// that is not a real folder of this user's (a link is never followed: nothing it points to is
// removed).
std::expected<std::size_t, StoreError> clear_blob_tmp(const std::filesystem::path& dir);

// Stores the bytes and returns their id. blob_too_large above kBlobSizeLimit, before anything is
// written. When the blob's file exists already, nothing is written (its content is not compared).
// Otherwise the file is written to "<dir>/tmp", synced, renamed into place and its folder synced;
// on failure (File, or Crypto when the random source fails) no file is left under the blob's
// name and the temporary file is removed. Memory: the bytes plus two 64 KiB chunk buffers.
std::expected<std::string, StoreError> put_blob(const BlobStore& store, std::span<const std::uint8_t> bytes);
// The same, `written` set to whether this call wrote the file (false when it was there already).
std::expected<std::string, StoreError> put_blob(const BlobStore& store, std::span<const std::uint8_t> bytes,
                                                bool& written);

// Stores the content that `produce` hands over as the blob `id` without holding it whole: for
// content made on the fly (a report's lines, written as they are sealed), whose id and size the
// caller has taken in a first pass. Each piece is sealed as the chunks fill. blob_too_large
// above kBlobSizeLimit and blob_corrupt for an id that is not 64 lower-case hex digits, both
// before anything is written. When the blob's file exists already, nothing is written and
// `produce` is not called. Content that is not exactly `size` bytes with the BLAKE3 hash `id`
// (a producer that gave other bytes than the first pass), or a producer that stops, is
// blob_corrupt, and no file is left, as for a failed write (File, Crypto). Memory: a chunk of
// plaintext and one sealed chunk.
std::expected<void, StoreError> put_produced_blob(const BlobStore& store, std::string_view id, std::uint64_t size,
                                                  const BlobProducer& produce);

// The blob's content. blob_missing when no regular file is at its path; blob_corrupt for a short
// file, a chunk that does not open (any changed, removed or added byte, a file of another id) or
// content whose hash is not the id; File for a read error. No plaintext is returned on failure,
// not even a part.
std::expected<std::vector<std::uint8_t>, StoreError> read_blob(const BlobStore& store, std::string_view id);

// Checks the blob file at `path` as the blob `id` exactly as read_blob does, without keeping the
// content (memory: two chunk buffers), and returns the content's size.
std::expected<std::uint64_t, StoreError> check_blob_file(const BlobStore& store, const std::filesystem::path& path,
                                                         std::string_view id);

// A blob's file as another computer of the workspace wrote it (the same store key), being received
// from the relay: its bytes go, as they come, into a temporary file of the tmp folder (locked
// as every file being written there is), and that file takes the blob's place only once it
// checks as read_blob checks a blob. A file that is not kept is removed when the value goes, so
// a wrong file is never stored. Memory: two chunk buffers at the check.
class IncomingBlob {
 public:
  IncomingBlob(IncomingBlob&&) noexcept;
  IncomingBlob& operator=(IncomingBlob&&) noexcept;
  ~IncomingBlob();

  // Appends bytes to the file; File on a write error.
  std::expected<void, StoreError> write(std::span<const std::uint8_t> bytes);
  // Syncs the file, checks it as the blob (blob_corrupt for a short file, any changed byte, a
  // file of another id or of another store key, content whose hash is not the id) and moves it
  // onto the blob's path: the content's size. Call at most once; on failure nothing is stored.
  std::expected<std::uint64_t, StoreError> keep();

 private:
  struct Impl;
  explicit IncomingBlob(std::unique_ptr<Impl> impl);
  friend std::expected<IncomingBlob, StoreError> receive_blob_file(const BlobStore& store, std::string_view id);
  std::unique_ptr<Impl> impl_;
};

// Starts receiving the file of the blob `id`: blob_corrupt for an id that is not 64 lower-case
// hex digits, File (or Crypto for the temporary name) when the temporary file cannot be made.
// The store must outlive the value.
std::expected<IncomingBlob, StoreError> receive_blob_file(const BlobStore& store, std::string_view id);

// The file name of a blob: the keyed BLAKE3 hash of the id text under the name key, in hex.
std::string blob_file_name(const BlobStore& store, std::string_view id);
// The blob's file path: dir / the name's first two characters / name.
std::filesystem::path blob_path(const BlobStore& store, std::string_view id);

// Records the blob in local_blob as "present": a new row gets the size and pinned flag; an
// existing row keeps its size and upload state, and its pinned flag only rises. Runs inside the
// caller's transaction when it holds one.
std::expected<void, StoreError> register_blob(WorkspaceDb& db, std::string_view id, std::uint64_t size, bool pinned);

// Lowers the blob's pinned flag, so that backups no longer carry it, unless a live (not
// deleted) row still names it: its id appears in one of the row's column groups. For a writer
// that has just retired the rows naming the blob; a blob that is not recorded is left as it is.
// Reads every live cell (a scan of the rows), so it is meant for the rare retirement, not a
// hot path. Runs inside the caller's transaction when it holds one.
std::expected<void, StoreError> unpin_blob_unless_named(WorkspaceDb& db, std::string_view id);

// Removes the blob's file when local_blob does not record the blob: for a writer whose blobs
// were written before what would name them was refused (a report whose import failed after
// its lines were stored). A recorded blob, and a file that is not there, are left as they are;
// a failure to remove the file is a File error. Reads one row.
std::expected<void, StoreError> remove_unrecorded_blob(WorkspaceDb& db, const BlobStore& store, std::string_view id);

// The id when the text is exactly 64 characters from "0"-"9" and "a"-"f" (no capitals), else
// nothing. For ids that arrive from outside the store.
std::optional<std::string> parse_blob_id(std::string_view text);

}  // namespace tallyhand::store
