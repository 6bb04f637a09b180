/*
 * Runs three recurring jobs, sync, notifications and update checks, as loops that share one shape:
 * wait first, work, then wait again. start_background_work puts the first two on detached threads
 * and the third on the runtime as a coroutine, and they all share the same Shell and hook table by
 * reference. The loops read the hooks without a lock, so the table has to be filled, by
 * add_service_hooks among others, before they start. Errors end up in pass_unrecoverable:
 * sync_cycle handles those of a pass itself and its loop goes on, while an exception leaving one
 * of the other two loops ends that loop for good.
 */
#include "desktop/app/background.hpp"

#include <pthread.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/commands/ai_commands.hpp"
#include "desktop/app/crash_log.hpp"
#include "desktop/services/notify.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "desktop/services/updater.hpp"

namespace tallyhand {

Waiter sleeping_waiter() {
  return [](std::chrono::milliseconds duration) {
    // sleep_until resumes after an interruption and never wakes before the deadline.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
    return true;
  };
}

AsyncWaiter timer_waiter() {
  return [](std::chrono::milliseconds duration) -> boost::asio::awaitable<bool> {
    // The timer lives in the coroutine's frame, so it outlasts the suspension below. A cancelled
    // wait comes out of use_awaitable as an exception and not as false, so it ends the task
    // through its completion handler.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return true;
  };
}

bool update_check_due(std::optional<std::uint64_t> last_check_start, std::uint64_t now_millis) noexcept {
  if (!last_check_start) return true;
  // The first comparison keeps the unsigned subtraction from wrapping when the clock was set back;
  // such a clock answers false until it has caught up. With a last start of 1,000,000, a check is
  // due from 22,600,000 on and not yet at 22,599,999.
  return now_millis >= *last_check_start && now_millis - *last_check_start >= kUpdateCheckSpacingMillis;
}

std::expected<SyncRoundReport, std::string> sync_round_report(Shell& shell) {
  auto outcome = run_sync_round(shell);
  if (!outcome) return std::unexpected(std::string(outcome.error()));
  // The values are matched to the fields by position, not by name: quota_full fills storage_full,
  // for instance. Swapping two counters of the same type would still compile, so keep this order
  // in step with SyncRoundReport.
  return SyncRoundReport{outcome->sent,          outcome->received,      outcome->files_sent, outcome->files_too_large,
                         outcome->quota_full,    outcome->oversized_ops, outcome->new_key,    outcome->conflicts};
}

void sync_cycle(Shell& shell, const BackgroundHooks& hooks, EventSink& events) {
  std::error_code ec;
  // The file is looked for again in each cycle, so linking or unlinking takes effect at the next
  // pass without a restart. With the error code overload, a folder that cannot be examined counts
  // as not linked and does not throw.
  if (!std::filesystem::exists(shell.core().workspace_folder() / "linked", ec)) return;
  SyncOutcome outcome;
  try {
    // An unset hook is turned into an ordinary error result, so "not_built" reaches the page by
    // the same path as any other error code.
    auto report = hooks.sync_pass ? hooks.sync_pass(shell)
                                  : std::expected<SyncRoundReport, std::string>(std::unexpected("not_built"));
    if (report) {
      outcome.ok = true;
      outcome.received = report->ops_received;
      outcome.conflicts = report->conflicts;
    } else {
      outcome.code = report.error();
    }
  } catch (...) {
    pass_unrecoverable(std::current_exception());
    // The outcome is replaced as a whole, so nothing filled in before the exception goes out with
    // the event below.
    outcome = SyncOutcome{false, "internal", 0, 0};
  }
  (void)emit_event(events, "sync:state", sync_state_payload(outcome));
}

void sync_thread_main(Shell& shell, const BackgroundHooks& hooks, EventSink& events, const Waiter& wait) {
  // The wait runs between passes, not on a fixed beat, so a long pass delays the next one and two
  // never overlap. Pass 0 starts after the first 120 seconds and checks the key; the next check is
  // on pass 5, a further 600 seconds of waiting later.
  for (std::uint64_t pass = 0; wait(kSyncInterval); ++pass) {
    if (pass % kAiKeyCheckPasses == 0 && hooks.ai_key_check) {
      // A breakdown of the check is recorded and ends neither the pass nor the thread.
      try {
        hooks.ai_key_check(shell);
      } catch (...) {
        pass_unrecoverable(std::current_exception());
      }
    }
    sync_cycle(shell, hooks, events);
  }
}

void notification_thread_main(Shell& shell, const BackgroundHooks& hooks, const Waiter& wait) {
  if (!wait(kNotificationFirstWait)) return;
  do {
    bool open = false;
    {
      // The lock is taken just to learn whether the guard tests true. The inner scope gives it
      // back before the hook runs, because the hook takes the workspace lock itself.
      auto guard = lock_core(shell.core());
      open = static_cast<bool>(guard);
    }
    if (open && hooks.notification_pass) hooks.notification_pass(shell);
  } while (wait(kNotificationInterval));
}

// The clock and the waiter are taken by value so that they live in the coroutine's frame; the
// shell and the hooks are references and must outlive the task.
boost::asio::awaitable<void> update_loop_task(Shell& shell, const BackgroundHooks& hooks, Clock clock,
                                              AsyncWaiter wait) {
  if (!co_await wait(kUpdaterFirstWait)) co_return;
  do {
    const auto last = hooks.last_check_start ? hooks.last_check_start(shell) : std::nullopt;
    const bool due = update_check_due(last, unix_millis(clock()));
    // The order matters: the setting is read only once a check is due, which spares the blocking
    // pool and the workspace lock on the other rounds. With a round every 600 seconds and a
    // spacing of 21,600, that is roughly one round in 36.
    if (due && hooks.automatic_checks && hooks.update_check && co_await hooks.automatic_checks(shell)) {
      co_await hooks.update_check(shell);
    }
  } while (co_await wait(kUpdaterInterval));
}

namespace {

void* thread_entry(void* raw) noexcept {
  // Takes over the function object that start_detached_thread let go of, so it is deleted however
  // the body ends.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  // An unrecoverable error ends this thread only: what the body held is released as it unwinds
  // (a workspace lock is marked broken, so its next taker reopens the workspace), the crash log
  // records the error, and the thread is not started again.
  try {
    (*body)();
  } catch (...) {
    pass_unrecoverable(std::current_exception());
  }
  return nullptr;
}

}  // namespace

void start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) fail_unrecoverably("failed to spawn thread");
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  // The steps stop at the first failure, and the attributes are destroyed on either outcome before
  // the error is raised. Nobody joins the thread, hence the detached state.
  const bool made = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                    ::pthread_create(&thread, &attributes, thread_entry, owned.get()) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!made) fail_unrecoverably("failed to spawn thread");
  // Ownership is dropped only once the thread exists; on failure the pointer still deletes the
  // body. The new thread may already have run and deleted it by now, which does no harm since
  // release() does not touch the object.
  owned.release();
}

