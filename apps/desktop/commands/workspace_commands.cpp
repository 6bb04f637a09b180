/*
 * Turns the results of the workspace functions into JSON answers for the page or into error codes.
 * Access to the open workspace goes through the guard from lock_core: it tests true while a
 * workspace is open, and install puts a new one in its place. Opening and restoring hold the guard
 * from the first check to the install, whereas founding works under its own mutex and takes the
 * guard only to install. The two recovery-word commands share the phrase kept in the shell's
 * renewed_words and touch it only while holding the guard.
 */
#include "desktop/commands/workspace_commands.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "crypto/recovery.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "workspace/found.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/layout.hpp"
#include "workspace/open.hpp"
#include "workspace/recovery_confirmation.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/restore.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;
using workspace::VaultError;
using workspace::WorkspaceError;

// Foundings take no workspace lock until they install the new workspace; this keeps two of
// them from writing into one folder at the same time.
std::mutex& founding_mutex() {
  static std::mutex mutex;
  return mutex;
}

nlohmann::json words_of(const crypto::RecoveryPhrase& phrase) {
  nlohmann::json words = nlohmann::json::array();
  for (std::string_view word : crypto::mnemonic_words(phrase)) words.push_back(std::string(word));
  return words;
}

ErrorCode vault_code(const VaultError& error) {
  switch (error.kind()) {
    case VaultError::Kind::keychain: return "keychain_refused";
    case VaultError::Kind::key_missing: return "key_missing";
    default: return "cannot_open_workspace";
  }
}

// The code of a failed load_workspace, for opening and for the last step of a restore.
ErrorCode open_code(const WorkspaceError& error) {
  switch (error.kind()) {
    case WorkspaceError::Kind::no_workspace: return "no_workspace";
    case WorkspaceError::Kind::vault_failed:
      // A vault_failed error may carry no vault error, so the pointer-like result is tested before
      // it is read.
      return error.vault_error() ? vault_code(*error.vault_error()) : ErrorCode("cannot_open_workspace");
    default: return "cannot_open_workspace";
  }
}

// Used when the phrase check fails. The same kind can give another code at a later step:
// file_failed is "backup_unreadable" here but "restore_failed" in unpack_code.
ErrorCode check_words_code(const WorkspaceError& error) {
  switch (error.kind()) {
    case WorkspaceError::Kind::wrong_words: return "wrong_words";
    case WorkspaceError::Kind::file_failed: return "backup_unreadable";
    default: return "restore_failed";
  }
}

ErrorCode unpack_code(const WorkspaceError& error) {
  switch (error.kind()) {
    case WorkspaceError::Kind::workspace_exists: return "workspace_exists";
    case WorkspaceError::Kind::wrong_words: return "wrong_words";
    case WorkspaceError::Kind::vault_failed:
      // Only a keychain refusal is told apart here; a vault error of kind key_missing gives
      // "restore_failed", although open_code would answer "key_missing" for it.
      if (error.vault_error() && error.vault_error()->kind() == VaultError::Kind::keychain) return "keychain_refused";
      return "restore_failed";
    default: return "restore_failed";
  }
}

}  // namespace

CommandResult workspace_state(Shell& shell) {
  try {
    {
      // The inner block drops the lock before the folder is looked at, so the file system is not
      // queried under it.
      auto guard = lock_core(shell.core());
      if (guard) return nlohmann::json("open");
    }
    const fs::path vault = shell.core().workspace_folder() / "vault.bin";
    return nlohmann::json(workspace::entry_exists(vault) ? "locked" : "none");
  } catch (...) {
    // The exception is handed on first; "locked" is answered only if that call returns.
    pass_unrecoverable(std::current_exception());
    return nlohmann::json("locked");
  }
}

