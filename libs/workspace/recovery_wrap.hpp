// The recovery wrap "recovery.wrap": the workspace key of epoch 1 sealed to the recovery phrase,
// so that the 24 words alone unlock a backup of the workspace.
//
// Layout, 96 bytes:
//   offset 0   16 bytes  workspace id (the raw bytes of the vault entry "workspace/id")
//   offset 16  32 bytes  HPKE encapsulated key (the sender's ephemeral X25519 public key)
//   offset 48  32 bytes  the epoch-1 workspace key, sealed
//   offset 80  16 bytes  the AEAD tag
// Bytes 16 to 95 are the crypto::hpke_seal box of the key to the phrase's recovery encryption
// public key, with no associated data and the info "veldmark/v1/recovery-wrap/" followed by the
// 16 raw id bytes (42 bytes). The id enters the info, so a wrap whose first 16 bytes were changed
// no longer opens. The wrap is made once, when the workspace is founded, and never rewritten; the
// backup writer copies it beside the backup files, which is where a restore looks for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "crypto/key.hpp"
#include "crypto/recovery.hpp"
#include "workspace/error.hpp"
#include "workspace/open.hpp"

namespace tallyhand::workspace {

inline constexpr std::size_t kRecoveryWrapSize = 96;
inline constexpr std::string_view kRecoveryWrapInfoPrefix = "veldmark/v1/recovery-wrap/";

// The HPKE info of a workspace's wrap: the 26-byte prefix, then the 16 raw id bytes.
std::vector<std::uint8_t> recovery_wrap_info(const Id16& workspace_id);

// The 96 bytes of the wrap of `workspace_key` to the phrase. crypto_failed when sealing fails
// (no random bytes).
std::expected<std::vector<std::uint8_t>, WorkspaceError> make_recovery_wrap(const crypto::RecoveryPhrase& phrase,
                                                                            const crypto::SymmetricKey& workspace_key,
                                                                            const Id16& workspace_id);

// Makes the wrap and writes it to the folder's "recovery.wrap" (write_file: created or replaced,
// mode 0600). crypto_failed as above; file_failed when it cannot be written.
std::expected<void, WorkspaceError> write_recovery_wrap(const std::filesystem::path& folder,
                                                        const crypto::RecoveryPhrase& phrase,
                                                        const crypto::SymmetricKey& workspace_key,
                                                        const Id16& workspace_id);

// The "recovery.wrap" in the folder that holds `backup_file` (the current folder for a bare name).
std::filesystem::path recovery_wrap_beside(const std::filesystem::path& backup_file);

// What a wrap gives back: the epoch-1 workspace key and the workspace id.
struct UnwrappedWorkspaceKey {
  crypto::SymmetricKey workspace_key;
  Id16 workspace_id{};
  std::vector<std::uint8_t> wrap;  // the bytes of the wrap that opened
};

// Unwraps the workspace key from the "recovery.wrap" in the folder that holds `backup_file`
// with the typed recovery phrase, then checks the whole backup file with it
// (store::read_backup_header). wrong_words when the phrase is not valid, the wrap is 16 bytes or
// shorter, it does not open or holds anything but 32 bytes, or the backup does not check out
// under the key (another workspace's backup, a damaged or foreign file). file_failed only when
// the wrap cannot be read (for example there is none). Reads only; the recovery secret key and
// every key that is not returned are wiped.
std::expected<UnwrappedWorkspaceKey, WorkspaceError> open_recovery_wrap(const std::filesystem::path& backup_file,
                                                                        std::string_view phrase);

// open_recovery_wrap with the key wiped at once: only success or the same error. For refusing
// a wrong phrase before any folder is touched.
std::expected<void, WorkspaceError> check_recovery_words(const std::filesystem::path& backup_file,
                                                         std::string_view phrase);

}  // namespace tallyhand::workspace
