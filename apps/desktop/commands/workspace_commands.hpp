// The four workspace commands: whether a workspace is open, founding one, opening the one the
// folder holds, and rebuilding the folder from a backup and its recovery phrase. None records
// its codes; all run in their call's task without a blocking step.
#pragma once

#include <string_view>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

// "open" when a workspace is open; else "locked" when the folder holds an entry "vault.bin" (of
// any kind) and "none" when it does not. An exception on the way answers "locked".
CommandResult workspace_state(Shell& shell);

// Founds a workspace in the folder and answers its 24 recovery words, shown once and kept
// nowhere. "workspace_exists" when the folder holds "workspace.db" or "vault.bin" (whether or not
// a workspace is open), "cannot_create_workspace" for every later failure. The workspace is built
// beside the folder and takes its place only once it opens, so neither a failure nor a kill
// leaves half a workspace in the folder. It is marked as having unconfirmed words until
// recovery_words_seen. The new workspace replaces any open one. Two foundings are kept apart.
CommandResult create_workspace(Shell& shell);

// recovery_words {}: null when the open workspace's recovery words were confirmed; else new
// words for it (workspace::renew_recovery_phrase: the words of the founding may never have been
// seen), the same ones on every call of this run until they are confirmed. "no_workspace",
// "storage" when they cannot be made or kept.
CommandResult recovery_words(Shell& shell);

// recovery_words_seen {}: the page showed the words and the user confirmed having written them
// down; the mark of unconfirmed words goes. null; "no_workspace", "storage".
CommandResult recovery_words_seen(Shell& shell);

// Opens the workspace the folder holds (null when one is open already), after moving a root key
// kept under the development name to the main item. "no_workspace", "key_missing",
// "keychain_refused" or "cannot_open_workspace"; nothing changes on failure.
CommandResult open_workspace(Shell& shell);

// Rebuilds the workspace folder from the backup at `path` (with the "recovery.wrap" beside it)
// and the phrase `words`, under the workspace lock throughout. The phrase is checked before
// anything is written. The backup is unpacked into the sibling "workspace-restoring-N" (N the
// Unix seconds), which is removed on every failure; a folder that is not empty is moved aside
// to "workspace-locked-N" and kept, and moved back when the restored one cannot take its place.
CommandResult restore_workspace(Shell& shell, std::string_view path, std::string_view words);

}  // namespace tallyhand
