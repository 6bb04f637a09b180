#include "workspace/recovery_wrap.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "base/files.hpp"
#include "crypto/hpke.hpp"
#include "store/backup.hpp"
#include "workspace/layout.hpp"

namespace tallyhand::workspace {
namespace {

constexpr std::size_t kIdSize = 16;

}  // namespace

std::filesystem::path recovery_wrap_beside(const std::filesystem::path& backup_file) {
  std::filesystem::path folder = backup_file.parent_path();
  if (folder.empty()) folder = ".";
  return recovery_wrap_path(folder);
}

std::vector<std::uint8_t> recovery_wrap_info(const Id16& workspace_id) {
  // Sized once and filled in place (an insert into the grown vector trips a false bounds
  // warning of g++ 12).
  std::vector<std::uint8_t> info(kRecoveryWrapInfoPrefix.size() + workspace_id.size());
  const auto after_prefix = std::copy(kRecoveryWrapInfoPrefix.begin(), kRecoveryWrapInfoPrefix.end(), info.begin());
  std::copy(workspace_id.begin(), workspace_id.end(), after_prefix);
  return info;
}

std::expected<std::vector<std::uint8_t>, WorkspaceError> make_recovery_wrap(const crypto::RecoveryPhrase& phrase,
                                                                            const crypto::SymmetricKey& workspace_key,
                                                                            const Id16& workspace_id) {
  const crypto::EncryptionKeyPair recovery = crypto::recovery_encryption_key(phrase);
  auto box = crypto::hpke_seal(recovery.public_key(), recovery_wrap_info(workspace_id), workspace_key.bytes());
  if (!box) return std::unexpected(WorkspaceError::crypto_failed(box.error()));
  std::vector<std::uint8_t> wrap(workspace_id.begin(), workspace_id.end());
  wrap.insert(wrap.end(), box->begin(), box->end());
  return wrap;
}

std::expected<void, WorkspaceError> write_recovery_wrap(const std::filesystem::path& folder,
                                                        const crypto::RecoveryPhrase& phrase,
                                                        const crypto::SymmetricKey& workspace_key,
                                                        const Id16& workspace_id) {
  auto wrap = make_recovery_wrap(phrase, workspace_key, workspace_id);
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  if (auto written = write_file(recovery_wrap_path(folder), *wrap); !written) {
    return std::unexpected(WorkspaceError::file_failed(std::move(written.error())));
  }
  return {};
}

std::expected<UnwrappedWorkspaceKey, WorkspaceError> open_recovery_wrap(const std::filesystem::path& backup_file,
                                                                        std::string_view phrase_text) {
  auto phrase = crypto::parse_recovery_phrase(phrase_text);
  if (!phrase) return std::unexpected(WorkspaceError::wrong_words());

  auto wrap = base::read_file(recovery_wrap_beside(backup_file));
  if (!wrap) {
    std::string what = wrap.error().not_found() ? "the backup has no \"recovery.wrap\" beside it"
                                                : "the \"recovery.wrap\" beside the backup cannot be read";
    return std::unexpected(WorkspaceError::file_failed(std::move(wrap.error()), std::move(what)));
  }
  if (wrap->size() <= kIdSize) return std::unexpected(WorkspaceError::wrong_words());

  UnwrappedWorkspaceKey unwrapped;
  std::copy_n(wrap->begin(), kIdSize, unwrapped.workspace_id.begin());
  unwrapped.wrap = *wrap;
  {
    const crypto::EncryptionKeyPair recovery = crypto::recovery_encryption_key(*phrase);
    auto opened = crypto::hpke_open(recovery, recovery_wrap_info(unwrapped.workspace_id),
                                    std::span(*wrap).subspan(kIdSize));
    if (!opened) return std::unexpected(WorkspaceError::wrong_words());
    auto key = crypto::SymmetricKey::from_bytes(opened->bytes());
    if (!key) return std::unexpected(WorkspaceError::wrong_words());
    unwrapped.workspace_key = std::move(*key);
  }  // the recovery key pair and the opened buffer are wiped here

  // The backup, not only the wrap, must answer to the key: a wrap beside another workspace's
  // backup would otherwise pass and the restore fail half-way.
  if (!store::read_backup_header(backup_file, unwrapped.workspace_key)) {
    return std::unexpected(WorkspaceError::wrong_words());  // `unwrapped` wipes its key
  }
  return unwrapped;
}

std::expected<void, WorkspaceError> check_recovery_words(const std::filesystem::path& backup_file,
                                                         std::string_view phrase) {
  auto unwrapped = open_recovery_wrap(backup_file, phrase);
  if (!unwrapped) return std::unexpected(std::move(unwrapped.error()));
  crypto::wipe_key(unwrapped->workspace_key);
  return {};
}

}  // namespace tallyhand::workspace
