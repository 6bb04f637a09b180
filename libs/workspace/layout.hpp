// The workspace folder as a whole: the names of what it holds, the permissions it is kept at,
// and the two plain file calls through which the founding and the restore write into it.
//
//   "vault.bin"      the sealed vault of named entries (workspace/vault.hpp)
//   "workspace.db"   the encrypted workspace database, keyed with the vault entry "database-key"
//   "blobs"          the encrypted blob store; its "tmp" holds blob files still being written
//   "scratch"        scratch space of a backup restore
//   "recovery.wrap"  the epoch-1 workspace key sealed to the recovery phrase (recovery_wrap.hpp);
//                    absent on a computer that joined an existing workspace
//   "linked"         an empty marker: the workspace is shared with other computers
//
// The root key that seals "vault.bin" is not in the folder: it is the keychain item, the same
// for every workspace folder of the user, so a vault written into a sibling folder (as a restore
// does) can later be moved over the live one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/files.hpp"

namespace tallyhand::workspace {

inline constexpr std::string_view kDatabaseFileName = "workspace.db";
inline constexpr std::string_view kBlobsFolderName = "blobs";
inline constexpr std::string_view kScratchFolderName = "scratch";
inline constexpr std::string_view kRecoveryWrapFileName = "recovery.wrap";
inline constexpr std::string_view kLinkedMarkerName = "linked";

// The paths of those entries inside `folder`.
std::filesystem::path database_path(const std::filesystem::path& folder);
std::filesystem::path blobs_path(const std::filesystem::path& folder);
std::filesystem::path scratch_path(const std::filesystem::path& folder);
std::filesystem::path recovery_wrap_path(const std::filesystem::path& folder);

// Whether something (of any kind, a dangling link included) is at `path`, as lstat sees it.
bool entry_exists(const std::filesystem::path& path);

// Creates `folder` with its missing parents (0777 before the umask; an existing folder is fine),
// sets it to 0700, then lists it once, not recursively: each regular file directly inside gets
// 0600, each folder 0700, and anything else (symbolic links, sockets, fifos) is left alone.
// Entries are never followed: their type comes from the listing or from lstat, and the mode is
// changed without following a link, so a link placed in the folder never widens or narrows
// the permissions of what it points to. A link at `folder` itself is followed, as creating the
// folder would. Entries further down keep their modes. Stops at the first failure: an `open`
// error for creating, opening or listing, a `write` error for changing a mode.
std::expected<void, base::FileError> make_private_dir(const std::filesystem::path& folder);

// Creates or replaces the file at `path` with `bytes`, mode 0600, crash-safe: the old content or
// the new one, never a mix (base::write_file_atomically).
std::expected<void, base::FileError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Copies the file at `from` to `to` as write_file does (mode 0600). Reads the whole file into
// memory: meant for small files such as the recovery wrap. Call it qualified
// (`workspace::copy_file`): std::filesystem::copy_file is found for path arguments too.
std::expected<void, base::FileError> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tallyhand::workspace
