// ws-init FOLDER / ws-backup FOLDER FILE / ws-restore FILE FOLDER WORDS...: found a workspace,
// back it up, restore it with the recovery phrase (as the page's restore command does: into a
// sibling folder first, then moved over FOLDER, which may hold a workspace already). The root key lives in the system keychain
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
#include "dev_workspace.hpp"
#include "crypto/phrase.hpp"
#include "crypto/random.hpp"
#include "crypto/recovery.hpp"
#include "store/backup.hpp"
#include "store/schema.hpp"
#include "workspace/backup.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/restore.hpp"

namespace tallyhand::dev {
namespace {

void print_identity(const workspace::OpenWorkspace& open) {
  fmt::print("workspace {}\ndevice {}\n", base::hex_encode(open.workspace_id), base::hex_encode(open.device_id));
}

int run_ws_init(std::span<const std::string> args) {
  if (args.size() != 1) return usage("ws-init FOLDER");
  const workspace::KeychainEntry entry = workspace::keychain_entry(workspace::kBundleIdentifier);
  auto founded = workspace::found_workspace(args[0], entry);
  if (!founded) return failed(founded.error().describe());
  const std::vector<std::string_view> words = crypto::mnemonic_words(founded->phrase);
  fmt::print("{}\n", crypto::join_phrase_words(words));
  return 0;
}

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Writes the backup of the open workspace to `file` with the code the backup command runs: staged
// in the workspace's "scratch" folder, written to "<file>.partial", the recovery wrap copied
// beside it, then renamed.
int write_backup_file(workspace::OpenWorkspace& open, const std::filesystem::path& file) {
  auto written = workspace::write_workspace_backup(open, file, unix_seconds_now());
  if (!written) return failed(written.error().describe());
  return 0;
}

int run_ws_backup(std::span<const std::string> args) {
  if (args.size() != 2) return usage("ws-backup FOLDER FILE");
  auto open = open_workspace_in(args[0]);
  if (!open) return 1;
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
  // The page's restore command runs the same code: unpacked into a sibling folder, then moved
  // into place, so a kill never leaves an incomplete folder that opens.
  auto restored = workspace::restore_workspace_folder(args[1], entry, args[0], phrase, unix_seconds_now());
  if (!restored) return failed(restored.error().error.describe());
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
