// Workspace backup files ("VMK1"): everything a computer needs to rebuild a workspace from the
// file and the recovery phrase — a copy of the database without its device-local rows
// (store/export.hpp) and every pinned blob file — packed as named entries into one stream that is
// encrypted in authenticated chunks under a key derived from the workspace key.
//
// File layout, numbers big-endian:
//   0   4   magic "VMK1"
//   4   1   format version 1
//   5   4   schema of the database copy inside
//   9   4   second number (writers put 1; readers return it and act on nothing)
//   13  8   created, seconds since 1970
//   21  16  workspace id
//   37  32  salt, random for the file
//   69  19  nonce prefix, random for the file
//   88  ..  the chunks of store/chunk_stream.hpp under the backup key, the 69 header bytes as
//           associated data
// The plaintext stream is a run of entries (2-byte name length, UTF-8 name, 8-byte content
// length, content), no count and no end marker: first "workspace.db", the database copy keyed
// with the backup key, then "blob/<id>" for each pinned present blob, its file as stored (still
// sealed under its own file key).
//
// Memory stays bounded whatever the size of the workspace: files are streamed through 8 KiB
// buffers and two chunk buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "crypto/key.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

inline constexpr std::size_t kBackupHeaderSize = 69;

// The header's fields after the magic and the format version.
struct BackupHeader {
  std::uint32_t schema = 0;
  std::uint32_t second_number = 1;
  std::uint64_t created = 0;
  std::array<std::uint8_t, 16> workspace_id{};
  std::array<std::uint8_t, 32> salt{};

  friend bool operator==(const BackupHeader&, const BackupHeader&) = default;
};

// The 69 header bytes, magic and format version 1 included.
std::array<std::uint8_t, kBackupHeaderSize> encode_backup_header(const BackupHeader& header);

// derive_key(workspace key, "backup", workspace id | salt). The workspace key is the one that
// keys the blob store and that the recovery wrap holds; a backup of another workspace, or a
// wrong key, fails at its first chunk.
crypto::SymmetricKey derive_backup_key(const BackupHeader& header, const crypto::SymmetricKey& workspace_key);

// Where write_backup stages its work. The database copy and the container are scratch files the
// caller removes afterwards, whatever the outcome; the partial file becomes the final one.
struct BackupPaths {
  std::filesystem::path database_copy;
  std::filesystem::path container;
  std::filesystem::path partial;
  std::filesystem::path final_file;
};

// A step run once the partial file is written and verified, just before it is renamed to the
// final path (the backup command copies the recovery wrap beside it there, so that a final
// backup never stands without its wrap). Its failure fails the backup.
using BeforePlacing = std::function<std::expected<void, StoreError>()>;

// Writes a backup of the open workspace: the database copy (export_database, prefix "ws_", keyed
// with the backup key), the plaintext entry stream in the container, then the encrypted partial
// file, synced and checked whole with read_backup_header before it is renamed to the final path.
// The final file is never touched by a failure; the partial file is removed on failure.
// Errors: what export_database gives; blob_corrupt for a pinned id that is not a blob id;
// blob_missing for a pinned blob without its file; bad_backup "an entry name is too long" or "a
// file changed while it was being backed up"; Crypto when the random source fails; File.
std::expected<void, StoreError> write_backup(WorkspaceDb& db, const BlobStore& blobs,
                                             const crypto::SymmetricKey& workspace_key,
                                             const crypto::SymmetricKey& backup_key, const BackupHeader& header,
                                             const BackupPaths& paths, const BeforePlacing& before_placing = {});

// Checks the whole file (header, every chunk, the entry framing) and returns its entry count.
// bad_backup "the file is too short", "not a Veldmark backup", "written by a newer Veldmark" or
// "the file ends in the middle of an entry"; Crypto "the data is too short or malformed" for a
// missing nonce prefix or a chunk shorter than its tag, "the data could not be opened" for a chunk
// that does not open (another workspace, a wrong key, any changed, removed or added byte); File.
std::expected<std::uint64_t, StoreError> read_backup_header(const std::filesystem::path& path,
                                                            const crypto::SymmetricKey& workspace_key);

// Restores a backup into a new database at `target_database` under `new_database_key` and into
// the blob store `blobs` of the target workspace, staging its files in `scratch`, and returns the
// header. Each blob is checked as a blob file of its id before it takes its place in the store,
// and is registered as present and pinned. Errors: already_exists when anything is at the target
// path (nothing is touched); those of read_backup_header; bad_backup "an entry has an unknown
// name" or "the backup holds no database"; newer_schema for a copy newer than this program;
// blob_missing, blob_corrupt; database; file; crypto. Nothing is left behind on failure: the
// staged files, the target database and the blob files this call placed are removed.
std::expected<BackupHeader, StoreError> restore_backup(const std::filesystem::path& backup,
                                                       const crypto::SymmetricKey& workspace_key,
                                                       const std::filesystem::path& target_database,
                                                       DatabaseKey new_database_key, const BlobStore& blobs,
                                                       const std::filesystem::path& scratch);

}  // namespace tallyhand::store
