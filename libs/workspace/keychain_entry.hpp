// The keychain item that holds a workspace's 32-byte root key, and the move of a key kept
// under the development service name to the main one.
//
// The item is a generic password of the system keychain with service "app.pemdry.veldmark"
// (the program's bundle identifier) and account "workspace"; its data is the root key as 32
// raw bytes. There is one per user, shared by every workspace folder. A `KeychainEntry` names
// an item and holds no key and no handle: every call reaches the keychain afresh.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/key.hpp"
#include "platform/keychain.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

// The program's bundle identifier, the service name of the root key's item.
inline constexpr std::string_view kBundleIdentifier = "app.pemdry.veldmark";
// The development name of the same item: only read, by `load_workspace_key`.
inline constexpr std::string_view kDevelopmentService = "app.pemdry.veldmark.dev";
inline constexpr std::string_view kKeychainAccount = "workspace";

class KeychainEntry final : public RootKeyStore {
 public:
  // The item (service, "workspace") of `keychain`, which must outlive the entry.
  KeychainEntry(std::string service, platform::Keychain& keychain);

  const std::string& service() const noexcept { return service_; }
  const std::string& account() const noexcept { return account_; }

  // The root key; nothing when the item does not exist; Malformed when its data is not exactly
  // 32 bytes (the item is left as it is); Keychain, with the keychain's text, on any other failure.
  std::expected<std::optional<crypto::SymmetricKey>, VaultError> get() const override;
  // Stores the key as the item's data, adding the item or replacing its data; Keychain on failure.
  std::expected<void, VaultError> set(const crypto::SymmetricKey& key) const override;
  // Deletes the item; a missing item counts as deleted; Keychain on failure.
  std::expected<void, VaultError> remove() const override;

 private:
  std::string service_;
  std::string account_;
  platform::Keychain* keychain_;
};

// The entry for `service` (always kBundleIdentifier in the program) and account "workspace",
// in the system keychain or in the one given.
KeychainEntry keychain_entry(std::string_view service);
KeychainEntry keychain_entry(std::string_view service, platform::Keychain& keychain);

// The same operations by name.
std::expected<std::optional<crypto::SymmetricKey>, VaultError> get_root_key(const KeychainEntry& entry);
std::expected<void, VaultError> set_root_key(const KeychainEntry& entry, const crypto::SymmetricKey& key);
std::expected<void, VaultError> delete_root_key(const KeychainEntry& entry);

// Adopts a root key kept under the development name, before a workspace is opened: when the
// folder's "vault.bin" is a regular file, the main item holds no key, the development item
// holds one and that key opens this vault, the key is stored under the main name and the line
// "keychain: key found under the development name, copied" is written to standard error. In
// every other case nothing changes (no vault file: no keychain call at all; a key under the
// main name: the development item is not read). Fails with the error of a keychain read
// (Keychain; Malformed for data that is not 32 bytes), of reading the vault file (File) or of
// storing the key (Keychain). The development item is never changed or deleted.
std::expected<void, VaultError> load_workspace_key(const std::filesystem::path& workspace_folder);
std::expected<void, VaultError> load_workspace_key(const std::filesystem::path& workspace_folder,
                                                   platform::Keychain& keychain);

}  // namespace tallyhand::workspace
