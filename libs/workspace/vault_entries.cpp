/*
 * Turns folder-level requests into reads and rewrites of one vault record, and turns the raw bytes
 * of its entries into typed values. Readers call read_vault, pick entries out of the record and
 * return owned copies, since the spans that find gives die with the record. Writers build a list
 * of VaultChange and hand it to change_vault, except keep_chain_position, which must look at the
 * kept entries before it decides whether to write. No state survives between calls, so two reads
 * in a row may see different files. An entry of the wrong length is reported as entry_missing,
 * just like a required entry that is absent.
 */
#include "workspace/vault_entries.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tallyhand::workspace {

namespace {

// Wraps a vault failure so that a function with any success type can return it directly:
// std::unexpected converts to each std::expected that has WorkspaceError as its error.
std::unexpected<WorkspaceError> vault_failed(VaultError error) {
  return std::unexpected(WorkspaceError::vault_failed(std::move(error)));
}

// The prefix keeps caller-chosen names apart from the vault's own entries: a secret named
// "database-key" becomes "secret/database-key" and cannot overwrite the key stored under
// "database-key".
std::string secret_entry(std::string_view name) {
  std::string entry(kSecretPrefix);
  entry.append(name);
  return entry;
}

// Rewrites the folder's vault with the changes, under the vault's lock from read to rename.
std::expected<void, WorkspaceError> change_vault(const std::filesystem::path& folder, const RootKeyStore& keychain,
                                                 std::span<const VaultChange> changes) {
  const std::filesystem::path path = vault_path(folder);
  // Taken before the read, because the rewrite puts back every entry as it was read: a change
  // another writer made between the two steps would be lost. read_vault and write_vault take the
  // same lock again, which works because it is reentrant on one thread.
  VaultLock lock(path);
  auto vault = read_vault(path, keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  if (auto written = write_vault(*vault, changes); !written) return vault_failed(std::move(written.error()));
  return {};
}

// The epoch of a "workspace-key/" suffix: decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_epoch(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // Refuses signs, spaces and letters before the conversion, so "+7" and "7a" yield nothing.
  // Leading zeros pass: "07" gives 7.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t epoch = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), epoch);
  // A value beyond 32 bits ends here: "4294967295" is accepted, "4294967296" makes from_chars
  // report out of range.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return epoch;
}

// An entry of exactly 32 bytes, or nothing when absent; entry_missing for another length.
std::expected<std::optional<std::array<std::uint8_t, 32>>, WorkspaceError> optional_32(const Vault& vault,
                                                                                      std::string_view name) {
  auto value = vault.find(name);
  // Absence is a success holding an empty optional, so callers must test twice: first for the
  // error, then for the value.
  if (!value) return std::optional<std::array<std::uint8_t, 32>>();
  if (value->size() != 32) return std::unexpected(WorkspaceError::entry_missing());
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), value->data(), bytes.size());
  return bytes;
}

// Gathers the kept chain from an already opened record, so that keep_chain_position can compare
// and write under a single lock. Absent entries leave their defaults (no genesis, length 0, a head
// of zeros), while one entry of the wrong length fails the whole read.
std::expected<KeptChain, WorkspaceError> kept_chain_of(const Vault& vault) {
  KeptChain kept;
  auto genesis = optional_32(vault, kChainGenesisEntry);
  if (!genesis) return std::unexpected(std::move(genesis.error()));
  kept.genesis = *genesis;
  auto recovery = optional_32(vault, kRecoverySignPublicEntry);
  if (!recovery) return std::unexpected(std::move(recovery.error()));
  kept.recovery = *recovery;
  if (auto seen = vault.find(kChainSeenEntry)) {
    if (seen->size() != 40) return std::unexpected(WorkspaceError::entry_missing());
    // Big-endian, the reverse of the loop in keep_chain_position: the bytes 0 0 0 0 0 0 1 44 build
    // up to 1 and then 1 * 256 + 44 = 300.
    for (int i = 0; i < 8; ++i) kept.length = (kept.length << 8) | (*seen)[i];
    std::memcpy(kept.head.data(), seen->data() + 8, kept.head.size());
  }
  return kept;
}

}  // namespace

