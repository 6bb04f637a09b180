#include "workspace/vault.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/encoding.hpp"
#include "crypto/bytes.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "crypto/seal.hpp"

namespace tallyhand::workspace {

namespace {

constexpr std::size_t kSaltSize = 32;
constexpr std::string_view kVaultKeyLabel = "vault";

std::unexpected<VaultError> file_error(base::FileError::Kind kind, const std::filesystem::path& path, int error) {
  return std::unexpected(VaultError::file(base::FileError(kind, path, error)));
}

crypto::SymmetricKey vault_key(const crypto::SymmetricKey& root_key, std::span<const std::uint8_t> salt) {
  return crypto::derive_key(root_key, kVaultKeyLabel, salt);
}

// ---- the lock of one vault file ----

std::filesystem::path lock_key(const std::filesystem::path& vault_path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(vault_path, ignored);
  if (absolute.empty()) absolute = vault_path;
  return absolute.lexically_normal();
}


// The advisory lock file; none when it cannot be made (no folder yet, a read-only disk), in
// which case the in-process lock still holds and the write itself reports the problem.
int take_file_lock(const std::filesystem::path& vault_path) {
  std::filesystem::path lock_path = vault_path;
  lock_path.replace_extension(".lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) break;  // no lock support here: go on with the in-process lock
  }
  return fd;
}

// ---- writing the file ----

// Writes the bytes to the temporary sibling and renames it over `path`. On failure the temporary
// file is gone and `path` is untouched. A folder that cannot be flushed after the rename changes
// nothing the caller could act on: the new file is in place, so the write has happened.
std::expected<void, VaultError> replace_file(const std::filesystem::path& path,
                                             const std::filesystem::path& temporary,
                                             std::span<const std::uint8_t> bytes) {
  auto written = base::write_file_atomically(path, temporary, bytes, 0600);
  if (written || written.error().kind() == base::FileError::Kind::sync_folder) return {};
  return std::unexpected(VaultError::file(std::move(written.error())));
}

std::expected<std::filesystem::path, VaultError> temporary_path(const std::filesystem::path& path) {
  std::array<std::uint8_t, 8> nonce{};
  if (auto drawn = crypto::fill_random(nonce); !drawn) return std::unexpected(VaultError::crypto(drawn.error()));
  std::filesystem::path temporary = path;
  temporary.replace_extension("." + base::hex_encode(nonce) + ".partial");
  return temporary;
}

// The salt followed by the sealed vault text.
std::expected<std::vector<std::uint8_t>, VaultError> seal_vault(const crypto::SymmetricKey& root_key,
                                                                const VaultEntries& entries) {
  const base::Secret text = write_vault_text(entries);
  std::array<std::uint8_t, kSaltSize> salt{};
  if (auto drawn = crypto::fill_random(salt); !drawn) return std::unexpected(VaultError::crypto(drawn.error()));
  const crypto::SymmetricKey key = vault_key(root_key, salt);
  auto box = crypto::seal(key, crypto::text_bytes(kVaultAssociatedData), text.bytes());
  if (!box) return std::unexpected(VaultError::crypto(box.error()));
  std::vector<std::uint8_t> file(salt.begin(), salt.end());
  file.insert(file.end(), box->begin(), box->end());
  return file;
}

}  // namespace

// ---- VaultChange ----

VaultChange VaultChange::set(std::string name, std::span<const std::uint8_t> value) {
  return VaultChange{std::move(name), base::Secret::copy_of(value)};
}

VaultChange VaultChange::set(std::string name, base::Secret value) {
  return VaultChange{std::move(name), std::move(value)};
}

VaultChange VaultChange::remove(std::string name) { return VaultChange{std::move(name), std::nullopt}; }

// ---- Vault ----

Vault::Vault(std::filesystem::path path, crypto::SymmetricKey root_key, VaultEntries entries)
    : path_(std::move(path)), root_key_(std::move(root_key)), entries_(std::move(entries)) {}

std::optional<std::span<const std::uint8_t>> Vault::find(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.bytes();
}

// ---- VaultLock ----

// The lock of one vault path, shared by every VaultLock on it in this process.
struct VaultLock::State {
  std::recursive_mutex mutex;
  int depth = 0;  // how often the owning thread holds it; guarded by mutex
  int file = -1;  // the descriptor that holds the advisory lock while depth > 0
};

VaultLock::State& VaultLock::state_of(const std::filesystem::path& vault_path) {
  // Entries are never removed: a process touches a handful of vault paths.
  static std::mutex table_mutex;
  static std::map<std::filesystem::path, std::unique_ptr<State>> table;
  std::lock_guard guard(table_mutex);
  std::unique_ptr<State>& entry = table[lock_key(vault_path)];
  if (!entry) entry = std::make_unique<State>();
  return *entry;
}

VaultLock::VaultLock(const std::filesystem::path& vault_path) : state_(&state_of(vault_path)) {
  state_->mutex.lock();
  if (state_->depth++ == 0) state_->file = take_file_lock(vault_path);
}

VaultLock::~VaultLock() {
  if (--state_->depth == 0 && state_->file >= 0) {
    ::close(state_->file);  // releases the advisory lock
    state_->file = -1;
  }
  state_->mutex.unlock();
}

// ---- reading ----

std::expected<Vault, VaultError> read_vault(const std::filesystem::path& path, const RootKeyStore& store) {
  using Kind = base::FileError::Kind;
  VaultLock lock(path);

  struct stat info {};
  bool present = true;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return file_error(Kind::open, path, errno);
    present = false;
  } else if (!S_ISREG(info.st_mode)) {
    return file_error(Kind::open, path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }

  auto stored = store.get();
  if (!stored) return std::unexpected(std::move(stored.error()));

  if (!present) {
    if (*stored) return Vault(path, std::move(**stored), {});
    auto fresh = crypto::random_key();
    if (!fresh) return std::unexpected(VaultError::crypto(fresh.error()));
    if (auto kept = store.set(*fresh); !kept) return std::unexpected(std::move(kept.error()));
    return Vault(path, std::move(*fresh), {});
  }

  if (!*stored) return std::unexpected(VaultError::key_missing());
  crypto::SymmetricKey root_key = std::move(**stored);

  auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(VaultError::file(std::move(bytes.error())));
  if (bytes->size() < kSaltSize) return std::unexpected(VaultError::cannot_open());

  auto text = open_vault_bytes(root_key, *bytes);
  if (!text) return std::unexpected(VaultError::cannot_open());
  auto entries = read_vault_text(text->bytes());
  text->clear();
  if (!entries) return std::unexpected(std::move(entries.error()));
  return Vault(path, std::move(root_key), std::move(*entries));
}

std::expected<base::Secret, crypto::CryptoError> open_vault_bytes(const crypto::SymmetricKey& root_key,
                                                                  std::span<const std::uint8_t> file_bytes) {
  if (file_bytes.size() < kSaltSize) {
    return std::unexpected(crypto::CryptoError(crypto::CryptoError::Kind::malformed_data));
  }
  const crypto::SymmetricKey key = vault_key(root_key, file_bytes.first(kSaltSize));
  return crypto::open_sealed(key, crypto::text_bytes(kVaultAssociatedData), file_bytes.subspan(kSaltSize));
}

// ---- writing ----

std::expected<void, VaultError> write_vault(Vault& vault, std::span<const VaultChange> changes) {
  VaultLock lock(vault.path_);

  VaultEntries updated;
  for (const auto& [name, value] : vault.entries_) updated.emplace(name, base::Secret::copy_of(value.bytes()));
  for (const VaultChange& change : changes) {
    if (change.value) {
      updated.insert_or_assign(change.name, base::Secret::copy_of(change.value->bytes()));
    } else if (auto it = updated.find(change.name); it != updated.end()) {
      updated.erase(it);
    }
  }

  auto file = seal_vault(vault.root_key_, updated);
  if (!file) return std::unexpected(std::move(file.error()));
  auto temporary = temporary_path(vault.path_);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  if (auto replaced = replace_file(vault.path_, *temporary, *file); !replaced) return replaced;

  vault.entries_ = std::move(updated);  // the old values are wiped as they are released
  return {};
}

std::expected<void, VaultError> write_vault(Vault& vault, std::initializer_list<VaultChange> changes) {
  return write_vault(vault, std::span<const VaultChange>(changes.begin(), changes.size()));
}

}  // namespace tallyhand::workspace
