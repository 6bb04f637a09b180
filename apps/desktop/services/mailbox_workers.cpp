/*
 * Brings the running mail threads in line with the mailboxes of the open workspace. A start pass
 * reads the usable connections from the database, raises the stop signal of workers no longer
 * wanted, and starts a detached thread for a usable mailbox that has none. The table in the core
 * holds the sending ends of the stop signals, while the threads report back through the shared
 * link, whose mutex guards the shell pointer. Locks are taken in the order workspace, workers,
 * link. Ending the workers takes three calls in order: stop, wait, detach, as stopping only raises
 * signals.
 */
#include "desktop/services/mailbox_workers.hpp"

#include <pthread.h>

#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <string>
#include <vector>

#include "desktop/commands/ai_commands.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/shell.hpp"
#include "documents/job_queue.hpp"
#include "ingest/worker.hpp"
#include "platform/power.hpp"
#include "store/read.hpp"
#include "workspace/keychain_entry.hpp"
#include "workspace/open.hpp"

namespace tallyhand {
namespace {

// The worker thread also reads attached documents (PDF, DOCX, spreadsheets), whose libraries
// need more stack than the 2 MiB of the shell's other threads.
constexpr std::size_t kWorkerStackBytes = 8 * 1024 * 1024;

// A mailbox row's connection settings, when they are usable.
struct Connection {
  std::string host;
  std::uint16_t port = 993;
  std::string username;
  std::string provider = "imap";
};

// Yields nothing when the row cannot be read, is missing or deleted, or lacks a host, port or
// username of the right type. Only types are checked, so the texts may still be empty.
std::optional<Connection> connection_of(store::WorkspaceDb& db, const std::string& id) {
  auto row = store::read_row(db, "mailbox", id);
  if (!row || !*row || (*row)->deleted) return std::nullopt;
  const auto group = (*row)->groups.find("connection");
  if (group == (*row)->groups.end() || !group->second.is_object()) return std::nullopt;
  const nlohmann::json& settings = group->second;
  const auto host = settings.find("host");
  const auto port = settings.find("port");
  const auto username = settings.find("username");
  // A JSON integer may be held as signed or unsigned, so both are accepted, the signed kind from
  // zero up. A negative port has to be refused here because the unsigned read below would wrap it.
  if (host == settings.end() || !host->is_string() || username == settings.end() || !username->is_string() ||
      port == settings.end() || !(port->is_number_unsigned() || (port->is_number_integer() && port->get<std::int64_t>() >= 0))) {
    return std::nullopt;
  }
  Connection connection;
  connection.host = host->get<std::string>();
  connection.username = username->get<std::string>();
  const std::uint64_t number = port->get<std::uint64_t>();
  // 70,000 gives 993, where a bare cast would keep the low 16 bits and give 4,464. 0 passes
  // through unchanged.
  connection.port = number >= 65'536 ? 993 : static_cast<std::uint16_t>(number);
  const auto provider = settings.find("provider");
  if (provider != settings.end() && provider->is_string()) connection.provider = provider->get<std::string>();
  return connection;
}

// Uses pthreads directly because std::thread has no way to set a stack size. The thread is
// detached, so nothing can join it and its end shows only in the running count.
void start_thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
        (*run)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attributes);
  // Without a thread to take the body, `owned` still holds it and frees it as the exception
  // leaves. Once started, the thread is the owner, and the release below prevents a second free.
  if (started != 0) throw std::system_error(started, std::generic_category(), "failed to spawn thread");
  (void)owned.release();
}

// Raises the worker's signal and drops it, which closes it.
void stop_entry(Core::MailboxWorkers& workers, Core::MailboxWorkers::iterator entry) {
  // Call with the worker lock held. The thread may run on for a while after this, and the erase
  // invalidates the iterator.
  entry->second.raise();
  workers.erase(entry);
}

}  // namespace

void MailboxWorkerSettings::set_emitter(MailStateEmitter emitter) {
  std::lock_guard lock(mutex_);
  emitter_ = std::move(emitter);
}

void MailboxWorkerSettings::emit(std::string_view mailbox, std::string_view state,
                                 std::optional<std::uint64_t> retry_in) const {
  // The emitter is copied out and called after the unlock, so it may itself use these settings
  // without deadlocking on the mutex.
  MailStateEmitter emitter;
  {
    std::lock_guard lock(mutex_);
    emitter = emitter_;
  }
  if (emitter) emitter(mailbox, state, retry_in);
}

void MailboxWorkerSettings::thread_started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void MailboxWorkerSettings::thread_ended() {
  // The mutex is held from the decrement through the notify, so a waiter cannot see zero and
  // return before the notify has been made.
  std::lock_guard lock(mutex_);
  --running_;
  changed_.notify_all();
}