std::filesystem::path vault_path(const std::filesystem::path& folder) { return folder / kVaultFileName; }

std::expected<std::optional<base::Secret>, WorkspaceError> vault_get_secret(const std::filesystem::path& folder,
                                                                            const RootKeyStore& keychain,
                                                                            std::string_view name) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  auto value = vault->find(secret_entry(name));
  if (!value) return std::optional<base::Secret>();
  // The copy is needed because the span points into the local record, which is released on return.
  return std::optional<base::Secret>(base::Secret::copy_of(*value));
}

std::expected<void, WorkspaceError> vault_put_secret(const std::filesystem::path& folder,
                                                     const RootKeyStore& keychain, std::string_view name,
                                                     std::span<const std::uint8_t> value) {
  const VaultChange change = VaultChange::set(secret_entry(name), value);
  return change_vault(folder, keychain, std::span(&change, 1));
}

std::expected<void, WorkspaceError> vault_set_secret(const std::filesystem::path& folder,
                                                     const RootKeyStore& keychain, std::string_view name,
                                                     std::optional<std::span<const std::uint8_t>> value) {
  // An empty span still counts as a value and stores an empty entry; only nullopt goes on to the
  // removal.
  if (value) return vault_put_secret(folder, keychain, name, *value);
  const VaultChange change = VaultChange::remove(secret_entry(name));
  return change_vault(folder, keychain, std::span(&change, 1));
}

std::expected<std::array<std::uint8_t, 32>, WorkspaceError> read_recovery_public_key(
    const std::filesystem::path& folder, const RootKeyStore& keychain) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  auto value = vault->find(kRecoverySignPublicEntry);
  if (!value || value->size() != 32) return std::unexpected(WorkspaceError::entry_missing());
  std::array<std::uint8_t, 32> key{};
  std::memcpy(key.data(), value->data(), key.size());
  return key;
}

std::expected<Keyring, WorkspaceError> load_keyring(const std::filesystem::path& folder,
                                                    const RootKeyStore& keychain) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));

  // Collected in name order, then ordered by epoch; on failure the keys collected so far wipe
  // themselves as the vector is released.
  std::vector<std::pair<std::uint32_t, crypto::SymmetricKey>> keys;
  const VaultEntries& entries = vault->entries();
  // Names are in ascending byte order, so those sharing the prefix form one unbroken run: start at
  // the first name not below the prefix and stop at the first that lacks it.
  for (auto it = entries.lower_bound(kWorkspaceKeyPrefix);
       it != entries.end() && it->first.starts_with(kWorkspaceKeyPrefix); ++it) {
    const std::optional<std::uint32_t> epoch = parse_epoch(std::string_view(it->first).substr(kWorkspaceKeyPrefix.size()));
    // One bad suffix or value fails the whole load instead of being skipped, so a caller never
    // gets a keyring with an epoch silently left out.
    if (!epoch) return std::unexpected(WorkspaceError::entry_missing());
    std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey::from_bytes(it->second.bytes());
    if (!key) return std::unexpected(WorkspaceError::entry_missing());
    keys.emplace_back(*epoch, std::move(*key));
  }
  if (keys.empty()) return std::unexpected(WorkspaceError::entry_missing());

  // Name order puts "10" before "2", hence the sort by number. It has to be stable: "07" precedes
  // "7" by name, and keeping that order for equal epochs makes the key under "7" the one that
  // stays.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Keyring keyring;
  // Two names for one epoch ("7" and "07") can only come from another writer; the later one wins.
  for (auto& [epoch, key] : keys) keyring.insert_or_assign(epoch, std::move(key));
  return keyring;
}

