#include "workspace/backup.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "crypto/random.hpp"
#include "store/backup.hpp"
#include "store/schema.hpp"
#include "workspace/layout.hpp"
#include "workspace/recovery_wrap.hpp"

namespace tallyhand::workspace {
namespace {

std::unexpected<WorkspaceError> folder_failed(const base::FolderError& error) {
  return std::unexpected(WorkspaceError::store_failed(error.message()));
}

// The folder of the backup file: the current folder for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::unexpected<WorkspaceError> refused_wrap(std::string_view why) {
  return std::unexpected(WorkspaceError::store_failed(
      fmt::format("the backup was not written: the workspace folder's recovery.wrap {}", why)));
}

// The workspace's wrap, read and checked before it goes beside the backup, since a wrap that
// does not open would replace the good copy beside the older backups and none of them would
// restore with the words any more. The wrap must be 96 bytes that begin with the workspace's
// id and, when the vault keeps the wrap made at founding or opened at a restore, be exactly
// that one. Without it (a vault from before the program kept it), a wrap of this workspace
// already beside the backups must be the same: the wrap is never rewritten, so two that differ
// mean one of them is damaged, and the one the older backups were written with stays.
std::expected<std::vector<std::uint8_t>, WorkspaceError> read_own_wrap(const OpenWorkspace& open,
                                                                       const std::filesystem::path& backup_file) {
  auto wrap = base::read_file(recovery_wrap_path(open.folder));
  if (!wrap) return std::unexpected(WorkspaceError::file_failed(std::move(wrap.error())));
  if (wrap->size() != kRecoveryWrapSize || !std::equal(open.workspace_id.begin(), open.workspace_id.end(), wrap->begin())) {
    return refused_wrap("is not this workspace's recovery wrap");
  }
  if (open.recovery_wrap) {
    if (*wrap != *open.recovery_wrap) return refused_wrap("is damaged: it is not the wrap this workspace was made with");
    return std::move(*wrap);
  }
  auto beside = base::read_file(recovery_wrap_beside(backup_file));
  if (!beside) {
    if (beside.error().not_found()) return std::move(*wrap);
    return std::unexpected(WorkspaceError::file_failed(std::move(beside.error())));
  }
  const bool same_workspace = beside->size() == kRecoveryWrapSize &&
                              std::equal(open.workspace_id.begin(), open.workspace_id.end(), beside->begin());
  if (same_workspace && *beside != *wrap) {
    return refused_wrap("differs from the one beside the earlier backups, so one of them is damaged; the earlier "
                        "backups keep theirs");
  }
  return std::move(*wrap);
}

}  // namespace

std::expected<void, WorkspaceError> write_workspace_backup(OpenWorkspace& open, const std::filesystem::path& file,
                                                           std::uint64_t created) {
  if (auto made = base::ensure_own_folder(folder_of(file)); !made) return folder_failed(made.error());
  const std::filesystem::path scratch = scratch_path(open.folder);
  auto hold = base::hold_own_folder(scratch);
  if (!hold) return folder_failed(hold.error());

  store::BackupHeader header;
  header.schema = store::kSchemaVersion;
  header.created = created;
  header.workspace_id = open.workspace_id;
  std::array<std::uint8_t, 8> scratch_name{};
  if (auto drawn = crypto::fill_random(header.salt); !drawn) return std::unexpected(WorkspaceError::crypto_failed(drawn.error()));
  if (auto drawn = crypto::fill_random(scratch_name); !drawn) {
    return std::unexpected(WorkspaceError::crypto_failed(drawn.error()));
  }
  const std::string stem = base::hex_encode(scratch_name);
  const store::BackupPaths paths{scratch / (stem + ".db"), scratch / (stem + ".container"),
                                 std::filesystem::path(file.string() + ".partial"), file};

  // The wrap goes beside the backup before the backup takes its name.
  std::optional<WorkspaceError> wrap_failure;
  const store::BeforePlacing copy_wrap = [&]() -> std::expected<void, store::StoreError> {
    auto wrap = read_own_wrap(open, file);
    std::expected<void, base::FileError> written;
    if (wrap) written = write_file(recovery_wrap_beside(file), *wrap);
    if (wrap && written) return {};
    wrap_failure = wrap ? WorkspaceError::file_failed(std::move(written.error())) : std::move(wrap.error());
    return std::unexpected(store::StoreError::file(std::string(wrap_failure->message())));
  };

  crypto::SymmetricKey backup_key = store::derive_backup_key(header, open.workspace_key);
  auto written = store::write_backup(open.database, open.blobs, open.workspace_key, backup_key, header, paths, copy_wrap);
  crypto::wipe_key(backup_key);
  std::error_code ignored;
  std::filesystem::remove(paths.database_copy, ignored);
  std::filesystem::remove(paths.container, ignored);
  if (wrap_failure) return std::unexpected(std::move(*wrap_failure));
  if (!written) return std::unexpected(WorkspaceError::store_failed(std::move(written.error())));
  return {};
}

}  // namespace tallyhand::workspace