std::size_t MailboxWorkerSettings::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool MailboxWorkerSettings::wait_until_none(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void open_workspace_folder(Shell& shell) {
  auto guard = lock_core(shell.core());
  auto workers = shell.core().lock_mailbox_workers();
  if (!guard) {
    while (!workers->empty()) stop_entry(*workers, workers->begin());
    return;
  }
  workspace::OpenWorkspace& open = *guard;
  std::uint64_t& started_for = shell.core().mailbox_workers_generation();
  if (started_for != guard.generation()) {
    // Another workspace (or the same one opened afresh): its workers are not this one's, and
    // the jobs an earlier run left running go back to the queue, once, before any worker runs.
    while (!workers->empty()) stop_entry(*workers, workers->begin());
    (void)documents::requeue_running_jobs(open.database);
    // `started_for` is a reference into the core, so this assignment is what makes later passes
    // skip the block.
    started_for = guard.generation();
  }

  auto ids = store::list_row_ids(open.database, "mailbox");
  // A failed listing counts as no mailboxes, so the loop below then stops every worker.
  std::vector<std::string> mailboxes = ids ? std::move(*ids) : std::vector<std::string>{};
  std::map<std::string, Connection> usable;
  for (const std::string& id : mailboxes) {
    if (auto connection = connection_of(open.database, id)) usable.emplace(id, std::move(*connection));
  }
  for (auto entry = workers->begin(); entry != workers->end();) {
    // Taken before the entry may be erased, which would leave `entry` unusable for stepping on.
    auto next = std::next(entry);
    if (!usable.contains(entry->first)) stop_entry(*workers, entry);
    entry = next;
  }

  MailboxWorkerSettings& settings = shell.mailbox_worker_settings();
  for (auto& [id, connection] : usable) {
    // A running worker keeps the settings it started with; a changed connection reaches it through
    // restart_mailbox_worker.
    if (workers->contains(id)) continue;
    auto handle = workspace::load_workspace(shell.core().workspace_folder(), shell.keychain_entry());
    if (!handle) continue;
    auto [sender, receiver] = ingest::make_stop_signal();
    // A copy, so the default filled in below stays out of the shared settings.
    ingest::MailboxWorkerConfig config = settings.config;
    // Reading documents and asking the model wait for full power (mains, no power saver): on
    // battery a worker only fetches mail.
    if (!config.background_work_allowed) config.background_work_allowed = [] { return platform::on_full_power(); };
    auto input = std::make_shared<ingest::WorkerInput>(ingest::WorkerInput{
        id,
        connection.host,
        connection.port,
        connection.username,
        connection.provider,
        shell.core().workspace_folder(),
        std::move(*handle),
        mail::SessionStartContext{&shell.keychain_entry(), shell.microsoft_renewal(), settings.imap},
        std::move(config),
        {},
        std::move(receiver),
        {},
        std::make_shared<const workspace::KeychainEntry>(shell.keychain_entry()),
        settings.ai_service});
    const std::shared_ptr<MailboxWorkerSettings::Link> link = settings.link();
    {
      std::lock_guard lock(link->mutex);
      link->shell = &shell;
    }
    const std::string mailbox = id;
    input->announce = [link, mailbox](std::string_view state, std::optional<std::uint64_t> retry_in) {
      // Held for the whole announcement, so a detach waits for it to finish. The emitter runs
      // under this mutex too and must not wait for the workspace or worker lock: a start pass
      // holds both while it takes this one.
      std::lock_guard lock(link->mutex);
      if (link->shell == nullptr) return;
      {
        auto states = lock_mail_states(link->shell->core());
        (*states)[mailbox] = std::string(state);
      }
      link->shell->mailbox_worker_settings().emit(mailbox, state, retry_in);
    };
    input->ended = [link] {
      // Lowers the count but leaves the table entry, so a thread that ends unasked is not replaced
      // until its entry is removed.
      std::lock_guard lock(link->mutex);
      if (link->shell != nullptr) link->shell->mailbox_worker_settings().thread_ended();
    };
    // Counted before the start, as a thread that ended at once would otherwise take the count
    // below zero.
    settings.thread_started();
    start_thread([input] { ingest::mail_worker_thread_main(std::move(*input)); });
    workers->emplace(id, std::move(sender));
  }
}

void restart_mailbox_worker(Shell& shell, std::string_view mailbox) {
  {
    // This lock must be released before the pass below, which takes the workspace lock first and
    // then this one again. The old thread may still be running when its successor starts.
    auto workers = shell.core().lock_mailbox_workers();
    if (auto found = workers->find(std::string(mailbox)); found != workers->end()) stop_entry(*workers, found);
  }
  open_workspace_folder(shell);
}

void stop_mailbox_workers(Shell& shell) {
  auto workers = shell.core().lock_mailbox_workers();
  while (!workers->empty()) stop_entry(*workers, workers->begin());
}

bool wait_for_mailbox_workers(Shell& shell, std::chrono::milliseconds limit) {
  // Counts threads, not table entries, so a replaced worker that is still finishing is waited for
  // as well.
  return shell.mailbox_worker_settings().wait_until_none(limit);
}

void detach_mailbox_workers(Shell& shell) {
  const auto& link = shell.mailbox_worker_settings().link();
  std::lock_guard lock(link->mutex);
  link->shell = nullptr;
}

}  // namespace tallyhand
