// The background work that set-up starts after the shared state is in place, in this order:
// the mailbox workers (through open_workspace_folder), the sync thread, the notification thread
// and the updater task. Threads are detached operating-system threads with a 2 MiB stack and
// no name; the updater task runs on the shell's runtime. None of them ever stops.
//
// What each piece does in one cycle is a hook (later filled by the sync, notification and
// update services); the schedules are here. Every wait goes through a waiter, so tests run the
// schedules on a fake clock: a waiter that answers false ends the loop (the real one never does).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/events.hpp"
#include "desktop/shell/clock.hpp"
#include "workspace/open.hpp"

namespace tallyhand {

class Shell;

inline constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;

inline constexpr std::chrono::seconds kSyncInterval{120};
// The sync thread makes sure of the model key on every fifth pass, the first included.
inline constexpr std::uint64_t kAiKeyCheckPasses = 5;
inline constexpr std::chrono::seconds kNotificationFirstWait{20};
inline constexpr std::chrono::seconds kNotificationInterval{3600};
inline constexpr std::chrono::seconds kUpdaterFirstWait{60};
inline constexpr std::chrono::seconds kUpdaterInterval{600};
inline constexpr std::uint64_t kUpdateCheckSpacingMillis = 21'600'000;  // 6 hours

// Blocks for the given time; false ends the loop that waits (only fakes answer false).
using Waiter = std::function<bool(std::chrono::milliseconds)>;
// The same for the updater task, which waits on the runtime without holding a thread.
using AsyncWaiter = std::function<boost::asio::awaitable<bool>(std::chrono::milliseconds)>;

// Sleeps the whole time: a sleep cut short by a signal is resumed up to the same deadline.
Waiter sleeping_waiter();
// Waits on a timer of the awaiting task's executor.
AsyncWaiter timer_waiter();

// What one sync pass reports, in the order the sync service gives it.
struct SyncRoundReport {
  std::uint64_t ops_sent = 0;
  std::uint64_t ops_received = 0;
  std::uint64_t files_sent = 0;
  std::uint64_t files_too_large = 0;
  bool storage_full = false;
  std::uint64_t oversized_ops = 0;
  bool new_key = false;
  std::uint64_t conflicts = 0;
};

// The work of each background piece. Unset hooks do nothing (the sync pass answers
// "not_built"); the program sets the sync pass to sync_round_report.
struct BackgroundHooks {
  // One sync pass on its own handle of the workspace folder: its report or its error code.
  std::function<std::expected<SyncRoundReport, std::string>(Shell&)> sync_pass;
  // Makes sure a model key is at hand when some mailbox allows AI reading; the sync thread calls
  // it before the pass, linked or not, on passes 1, 6, 11, ...
  std::function<void(Shell&)> ai_key_check;
  // One notification pass; it takes the workspace lock itself (it posts without it).
  std::function<void(Shell&)> notification_pass;
  // The start time (ms since 1970) of the last update check, none when none was started.
  // Called under the updater state's lock, which the hook takes itself.
  std::function<std::optional<std::uint64_t>(Shell&)> last_check_start;
  // Whether automatic update checks are on (read on the pool for blocking work: it takes the
  // workspace lock).
  std::function<boost::asio::awaitable<bool>(Shell&)> automatic_checks;
  // One update check (it emits "update:state" itself).
  std::function<boost::asio::awaitable<void>(Shell&)> update_check;
};

// One sync round of the shell's workspace folder (run_sync_round) as the sync thread reports it.
std::expected<SyncRoundReport, std::string> sync_round_report(Shell& shell);

// True when a check is due: none started yet, or the last started at least 6 hours before `now`.
bool update_check_due(std::optional<std::uint64_t> last_check_start, std::uint64_t now_millis) noexcept;

// One cycle of the sync thread after its wait: when `workspace_folder` holds the file "linked",
// one pass and its "sync:state" event (a pass that throws reports "internal"); nothing when not
// linked. Takes none of the shell's locks.
void sync_cycle(Shell& shell, const BackgroundHooks& hooks, EventSink& events);

// The loops. They return only when the waiter answers false.
void sync_thread_main(Shell& shell, const BackgroundHooks& hooks, EventSink& events, const Waiter& wait);
void notification_thread_main(Shell& shell, const BackgroundHooks& hooks, const Waiter& wait);
boost::asio::awaitable<void> update_loop_task(Shell& shell, const BackgroundHooks& hooks, Clock clock,
                                              AsyncWaiter wait);

// Starts a detached thread with a stack of `stack_bytes` running `body`; an exception escaping
// `body` is an unrecoverable error (the crash handler records it). A thread that cannot be
// started raises the unrecoverable error "failed to spawn thread".
void start_detached_thread(std::function<void()> body, std::size_t stack_bytes = kThreadStackBytes);

// The hooks of the services built in the shell: the model key's check, the notification pass,
// the updater's gate, the automatic-check setting and the update check. The sync pass is left as
// it is.
void add_service_hooks(BackgroundHooks& hooks);

// Set-up's last steps: the sync thread, the notification thread, then the updater task on the
// shell's runtime. `hooks` and `events` must outlive the process's threads (they live as long as
// the program).
void start_background_work(Shell& shell, const BackgroundHooks& hooks, EventSink& events);

}  // namespace tallyhand
