// The vault: its text, its file and the entries read from it. The first byte picks the form:
// 0 the rest is a vault text; 1 the rest chooses entries that are written to a vault file and
// read back with the entry readers; 2 the rest is a vault file as it stands.
//
// Properties: a text that reads writes back to a text that reads to the same entries, and
// that text is a fixed point; entries written to a file read back exactly.
#include <fstream>

#include "byte_reader.hpp"
#include "fuzz_support.hpp"
#include "workspace/vault.hpp"
#include "workspace/vault_entries.hpp"
#include "workspace/vault_text.hpp"

using namespace tallyhand;
namespace fs = std::filesystem;

namespace {

// The keychain of the run: one fixed root key.
class FixedKeyStore : public workspace::RootKeyStore {
 public:
  std::expected<std::optional<crypto::SymmetricKey>, workspace::VaultError> get() const override {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x24);
    return crypto::SymmetricKey::copy_of(key);
  }
  std::expected<void, workspace::VaultError> set(const crypto::SymmetricKey&) const override { return {}; }
  std::expected<void, workspace::VaultError> remove() const override { return {}; }
};

void read_text(fuzz::Bytes text) {
  const auto entries = workspace::read_vault_text(text);
  if (!entries) return;
  const base::Secret written = workspace::write_vault_text(*entries);
  const auto reread = workspace::read_vault_text(written.bytes());
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *entries);
  FUZZ_CHECK(workspace::write_vault_text(*reread) == written);
}

void read_entries(const fs::path& folder, const FixedKeyStore& keychain) {
  const auto vault = workspace::read_vault(workspace::vault_path(folder), keychain);
  if (!vault) return;
  for (const auto& [name, value] : vault->entries()) {
    const auto id = workspace::read_entry_16(*vault, name);
    FUZZ_CHECK(id.has_value() == (value.size() == 16));
    const auto key = workspace::read_entry_32(*vault, name);
    FUZZ_CHECK(key.has_value() == (value.size() == 32));
  }
  (void)workspace::read_recovery_public_key(folder, keychain);
  if (const auto keyring = workspace::load_keyring(folder, keychain)) FUZZ_CHECK(!keyring->empty());
}

void write_and_read(fuzz::ByteReader& in, const fs::path& folder, const FixedKeyStore& keychain) {
  constexpr std::string_view kNames[] = {"workspace/id", "workspace-key/1", "workspace-key/2", "workspace-key/10",
                                         "workspace-key/", "recovery/sign-public", "device/id"};
  std::vector<workspace::VaultChange> changes;
  workspace::VaultEntries expected;
  const std::size_t count = in.pick(8);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = in.word(kNames);
    if (in.byte() % 5 == 0) {
      changes.push_back(workspace::VaultChange::remove(name));
      expected.erase(name);
      continue;
    }
    const std::string value = in.text(40);
    changes.push_back(workspace::VaultChange::set(name, fuzz::as_bytes(value)));
    expected.insert_or_assign(std::move(name), base::Secret::copy_of(value));
  }
  auto vault = workspace::read_vault(workspace::vault_path(folder), keychain);
  FUZZ_CHECK(vault.has_value() && vault->entries().empty());
  FUZZ_CHECK(workspace::write_vault(*vault, changes).has_value());
  FUZZ_CHECK(vault->entries() == expected);
  const auto reread = workspace::read_vault(workspace::vault_path(folder), keychain);
  FUZZ_CHECK(reread.has_value() && reread->entries() == expected);
  read_entries(folder, keychain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fs::path folder = fuzz::scratch_folder("vault");
  static const FixedKeyStore keychain;
  const fuzz::Bytes rest(data + 1, size - 1);
  const fs::path file = workspace::vault_path(folder);
  fs::remove(file);
  switch (data[0] % 3) {
    case 0:
      read_text(rest);
      break;
    case 1: {
      fuzz::ByteReader in(rest);
      write_and_read(in, folder, keychain);
      break;
    }
    default: {
      {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rest.data()), static_cast<std::streamsize>(rest.size()));
      }
      read_entries(folder, keychain);
      std::array<std::uint8_t, 32> key{};
      key.fill(0x24);
      (void)workspace::open_vault_bytes(crypto::SymmetricKey::copy_of(key), rest);
      break;
    }
  }
  return 0;
}
