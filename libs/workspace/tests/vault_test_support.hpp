// Shared pieces of the vault tests: a temporary folder, keys and byte strings, and a vault file
// sealed around any text.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/bytes.hpp"
#include "crypto/kdf.hpp"
#include "crypto/key.hpp"
#include "crypto/seal.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallyhand-vault-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

// A key whose 32 bytes are seed, seed + 1, ...
inline crypto::SymmetricKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + i);
  return crypto::SymmetricKey::copy_of(raw);
}

inline std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A vault file as the vault writes one, around any text: salt, then the sealed text.
inline void write_sealed_text(const std::filesystem::path& path, const crypto::SymmetricKey& root_key,
                              std::string_view text) {
  std::array<std::uint8_t, 32> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0x80 + i);
  const crypto::SymmetricKey key = crypto::derive_key(root_key, "vault", salt);
  auto box = crypto::seal(key, crypto::text_bytes(kVaultAssociatedData), crypto::text_bytes(text));
  ASSERT_TRUE(box.has_value());
  std::vector<std::uint8_t> file(salt.begin(), salt.end());
  file.insert(file.end(), box->begin(), box->end());
  write_all(path, file);
}

// The vault text inside a vault file.
inline std::string opened_text(const std::filesystem::path& path, const crypto::SymmetricKey& root_key) {
  auto text = open_vault_bytes(root_key, read_all(path));
  if (!text) {
    ADD_FAILURE() << "the vault file does not open: " << text.error().message();
    return {};
  }
  return std::string(text->bytes().begin(), text->bytes().end());
}

}  // namespace tallyhand::workspace::testing