CommandResult create_workspace(Shell& shell) {
  // Held through the whole founding: a second call waits here, then finds the files of the first
  // and is answered "workspace_exists".
  std::unique_lock founding(founding_mutex());
  auto founded = workspace::found_workspace(shell.core().workspace_folder(), shell.keychain_entry());
  if (!founded) {
    if (founded.error().kind() == WorkspaceError::Kind::workspace_exists) {
      return std::unexpected(ErrorCode("workspace_exists"));
    }
    return std::unexpected(ErrorCode("cannot_create_workspace"));
  }
  // Released before lock_core, so this command does not hold both locks at once.
  founding.unlock();

  nlohmann::json words = words_of(founded->phrase);
  {
    auto guard = lock_core(shell.core());
    guard.install(std::move(founded->workspace));
  }
  return words;
}

CommandResult recovery_words(Shell& shell) {
  auto guard = lock_core(shell.core());
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  // The result has two layers: the outer test tells whether the mark could be read, and
  // *unconfirmed is the mark itself.
  auto unconfirmed = workspace::recovery_words_unconfirmed(*guard);
  if (!unconfirmed) return std::unexpected(ErrorCode("storage"));
  auto& renewed = shell.renewed_words();
  if (!*unconfirmed) return nlohmann::json(nullptr);
  // The kept phrase counts only for the workspace it was made for; after another workspace is
  // installed, the id differs and a new phrase is made.
  if (renewed && renewed->workspace == guard->workspace_id) return words_of(renewed->phrase);
  auto phrase = workspace::renew_recovery_phrase(*guard, shell.keychain_entry());
  if (!phrase) return std::unexpected(ErrorCode("storage"));
  // Stored only after the renewal succeeded, so a failed call keeps nothing and the next one tries
  // again.
  renewed.emplace(Shell::RenewedWords{guard->workspace_id, std::move(*phrase)});
  return words_of(renewed->phrase);
}

CommandResult recovery_words_seen(Shell& shell) {
  auto guard = lock_core(shell.core());
  if (!guard) return std::unexpected(ErrorCode("no_workspace"));
  // The mark is cleared before the kept phrase is dropped: if that fails, recovery_words can still
  // show the same words.
  if (!workspace::confirm_recovery_words(*guard)) return std::unexpected(ErrorCode("storage"));
  shell.renewed_words().reset();
  return nlohmann::json(nullptr);
}

CommandResult open_workspace(Shell& shell) {
  {
    auto guard = lock_core(shell.core());
    if (!guard) {
      const fs::path& folder = shell.core().workspace_folder();
      // Must come before load_workspace, which is given the keychain entry instead of the whole
      // keychain. Only the failure matters here; the value on success is not used.
      if (auto moved = workspace::load_workspace_key(folder, shell.keychain()); !moved) {
        return std::unexpected(vault_code(moved.error()));
      }
      auto opened = workspace::load_workspace(folder, shell.keychain_entry());
      if (!opened) return std::unexpected(open_code(opened.error()));
      guard.install(std::move(*opened));
    }
  }
  // Runs after the guard is released, and also when a workspace was open already.
  open_workspace_folder(shell);
  return nlohmann::json(nullptr);
}

CommandResult restore_workspace(Shell& shell, std::string_view path, std::string_view words) {
  {
    auto guard = lock_core(shell.core());
    if (guard) return std::unexpected(ErrorCode("workspace_exists"));
    // Whole seconds, the fraction cut off: 1700000000123 ms gives 1700000000, the N of the sibling
    // folders' names.
    const std::uint64_t n = unix_millis(shell.now()) / 1000;
    auto restored = workspace::restore_workspace_folder(shell.core().workspace_folder(), shell.keychain_entry(),
                                                        fs::path(path), words, n);
    if (!restored) {
      using Step = workspace::FolderRestoreError::Step;
      // The step that failed chooses the mapping, because one error kind can mean different things
      // to the user at different steps.
      switch (restored.error().step) {
        case Step::words: return std::unexpected(check_words_code(restored.error().error));
        case Step::unpack: return std::unexpected(unpack_code(restored.error().error));
        case Step::place: return std::unexpected(ErrorCode("restore_failed"));
        case Step::open: return std::unexpected(open_code(restored.error().error));
      }
      return std::unexpected(ErrorCode("restore_failed"));
    }
    guard.install(std::move(*restored));
  }
  open_workspace_folder(shell);
  return nlohmann::json(nullptr);
}

}  // namespace tallyhand
