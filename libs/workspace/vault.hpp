// The vault file "vault.bin": every secret or private value of a workspace as a named entry,
// sealed under a key derived from the workspace's root key, which lives in the keychain and
// never in a file of the workspace.
//
// File layout (n + 72 bytes for a vault text of n bytes):
//   offset 0       32 bytes  salt, drawn afresh on every write
//   offset 32      24 bytes  nonce of the sealed box
//   offset 56       n bytes  the vault text (workspace/vault_text.hpp), encrypted
//   offset 56 + n  16 bytes  authentication tag
// Everything from offset 32 on is one `crypto::seal` box with associated data "veldmark-vault-1".
// The box's key is derive_key(root key, label "vault", the salt). There is no magic number or
// version: the associated data is the only mark of the format.
//
// Use: `read_vault`, look up entries, `write_vault` on the same record to change them, release
// the record. A record lives for one operation and is never shared between threads; nothing is
// cached, so each read sees the file as it is now. Every key and value in memory is wiped when
// released.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/key.hpp"
#include "workspace/vault_error.hpp"
#include "workspace/vault_text.hpp"

namespace tallyhand::workspace {

// The file name of the vault inside a workspace folder.
inline constexpr std::string_view kVaultFileName = "vault.bin";
// The associated data of the vault's sealed box.
inline constexpr std::string_view kVaultAssociatedData = "veldmark-vault-1";

// Where the root key of a vault is kept (the keychain item, workspace/keychain_entry.hpp).
class RootKeyStore {
 public:
  virtual ~RootKeyStore() = default;
  // The stored 32-byte root key, or nothing when the store holds none.
  virtual std::expected<std::optional<crypto::SymmetricKey>, VaultError> get() const = 0;
  // Stores the key, creating or replacing it.
  virtual std::expected<void, VaultError> set(const crypto::SymmetricKey& key) const = 0;
  // Removes the key; a store that holds none counts as done.
  virtual std::expected<void, VaultError> remove() const = 0;
};

// One change for `write_vault`: set the entry to a value, or remove it (no value).
struct VaultChange {
  std::string name;
  std::optional<base::Secret> value;

  static VaultChange set(std::string name, std::span<const std::uint8_t> value);
  static VaultChange set(std::string name, base::Secret value);
  static VaultChange remove(std::string name);
};

// One open vault in memory: the path it was read from, its root key and its entries.
class Vault {
 public:
  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  const crypto::SymmetricKey& root_key() const noexcept { return root_key_; }

  // The value of one entry, or nothing. Valid until the record is released or rewritten.
  std::optional<std::span<const std::uint8_t>> find(std::string_view name) const;
  // All entries in ascending byte order of their names.
  const VaultEntries& entries() const noexcept { return entries_; }

 private:
  Vault(std::filesystem::path path, crypto::SymmetricKey root_key, VaultEntries entries);

  friend std::expected<Vault, VaultError> read_vault(const std::filesystem::path&, const RootKeyStore&);
  friend std::expected<void, VaultError> write_vault(Vault&, std::span<const VaultChange>);

  std::filesystem::path path_;
  crypto::SymmetricKey root_key_;
  VaultEntries entries_;
};

// Opens the vault file at `path` with the root key of `store`, which is asked every time.
// - No file at `path` (only "no such file" counts as absent): a record without entries, under
//   the stored key, or under a new random key that is stored first when the store holds none.
//   Nothing is written to disk.
// - A file: key_missing when the store holds no key (the store is not written); file when it
//   cannot be read; cannot_open when it is shorter than 32 bytes or does not open under the key
//   (wrong key, damaged or truncated: the box cannot tell them apart); Malformed when the text
//   inside is not a vault text.
// - Anything else at `path` that cannot be examined or is not a regular file (a folder, a
//   failure of stat other than "no such file") is a File error, never an absent vault: a
//   following write would otherwise replace every entry.
// Holds the `VaultLock` of `path`, so that two first reads cannot store two different new keys.
std::expected<Vault, VaultError> read_vault(const std::filesystem::path& path, const RootKeyStore& store);

// Applies the changes in order to a copy of the record's entries (a set adds or replaces, a
// remove deletes; a later change to a name overrides an earlier one; every entry not named is
// kept as it is), seals the result under a fresh salt and replaces the file: the bytes go to
// "<name>.<16 random hex digits>.partial" beside it (mode 0600, created exclusively), are forced
// to storage and renamed over the vault file (base::write_file_atomically, whose test hook
// base::detail::ScopedRenameFailureForTesting fails that rename). On success the file and the
// record hold the new entries; on failure (Crypto, File) both are as they were and the
// temporary file is removed. A folder that cannot be flushed after the rename is no failure.
// Holds the `VaultLock` of the record's path.
std::expected<void, VaultError> write_vault(Vault& vault, std::span<const VaultChange> changes);
std::expected<void, VaultError> write_vault(Vault& vault, std::initializer_list<VaultChange> changes);

// The vault text inside the bytes of a vault file, opened with `root_key`; touches no file and
// no store. malformed_data for fewer than 32 bytes; otherwise the error of `crypto::open_sealed`.
std::expected<base::Secret, crypto::CryptoError> open_vault_bytes(const crypto::SymmetricKey& root_key,
                                                                  std::span<const std::uint8_t> file_bytes);

// Holds the lock of one vault file. Every read-modify-write of a vault (read_vault, then
// write_vault on the same record) holds it from before the read until after the write, so
// that concurrent writers in this process cannot undo each other's changes; an advisory lock
// on the file "<name>.lock" beside the vault (when it can be made) extends this to other
// processes. The lock is reentrant on one thread, and read_vault and write_vault take it
// themselves. Lock order: take it after the workspace lock, and never hold two.
class VaultLock {
 public:
  explicit VaultLock(const std::filesystem::path& vault_path);
  ~VaultLock();
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;

 private:
  struct State;
  static State& state_of(const std::filesystem::path& vault_path);
  State* state_;
};

}  // namespace tallyhand::workspace
