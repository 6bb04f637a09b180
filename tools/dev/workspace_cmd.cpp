// ws-init FOLDER / ws-backup FOLDER FILE / ws-restore FILE FOLDER WORDS...: found a workspace,
// back it up, restore it with the recovery phrase. The root key lives in the system keychain
// (the Secret Service), so these run under scripts/with-keyring in tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "base/encoding.hpp"
#include "command.hpp"
#include "crypto/phrase.hpp"
#include "crypto/random.hpp"
#include "crypto/recovery.hpp"
#include "store/backup.hpp"
#include "store/schema.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/restore.hpp"

namespace tallyhand::dev {
namespace {

int failed(std::string_view message) {
  fmt::print(stderr, "{}\n", message);
  return 1;
}

void print_identity(const workspace::OpenWorkspace& open) {
  fmt::print("workspace {}\ndevice {}\n", base::hex_encode(open.workspace_id), base::hex_encode(open.device_id));
}

int run_ws_init(std::span<const std::string> args) {
  if (args.size() != 1) return usage("ws-init FOLDER");
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto founded = workspace::found_workspace(args[0], entry);
  if (!founded) return failed(founded.error().message());
  const std::vector<std::string_view> words = crypto::mnemonic_words(founded->phrase);
  fmt::print("{}\n", crypto::join_phrase_words(words));
  return 0;
}

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Writes the backup of the open workspace to `file` as the backup command does: staged in the
// workspace's "scratch" folder, written to "<file>.partial" and renamed, with the folder's
// recovery wrap copied beside it.
int write_backup_file(workspace::OpenWorkspace& open, const std::filesystem::path& file) {
  const std::filesystem::path scratch = workspace::scratch_path(open.folder);
  std::error_code made;
  std::filesystem::create_directories(scratch, made);
  if (made) return failed(fmt::format("cannot create \"{}\": {}", scratch.string(), made.message()));
  // The backup's folder, with any missing parents, as the backup command makes its folder.
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), made);
    if (made) return failed(fmt::format("cannot create \"{}\": {}", file.parent_path().string(), made.message()));
  }

  store::BackupHeader header;
  header.schema = store::kSchemaVersion;
  header.created = unix_seconds_now();
  header.workspace_id = open.workspace_id;
  std::array<std::uint8_t, 8> scratch_name{};
  if (auto drawn = crypto::fill_random(header.salt); !drawn) return failed(drawn.error().message());
  if (auto drawn = crypto::fill_random(scratch_name); !drawn) return failed(drawn.error().message());

  const std::string stem = base::hex_encode(scratch_name);
  const store::BackupPaths paths{scratch / (stem + ".db"), scratch / (stem + ".container"),
                                 std::filesystem::path(file.string() + ".partial"), file};
  const crypto::SymmetricKey backup_key = store::derive_backup_key(header, open.workspace_key);
  auto written = store::write_backup(open.database, open.blobs, open.workspace_key, backup_key, header, paths);
  std::error_code ignored;
  std::filesystem::remove(paths.database_copy, ignored);
  std::filesystem::remove(paths.container, ignored);
  if (!written) {
    std::filesystem::remove(paths.partial, ignored);
    return failed(written.error().message());
  }

  const std::filesystem::path wrap_target = workspace::recovery_wrap_beside(file);
  if (auto copied = workspace::copy_file(workspace::recovery_wrap_path(open.folder), wrap_target); !copied) {
    return failed(copied.error().message());
  }
  return 0;
}

int run_ws_backup(std::span<const std::string> args) {
  if (args.size() != 2) return usage("ws-backup FOLDER FILE");
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto open = workspace::load_workspace(args[0], entry);
  if (!open) return failed(open.error().message());
  if (const int status = write_backup_file(*open, args[1]); status != 0) return status;
  print_identity(*open);
  return 0;
}

int run_ws_restore(std::span<const std::string> args) {
  if (args.size() < 3) return usage("ws-restore FILE FOLDER WORDS...");
  std::string phrase;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i > 2) phrase += ' ';
    phrase += args[i];
  }
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto restored = workspace::restore_from_backup(args[1], entry, args[0], phrase);
  if (!restored) return failed(restored.error().message());
  print_identity(*restored);
  return 0;
}

const Registration init_registration{
    {"ws-init", "founds a workspace in FOLDER and prints its 24 recovery words", run_ws_init}};
const Registration backup_registration{
    {"ws-backup", "writes a backup of the workspace in FOLDER to FILE, with its recovery wrap beside it",
     run_ws_backup}};
const Registration restore_registration{
    {"ws-restore", "restores the backup FILE into FOLDER with the recovery WORDS", run_ws_restore}};

}  // namespace
}  // namespace tallyhand::dev
