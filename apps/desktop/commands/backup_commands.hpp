// The backup commands of the settings page: writing a backup of the open workspace into the
// backups folder now (older ones thinned out), and the time of the newest backup there.
#pragma once

#include <filesystem>
#include <optional>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

// "Tallyhand backups" in "Documents" in the user's home folder; none when HOME is not an
// absolute path. Creates nothing.
std::optional<std::filesystem::path> backups_folder();

// Writes a backup of the open workspace into the backups folder, under the workspace lock, on the
// pool for blocking work (workspace::back_up_into at the clock's second), and answers {"created",
// "folder"}. "storage" without a backups folder, "no_workspace" when none is open,
// "backup_failed" for any failure of the run (the backup stays when only the pruning failed).
boost::asio::awaitable<CommandResult> back_up_now(Shell& shell, const CommandRow& row);

// {"created", "folder"} of the newest backup the folder's file names tell of, null when there is
// none or the folder cannot be listed; "storage" without a backups folder. Takes no lock.
CommandResult last_backup();

// Creates the backups folder when missing ("storage" when it cannot be, or without a backups
// folder) and asks the shell's opener to open it, which shows it in the file manager
// ("cannot_open" when that fails); answers null. On the pool for blocking work; takes no lock.
boost::asio::awaitable<CommandResult> show_backups(Shell& shell, const CommandRow& row);

}  // namespace tallyhand