std::expected<std::optional<std::array<std::uint8_t, 32>>, WorkspaceError> read_chain_genesis(
    const std::filesystem::path& folder, const RootKeyStore& keychain) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  return optional_32(*vault, kChainGenesisEntry);
}

std::expected<KeptChain, WorkspaceError> read_kept_chain(const std::filesystem::path& folder,
                                                         const RootKeyStore& keychain) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  return kept_chain_of(*vault);
}

std::expected<void, WorkspaceError> keep_chain_position(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain,
                                                        const std::array<std::uint8_t, 32>& genesis,
                                                        std::uint64_t length,
                                                        const std::array<std::uint8_t, 32>& head) {
  const std::filesystem::path path = vault_path(folder);
  // Held across the comparison as well as the write; otherwise a longer position stored in between
  // could be overwritten by this shorter one.
  VaultLock lock(path);
  auto vault = read_vault(path, keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  auto kept = kept_chain_of(*vault);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // Leaving the vault alone counts as success, so the caller cannot tell it from a write. With the
  // same genesis kept at length 5, a call with 5 or 4 changes nothing and one with 6 is written.
  // Without a kept genesis the position is written whatever length was there.
  if (kept->genesis && (*kept->genesis != genesis || kept->length >= length)) return {};
  std::array<std::uint8_t, 40> seen{};
  // Most significant byte first: for length 300 the shift by 8 gives 1 in seen[6] and the shift by
  // 0 gives 44 in seen[7].
  for (int i = 0; i < 8; ++i) seen[i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
  std::memcpy(seen.data() + 8, head.data(), head.size());
  // Both entries go into one write, so the file never holds the new position without its genesis.
  if (auto written = write_vault(*vault, {VaultChange::set(std::string(kChainGenesisEntry), genesis),
                                          VaultChange::set(std::string(kChainSeenEntry), seen)});
      !written) {
    return vault_failed(std::move(written.error()));
  }
  return {};
}

// Replaces a kept genesis without comparing, unlike keep_chain_position, which leaves a different
// one in place.
std::expected<void, WorkspaceError> store_chain_genesis(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain,
                                                        const std::array<std::uint8_t, 32>& genesis) {
  const VaultChange change = VaultChange::set(std::string(kChainGenesisEntry), std::span<const std::uint8_t>(genesis));
  return change_vault(folder, keychain, std::span(&change, 1));
}

std::expected<void, WorkspaceError> store_workspace_key(const std::filesystem::path& folder,
                                                        const RootKeyStore& keychain, const Keyring& keyring) {
  std::vector<VaultChange> changes;
  changes.reserve(keyring.size());
  for (const auto& [epoch, key] : keyring) {
    // to_string writes no leading zeros, so storing epoch 7 replaces "workspace-key/7" but leaves
    // an entry named "workspace-key/07" beside it.
    changes.push_back(VaultChange::set(std::string(kWorkspaceKeyPrefix) + std::to_string(epoch), key.bytes()));
  }
  return change_vault(folder, keychain, changes);
}

// Works on a record the caller has already opened, so several entries can be taken from one read
// of the file.
std::expected<std::array<std::uint8_t, 16>, WorkspaceError> read_entry_16(const Vault& vault, std::string_view name) {
  auto value = vault.find(name);
  if (!value || value->size() != 16) return std::unexpected(WorkspaceError::entry_missing());
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), value->data(), bytes.size());
  return bytes;
}

// Hands the key back as a SymmetricKey instead of a plain array, so the caller's copy is wiped on
// release.
std::expected<crypto::SymmetricKey, WorkspaceError> read_entry_32(const Vault& vault, std::string_view name) {
  auto value = vault.find(name);
  if (!value) return std::unexpected(WorkspaceError::entry_missing());
  std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey::from_bytes(*value);
  if (!key) return std::unexpected(WorkspaceError::entry_missing());
  return std::move(*key);
}

}  // namespace tallyhand::workspace
