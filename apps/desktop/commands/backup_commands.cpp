/*
 * Finds the backups folder, writes a backup into it, tells of the newest one and opens the folder
 * for the user. The commands start from `backups_folder` and answer "storage" without one. Writing
 * and opening run as blocking steps, while `last_backup` works on the caller's thread. Both
 * answers that tell of a backup are built by `backup_entry`, so the page reads one shape.
 */
#include "desktop/commands/backup_commands.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/folders.hpp"
#include "desktop/shell/clock.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "workspace/backups_folder.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;

// The folder's path as the page reads it: bytes that are not UTF-8 become U+FFFD.
std::string folder_text(const fs::path& folder) {
  // A plain dump throws on bytes that are not UTF-8. Writing with the replacing handler and
  // parsing the text back gives a string that `answer_of` can later write.
  const std::string written = nlohmann::json(folder.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(written).get<std::string>();
}

nlohmann::json backup_entry(std::uint64_t created, const fs::path& folder) {
  nlohmann::json entry = nlohmann::json::object();
  entry["created"] = created;
  entry["folder"] = folder_text(folder);
  return entry;
}

}  // namespace

std::optional<fs::path> backups_folder() {
  auto home = base::home_folder();
  if (!home) return std::nullopt;
  return *home / "Documents" / "Tallyhand backups";
}

boost::asio::awaitable<CommandResult> back_up_now(Shell& shell, const CommandRow& row) {
  const auto folder = backups_folder();
  if (!folder) co_return std::unexpected(ErrorCode("storage"));
  // A named work object: a lambda made inside the co_await expression would be destroyed twice
  // by the compiler's coroutine code.
  auto work = [&shell, &folder]() -> CommandResult {
    // Taken inside the work, so that waiting for the lock holds up a pool thread and not the
    // coroutine's worker.
    auto guard = lock_core(shell.core());
    if (!guard) return std::unexpected(ErrorCode("no_workspace"));
    // Whole seconds, the rest cut off: 1700000000999 ms gives 1700000000. The clock is read after
    // the lock is held, so time spent waiting does not make the backup look older.
    const std::uint64_t created = unix_millis(shell.now()) / 1000;
    if (!workspace::back_up_into(*guard, *folder, created)) return std::unexpected(ErrorCode("backup_failed"));
    return backup_entry(created, *folder);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

CommandResult last_backup() {
  const auto folder = backups_folder();
  if (!folder) return std::unexpected(ErrorCode("storage"));
  const auto newest = workspace::newest_backup(*folder);
  if (!newest) return nlohmann::json(nullptr);
  return backup_entry(*newest, *folder);
}

boost::asio::awaitable<CommandResult> show_backups(Shell& shell, const CommandRow& row) {
  auto folder = backups_folder();
  if (!folder) co_return std::unexpected(ErrorCode("storage"));
  auto work = [&shell, folder = std::move(*folder)]() -> CommandResult {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return std::unexpected(ErrorCode("storage"));
    if (!shell.opener().open_file(folder)) return std::unexpected(ErrorCode("cannot_open"));
    return nlohmann::json(nullptr);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
