#include "workspace/keychain_entry.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "base/files.hpp"
#include "platform/secret_service.hpp"

namespace tallyhand::workspace {

KeychainEntry::KeychainEntry(std::string service, platform::Keychain& keychain)
    : service_(std::move(service)), account_(kKeychainAccount), keychain_(&keychain) {}

std::expected<std::optional<crypto::SymmetricKey>, VaultError> KeychainEntry::get() const {
  auto data = keychain_->read(service_, account_);
  if (!data) return std::unexpected(VaultError::keychain(data.error().message()));
  if (!*data) return std::optional<crypto::SymmetricKey>();
  // The buffer that held the data wipes itself whichever way this returns.
  std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey::from_bytes((*data)->bytes());
  if (!key) return std::unexpected(VaultError::malformed());
  return key;
}

std::expected<void, VaultError> KeychainEntry::set(const crypto::SymmetricKey& key) const {
  auto stored = keychain_->store(service_, account_, key.bytes());
  if (!stored) return std::unexpected(VaultError::keychain(stored.error().message()));
  return {};
}

std::expected<void, VaultError> KeychainEntry::remove() const {
  auto removed = keychain_->remove(service_, account_);
  if (!removed) return std::unexpected(VaultError::keychain(removed.error().message()));
  return {};
}

KeychainEntry keychain_entry(std::string_view service) { return keychain_entry(service, platform::system_keychain()); }

KeychainEntry keychain_entry(std::string_view service, platform::Keychain& keychain) {
  return KeychainEntry(std::string(service), keychain);
}

std::expected<std::optional<crypto::SymmetricKey>, VaultError> get_root_key(const KeychainEntry& entry) {
  return entry.get();
}

std::expected<void, VaultError> set_root_key(const KeychainEntry& entry, const crypto::SymmetricKey& key) {
  return entry.set(key);
}

std::expected<void, VaultError> delete_root_key(const KeychainEntry& entry) { return entry.remove(); }

std::expected<void, VaultError> load_workspace_key(const std::filesystem::path& workspace_folder) {
  return load_workspace_key(workspace_folder, platform::system_keychain());
}

std::expected<void, VaultError> load_workspace_key(const std::filesystem::path& workspace_folder,
                                                   platform::Keychain& keychain) {
  const std::filesystem::path vault_path = workspace_folder / kVaultFileName;
  struct stat info {};
  if (::stat(vault_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};

  auto main_key = keychain_entry(kBundleIdentifier, keychain).get();
  if (!main_key) return std::unexpected(std::move(main_key.error()));
  if (*main_key) return {};

  auto development_key = keychain_entry(kDevelopmentService, keychain).get();
  if (!development_key) return std::unexpected(std::move(development_key.error()));
  if (!*development_key) return {};

  auto bytes = base::read_file(vault_path);
  if (!bytes) return std::unexpected(VaultError::file(std::move(bytes.error())));
  auto text = open_vault_bytes(**development_key, *bytes);
  if (!text) return {};  // a key of another vault: the opening that follows reports the missing key
  text->clear();

  if (auto stored = keychain_entry(kBundleIdentifier, keychain).set(**development_key); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // A line that cannot be written (no standard error) is no reason to stop the program.
  std::fputs("keychain: key found under the development name, copied\n", stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace tallyhand::workspace