void add_service_hooks(BackgroundHooks& hooks) {
  hooks.ai_key_check = [](Shell& shell) { refresh_ai_key(shell); };
  hooks.notification_pass = [](Shell& shell) { notification_pass(shell); };
  hooks.last_check_start = [](Shell& shell) { return last_update_check_start(shell); };
  hooks.automatic_checks = [](Shell& shell) -> boost::asio::awaitable<bool> {
    auto read = [&shell] { return update_checks_setting(shell); };
    // A read that cannot be run counts as not due.
    co_return (co_await run_blocking(shell.runtime().blocking(), std::move(read))).value_or(false);
  };
  hooks.update_check = [](Shell& shell) { return update_check_task(shell); };
}

void start_background_work(Shell& shell, const BackgroundHooks& hooks, EventSink& events) {
  // The emitter is set before the threads start and stays in the settings after this function
  // returns, so `events` has to live as long as they may call it.
  shell.mailbox_worker_settings().set_emitter(
      [&events](std::string_view mailbox, std::string_view state, std::optional<std::uint64_t> retry_in) {
        (void)emit_mail_state(events, mailbox, state, retry_in);
      });
  start_detached_thread([&shell, &hooks, &events] { sync_thread_main(shell, hooks, events, sleeping_waiter()); });
  start_detached_thread([&shell, &hooks] { notification_thread_main(shell, hooks, sleeping_waiter()); });
  boost::asio::co_spawn(shell.runtime().workers(),
                        update_loop_task(shell, hooks, [&shell] { return shell.now(); }, timer_waiter()),
                        // An exception that ends the task ends that task only; the crash log
                        // records it.
                        [](std::exception_ptr failure) noexcept { pass_unrecoverable(failure); });
}

}  // namespace tallyhand
