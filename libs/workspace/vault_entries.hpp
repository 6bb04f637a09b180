// The entries of a workspace's vault and the small operations through which the rest of the
// program reaches them: named secrets, the keyring of workspace keys by epoch, the recovery
// public key, and fixed-length readers for an opened vault.
//
// Each folder operation reads the folder's "vault.bin" afresh with the given root-key store
// (the keychain entry) and, to change something, rewrites it whole, holding the vault's lock
// from the read to the rename: concurrent writers in the process never lose each other's
// entries. Values handed out are owned copies; the vault read for them is wiped before the
// operation returns. Failures are `vault_failed` (the vault could not be read or rewritten) and
// `entry_missing`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "base/secret.hpp"
#include "crypto/key.hpp"
#include "workspace/error.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

// Entry names (values: workspace/id, device/id and device/incarnation 16 bytes; the others 32).
inline constexpr std::string_view kWorkspaceIdEntry = "workspace/id";
inline constexpr std::string_view kDeviceIdEntry = "device/id";
inline constexpr std::string_view kDeviceIncarnationEntry = "device/incarnation";
inline constexpr std::string_view kDeviceSigningSeedEntry = "device/signing-seed";
inline constexpr std::string_view kDeviceEncryptionSeedEntry = "device/encryption-seed";
inline constexpr std::string_view kDatabaseKeyEntry = "database-key";
inline constexpr std::string_view kRecoverySignPublicEntry = "recovery/sign-public";
// The 96 bytes of the recovery wrap as this computer made it at founding, or as the words opened
// it at a restore: what a backup checks the folder's "recovery.wrap" against before copying it.
// Absent on a computer that joined, and in vaults written before the entry was kept.
inline constexpr std::string_view kRecoveryWrapEntry = "recovery/wrap";
// The 32-byte link hash of the membership chain's first link, kept when this computer founded
// the chain or joined it: every later reading of the chain must start with that link.
inline constexpr std::string_view kChainGenesisEntry = "membership/genesis";
// How far this computer has verified the chain: its length (8 bytes, big-endian) followed by the
// 32-byte hash of its last link. Every later reading must hold those links as they were.
inline constexpr std::string_view kChainSeenEntry = "membership/seen";
// Followed by the epoch in decimal: "workspace-key/1" is the founding key.
inline constexpr std::string_view kWorkspaceKeyPrefix = "workspace-key/";
// Followed by the secret's name: "ai/anthropic", "mailbox/<id>", "smtp/<id>".
inline constexpr std::string_view kSecretPrefix = "secret/";

// The workspace keys of every epoch, in ascending epoch order; the keys wipe themselves.
using Keyring = std::map<std::uint32_t, crypto::SymmetricKey>;

// The folder's "vault.bin".
std::filesystem::path vault_path(const std::filesystem::path& folder);

// The value stored under "secret/" + name (the name as it is: no escaping, no case folding),
// or nothing when there is none; an entry with an empty value is present and empty.
std::expected<std::optional<base::Secret>, WorkspaceError> vault_get_secret(const std::filesystem::path& folder,
                                                                            const RootKeyStore& keychain,
                                                                            std::string_view name);

// Stores the value under "secret/" + name, replacing an earlier one.
std::expected<void, WorkspaceError> vault_put_secret(const std::filesystem::path& folder,
                                                     const RootKeyStore& keychain, std::string_view name,
                                                     std::span<const std::uint8_t> value);

// As vault_put_secret with a value; without one, removes the entry (removing an absent entry is
// no error, and the vault is rewritten all the same).
std::expected<void, WorkspaceError> vault_set_secret(const std::filesystem::path& folder,
                                                     const RootKeyStore& keychain, std::string_view name,
                                                     std::optional<std::span<const std::uint8_t>> value);

// The 32-byte "recovery/sign-public"; entry_missing when absent or of another length.
std::expected<std::array<std::uint8_t, 32>, WorkspaceError> read_recovery_public_key(
    const std::filesystem::path& folder, const RootKeyStore& keychain);

// The kept genesis link hash; nothing when none is kept (a chain never founded or joined here);
// entry_missing when the entry has another length than 32.
std::expected<std::optional<std::array<std::uint8_t, 32>>, WorkspaceError> read_chain_genesis(
    const std::filesystem::path& folder, const RootKeyStore& keychain);

// Keeps the genesis link hash, replacing an earlier one.
std::expected<void, WorkspaceError> store_chain_genesis(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain,
                                                        const std::array<std::uint8_t, 32>& genesis);

// What this computer keeps of the workspace's membership chain, read in one go.
struct KeptChain {
  std::optional<std::array<std::uint8_t, 32>> genesis;   // none before the chain was founded or joined here
  std::optional<std::array<std::uint8_t, 32>> recovery;  // "recovery/sign-public"
  std::uint64_t length = 0;                             // 0: no position kept yet
  std::array<std::uint8_t, 32> head{};
};

// The three entries; entry_missing when one has another length than its own.
std::expected<KeptChain, WorkspaceError> read_kept_chain(const std::filesystem::path& folder,
                                                         const RootKeyStore& keychain);

// Keeps the genesis and the position (length, head) of a chain just verified, in one rewrite,
// unless the vault already keeps that genesis with a position at least as long: a reading that
// finishes after a longer one never sets the position back. A vault that keeps another genesis
// is left as it is.
std::expected<void, WorkspaceError> keep_chain_position(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain,
                                                        const std::array<std::uint8_t, 32>& genesis,
                                                        std::uint64_t length,
                                                        const std::array<std::uint8_t, 32>& head);

// Every "workspace-key/<epoch>" entry, by epoch (not by name: epoch 10 sorts after 2).
// entry_missing when there is none, when a suffix is not a decimal number within 32 bits (empty
// included), or when a value is not 32 bytes.
std::expected<Keyring, WorkspaceError> load_keyring(const std::filesystem::path& folder,
                                                    const RootKeyStore& keychain);

// Writes every key of the keyring as "workspace-key/<epoch>" (decimal, no leading zeros) in one
// rewrite, replacing entries of the same epochs and keeping those of other epochs.
std::expected<void, WorkspaceError> store_workspace_key(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain, const Keyring& keyring);

// An entry of an opened vault that must be exactly 16 (ids) or 32 bytes (keys and seeds, which
// come back in a wiping buffer); entry_missing when absent or of any other length.
std::expected<std::array<std::uint8_t, 16>, WorkspaceError> read_entry_16(const Vault& vault, std::string_view name);
std::expected<crypto::SymmetricKey, WorkspaceError> read_entry_32(const Vault& vault, std::string_view name);

}  // namespace tallyhand::workspace
