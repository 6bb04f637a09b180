/*
 * Builds the shell and its core from the options, opens the saved workspace at start and winds the
 * mailbox workers down at the end. open_at_start is a separate step after construction;
 * headless_shell joins the two and returns an error text when the workspace folder cannot be
 * determined.
 */
#include "desktop/shell.hpp"

#include <utility>

#include <fmt/core.h>

#include "base/folders.hpp"
#include "desktop/commands.hpp"
#include "platform/secret_service.hpp"
#include "mail/token_client.hpp"
#include "workspace/keychain_entry.hpp"

namespace tallyhand {

// Null options fall back to the defaults named here. core_ keeps a pointer to entry_, which is
// made from keychain_, so those two must be initialized first.
Shell::Shell(ShellOptions options)
    : keychain_(options.keychain != nullptr ? options.keychain : &platform::system_keychain()),
      entry_(workspace::keychain_entry(workspace::kBundleIdentifier, *keychain_)),
      operations_(options.operations != nullptr ? options.operations : &tool_operations()),
      opener_(options.opener != nullptr ? options.opener : &system_opener()),
      clock_(options.clock ? std::move(options.clock) : system_clock()),
      core_(std::move(options.workspace_folder), entry_),
      handler_(make_command_handler(*this)),
      microsoft_renewal_(mail::microsoft_renewal()),
      runtime_(options.workers, options.blocking_threads) {}

Shell::~Shell() {
  // The workers use the shell's state: they end before it goes.
  stop_mailbox_workers(*this);
  (void)wait_for_mailbox_workers(*this, std::chrono::seconds(10));
  // Done whether or not the ten seconds were enough.
  detach_mailbox_workers(*this);
}

void Shell::open_at_start() {
  if (auto moved = workspace::load_workspace_key(core_.workspace_folder(), *keychain_); !moved) {
    fmt::print(stderr, "keychain: the development name could not be read\n");
  }
  auto opened = workspace::load_workspace(core_.workspace_folder(), entry_);
  if (!opened) return;
  {
    // The workspace is loaded before the lock is taken, which is held just for the swap.
    auto guard = lock_core(core_);
    guard.install(std::move(*opened));
  }
  open_workspace_folder(*this);
}

std::expected<std::unique_ptr<Shell>, std::string> headless_shell(Operations* operations) {
  auto folder = base::workspace_folder();
  if (!folder) return std::unexpected(folder.error().message());
  ShellOptions options;
  options.workspace_folder = std::move(*folder);
  options.operations = operations;
  auto shell = std::make_unique<Shell>(std::move(options));
  shell->open_at_start();
  return shell;
}

}  // namespace tallyhand
