// Opening a workspace folder into an `OpenWorkspace`, and writing the founding entries of a
// workspace's vault (`create_vault`).
//
// Both are plain blocking calls on the caller's thread; they keep no state between calls and
// take no lock of their own beyond the vault's (workspace/vault.hpp). Several `OpenWorkspace`
// records may exist on one folder at once (the shell's, the sync pass's, each mailbox
// worker's), each with its own database connection and blob store.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "crypto/hpke.hpp"
#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "workspace/error.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

// Workspace ids, device ids and incarnations: 16 raw bytes.
using Id16 = std::array<std::uint8_t, 16>;

// One open workspace. It owns all its parts: dropping it closes the database connection and
// wipes every key it holds (its own, the blob store's and those inside the two key pairs). The
// seeds the key pairs were made from are not kept.
struct OpenWorkspace {
  std::filesystem::path folder;     // the folder as given to load_workspace
  store::WorkspaceDb database;      // "workspace.db", open and migrated
  store::BlobStore blobs;           // the blob store on "blobs", under the epoch-1 key
  Id16 workspace_id{};              // "workspace/id", the same on every computer of the workspace
  Id16 device_id{};                 // "device/id", this computer's
  Id16 incarnation{};               // "device/incarnation", drawn when this computer's vault was founded
  crypto::SymmetricKey workspace_key;       // "workspace-key/1"; later epochs: load_keyring
  crypto::SigningKey signing_key;           // this device's Ed25519 key, from "device/signing-seed"
  crypto::EncryptionKeyPair encryption_key;  // this device's X25519 pair, from "device/encryption-seed"
  std::optional<std::vector<std::uint8_t>> recovery_wrap;  // "recovery/wrap" when the vault keeps it
};

// Opens the workspace in `folder`, in this order:
//  1. no "vault.bin" that stat can find: no_workspace; nothing else is read and no root key is
//     made in the keychain;
//  2. the vault is read with the keychain's root key: vault_failed with the VaultError
//     (keychain, key_missing, cannot_open, malformed, file);
//  3. "workspace-key/1" and 4. "database-key", each exactly 32 bytes: else entry_missing;
//  5. "workspace.db" is opened (never created) and migrated: store_failed (no_database, wrong_key,
//     newer_schema, database);
//  6. the blob store is opened on "blobs" and 7. its "tmp" folder emptied of files that no
//     handle is writing: store_failed (also when "blobs" or its "tmp" is a link or another
//     user's: never followed); then "scratch" is emptied unless a backup of any handle holds it
//     (a link there is left alone; failures are ignored);
//  8. make_private_dir tightens the folder (its failure is ignored);
//  9. "workspace/id", "device/id", "device/incarnation" (16 bytes) and the two device seeds
//     (32 bytes): the first absent or of another length gives entry_missing;
// 10. the device keys are made from the seeds.
// On every failure what was opened is closed again and every key and seed read is wiped; the
// in-memory vault is wiped in every case. The steps it calls may leave changes behind (a
// migrated schema, a created "blobs/tmp", removed leftovers, tightened modes).
std::expected<OpenWorkspace, WorkspaceError> load_workspace(const std::filesystem::path& folder,
                                                            const RootKeyStore& keychain);

// What signs this computer's ops: the signing key (made again from its seed) and the workspace,
// device and incarnation ids.
store::DeviceIdentity device_identity(const OpenWorkspace& open);

// A joining computer's own device material, drawn when it asked to join.
struct DeviceSeeds {
  crypto::SymmetricKey signing_seed;
  crypto::SymmetricKey encryption_seed;
  Id16 device_id{};
};

// Writes the seven founding entries of this computer into the folder's vault, creating the vault
// when the folder has none (and a root key in the keychain when it holds none yet), in one
// rewrite under the vault's lock: "database-key" (drawn), "workspace-key/1" (given),
// "device/signing-seed", "device/encryption-seed" (given or drawn), "workspace/id" (given),
// "device/id" (given or drawn) and "device/incarnation" (drawn). Without `seeds` the signing
// seed, the encryption seed and the device id are drawn, in that order, before the vault is
// read; the database key and the incarnation are drawn after. So every computer that founds,
// restores or joins has its own database key, device id, seeds and incarnation, while the
// workspace id and the epoch-1 key are the workspace's.
// crypto_failed (random_failed) when the random source fails, vault_failed when the vault cannot be
// read or rewritten; on failure the vault file is as it was (a root key stored on the way stays).
std::expected<void, WorkspaceError> create_vault(const std::filesystem::path& folder, const RootKeyStore& keychain,
                                                 const crypto::SymmetricKey& workspace_key, const Id16& workspace_id,
                                                 const std::optional<DeviceSeeds>& seeds);

}  // namespace tallyhand::workspace
