// The updater state `tallyhand::updater::Updates`, the view of it the page receives (as the
// answer of the update commands and as the event "update:state"), the check-and-download task,
// the update commands and the automatic-check setting.
//
// The state has its own lock, held only to read or change its fields: never while the network,
// the disk or another lock is used. A holder unwound by an exception leaves it broken, and the
// next taker resets the state to its initial value ("idle", nothing pending or ready, no times).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/breakable_mutex.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/services/self_updater.hpp"

namespace tallyhand {
class Shell;
}

namespace tallyhand::updater {

// `not_set_up` is never stored: the view reads it whenever this computer has no manifest address
// or no key to check updates against.
enum class UpdateStatus : std::uint8_t { idle, checking, up_to_date, downloading, ready, failed, not_set_up };

// "idle", "checking", "up_to_date", "downloading", "ready", "failed", "not_set_up".
std::string_view status_name(UpdateStatus status) noexcept;

// The downloaded, verified update waiting to be installed; the archive stays in memory only.
struct ReadyUpdate {
  UpdateOffer update;
  std::vector<std::uint8_t> archive;
  std::optional<std::string> notes_en;
  std::optional<std::string> notes_fr;
};

struct UpdateFields {
  std::optional<std::uint64_t> checked_at;       // seconds, when the last check ended
  std::optional<std::uint64_t> last_attempt_ms;  // when the last check began
  std::optional<std::string> pending;            // the version being downloaded
  std::optional<ReadyUpdate> ready;
  bool busy = false;
  UpdateStatus status = UpdateStatus::idle;
};

class Updates {
 public:
  class [[nodiscard]] Guard {
   public:
    UpdateFields& operator*() noexcept { return *fields_; }
    UpdateFields* operator->() noexcept { return fields_; }

   private:
    friend class Updates;
    explicit Guard(Updates& updates);
    base::BreakableMutex::Guard guard_;
    UpdateFields* fields_;
  };

  // Takes the lock; a broken one resets the state first and clears the mark.
  Guard lock() { return Guard(*this); }

 private:
  base::BreakableMutex mutex_;
  UpdateFields fields_;
};

// What the page sees of the state.
struct UpdateStateView {
  std::string current;
  UpdateStatus status = UpdateStatus::idle;
  std::optional<std::string> ready;
  std::optional<std::string> notes_en;
  std::optional<std::string> notes_fr;
  std::optional<std::string> pending;
  std::optional<std::uint64_t> checked_at;
  bool automatic = true;
};

// {"current", "status", "ready", "notes": {"en", "fr"}, "pending", "checked_at", "automatic"},
// keys in that order.
nlohmann::ordered_json update_state_json(const UpdateStateView& view);
std::string write_update_state(const UpdateStateView& view);

// Release notes as the page shows them: a JSON string trimmed of white space at both ends and
// cut to its first 2,000 characters (Unicode scalar values); none when empty or not a string.
std::optional<std::string> release_notes(const nlohmann::json& value);

}  // namespace tallyhand::updater

namespace tallyhand {

// Whether automatic checks are on: the device-local note "updates.automatic" of the open
// workspace is not exactly "off". No workspace, no note and a read failure all read as on. Takes
// the workspace lock.
bool update_checks_setting(Shell& shell);

// The view of the state with the given setting; takes only the updater state's lock. Status
// "not_set_up" when the shell's updates are not set up.
updater::UpdateStateView update_state_view(Shell& shell, bool automatic);

// The view with the setting read on the pool for blocking work (a failed read counts as on).
boost::asio::awaitable<updater::UpdateStateView> read_update_state(Shell& shell);

// Emits "update:state" with a fresh view; a failure to emit is ignored.
boost::asio::awaitable<void> emit_update_state(Shell& shell);

// One check and, when a newer version is offered, its download: nothing when one is under way
// or when updates are not set up.
// Sets the state as the check goes and emits "update:state" at each change.
boost::asio::awaitable<void> update_check_task(Shell& shell);

// The start of the last check (ms), for the periodic task's gate.
std::optional<std::uint64_t> last_update_check_start(Shell& shell);

// The commands.
boost::asio::awaitable<CommandResult> update_state(Shell& shell, Arguments& arguments, const CommandRow& row);
// Starts a check unless one is under way, and answers the view; with updates not set up it starts
// nothing and answers the "not_set_up" view at once.
boost::asio::awaitable<CommandResult> check_for_updates(Shell& shell, Arguments& arguments, const CommandRow& row);
// {"on": bool}: writes the note "on" or "off" ("no_workspace", "storage"), emits and answers the
// view with "automatic" the new value.
boost::asio::awaitable<CommandResult> set_update_checks(Shell& shell, Arguments& arguments, const CommandRow& row);
// Installs the ready update under the workspace lock and restarts: "move_to_applications" when
// the program runs from a folder it cannot replace (a build tree), "no_update" without a ready
// update, "update_failed" when the installation fails (the update is put back and
// "update:state" emitted). On success the process ends without answering; a restart hook that
// returns (tests) releases the lock and answers null.
boost::asio::awaitable<CommandResult> restart_to_update(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
