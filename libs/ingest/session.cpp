/*
 * Drives one mailbox over a connection its caller has already opened, looping between a pass that
 * reads mail and a wait for more. run_mailbox_session refreshes the stored folders, then each pass
 * alternates header batches with job runs, and the wait's outcome decides whether the next pass is
 * urgent. The connection's session is the shared resource: the wait takes it out and puts it back
 * only when it can be used for further commands. Failures end the loop and go to the caller, while
 * a stop is reported as a normal end.
 */
#include "ingest/session.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "ingest/header_sync.hpp"
#include "mail/folder_role.hpp"

namespace tallyhand::ingest {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using mail::MailError;

documents::FolderRole stored_role(mail::FolderRole role) {
  switch (role) {
    case mail::FolderRole::inbox: return documents::FolderRole::inbox;
    case mail::FolderRole::sent: return documents::FolderRole::sent;
    case mail::FolderRole::archive: return documents::FolderRole::archive;
    case mail::FolderRole::drafts: return documents::FolderRole::drafts;
    case mail::FolderRole::junk: return documents::FolderRole::junk;
    case mail::FolderRole::trash: return documents::FolderRole::trash;
    case mail::FolderRole::other: return documents::FolderRole::other;
  }
  // Reached only by a value outside the enumerators; such a role counts as an ordinary folder and
  // so stays eligible for storing.
  return documents::FolderRole::other;
}

// Decides which stored folders survive a fresh listing: one that the server still lists but that
// has become unselectable, or now has an excluded role, is dropped like a vanished one.
bool is_stored(const documents::ListedFolder& folder) {
  return folder.selectable && folder.role != documents::FolderRole::drafts &&
         folder.role != documents::FolderRole::junk && folder.role != documents::FolderRole::trash;
}

constexpr std::string_view kSeenUpTo = "SELECT seen_up_to FROM local_folder WHERE mailbox = ?1 AND name = ?2";
constexpr std::string_view kDropFolder = "DELETE FROM local_folder WHERE mailbox = ?1 AND name = ?2";

// Gives nothing for a failed query, a missing row, a null or a value outside 32 bits. The caller
// treats all of these alike: wait_for_news then skips its UIDNEXT comparison and goes straight to
// IDLE.
std::optional<std::uint32_t> read_seen_up_to(store::WorkspaceDb& db, std::string_view mailbox, std::string_view folder) {
  auto statement = db.cached(kSeenUpTo);
  if (!statement) return std::nullopt;
  (*statement)->bind_text(1, mailbox).bind_text(2, folder);
  auto row = (*statement)->step();
  if (!row || !*row || (*statement)->column_is_null(0)) return std::nullopt;
  const std::int64_t value = (*statement)->column_int(0);
  if (value < 0 || value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Lists the server's folders and stores those worth reading; the stored folders the server no
// longer offers for reading go, with their fetch jobs that have not run.
awaitable<std::expected<void, IngestError>> list_and_store_folders(SessionInputs& inputs) {
  store::WorkspaceDb& db = *inputs.db;
  auto listed = co_await inputs.connection->session->list();
  if (!listed) co_return std::unexpected(listed.error());
  std::vector<documents::ListedFolder> folders;
  for (const mail::ListedFolder& entry : *listed) {
    documents::ListedFolder folder;
    folder.name = entry.raw_name;
    folder.display = mail::decode_mailbox_name(entry.raw_name);
    // The length test comes first because std::equal reads as many characters of the literal as
    // the attribute has. The match ignores case, and the casts keep std::tolower defined for bytes
    // above 127.
    folder.selectable = std::none_of(entry.attributes.begin(), entry.attributes.end(), [](const std::string& a) {
      return a.size() == 9 && std::equal(a.begin(), a.end(), "\\Noselect", [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
             });
    });
    folder.role = stored_role(mail::folder_role(entry.raw_name, entry.attributes, folder.display));
    folders.push_back(std::move(folder));
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (auto saved = documents::save_folders(db, inputs.mailbox, folders); !saved) co_return std::unexpected(saved.error());

  std::set<std::string> kept;
  for (const documents::ListedFolder& folder : folders) {
    if (is_stored(folder)) kept.insert(folder.name);
  }
  // Read after the save, so the names compared include both the folders just saved and those left
  // from earlier sessions.
  auto stored = documents::list_folders(db, inputs.mailbox);
  if (!stored) co_return std::unexpected(stored.error());
  for (const std::string& name : *stored) {
    if (kept.contains(name)) continue;
    auto dropped = db.run_cached(kDropFolder, [&](store::Statement& s) { s.bind_text(1, inputs.mailbox).bind_text(2, name); });
    if (!dropped) co_return std::unexpected(dropped.error());
    if (auto jobs = documents::drop_folder_fetch_jobs(db, inputs.mailbox, name); !jobs) {
      co_return std::unexpected(jobs.error());
    }
  }
  co_return std::expected<void, IngestError>();
}

awaitable<std::expected<std::uint64_t, IngestError>> run_jobs(SessionInputs& inputs) {
  RunnerInputs runner{inputs.db, inputs.connection, inputs.mailbox, inputs.documents, inputs.stop, inputs.now_ms,
                      inputs.bell};
  co_return co_await fetch_message_job(runner);
}

}  // namespace

awaitable<std::expected<WaitOutcome, MailError>> wait_for_news(mail::ImapConnection& connection, std::string_view folder,
                                                               std::optional<std::uint32_t> seen_up_to,
                                                               std::chrono::milliseconds renewal, StopReceiver& stop,
                                                               std::uint64_t since) {
  renewal = std::min(renewal, kLongestIdle);
  if (!connection.supports_idle) {
    (void)co_await wait_or_wake(renewal, stop);
    co_return stop.version() != since ? WaitOutcome::stopped : WaitOutcome::quiet;
  }
  // From here the session belongs to this coroutine. A return that does not move it back destroys
  // it and leaves the connection without one, so the next session run on that connection fails as
  // unreachable.
  std::unique_ptr<mail::ImapSession> session = std::move(connection.session);
  if (!session) co_return std::unexpected(MailError(MailError::Kind::unreachable));

  auto examined = co_await session->examine(folder);
  if (!examined) co_return std::unexpected(examined.error());
  // With seen_up_to 100, a UIDNEXT of 101 means nothing new and the wait goes on, while 102 is
  // news. A UIDNEXT of 0 counts as 0 instead of being decremented. This catches mail that arrived
  // between the sync and the wait, which IDLE might not report.
  if (examined->uid_next && seen_up_to && (*examined->uid_next > 0 ? *examined->uid_next - 1 : 0) > *seen_up_to) {
    connection.session = std::move(session);
    co_return WaitOutcome::news;
  }
  if (stop.version() != since) co_return WaitOutcome::stopped;
  if (auto started = co_await session->idle_start(); !started) co_return std::unexpected(started.error());

  // A change of the stop signal ends the wait where it stands.
  const auto executor = co_await asio::this_coro::executor;
  // Shared with the posted handler, which can run after the wait has ended and the session has
  // moved on or been destroyed. The flag tells it not to touch the raw pointer then.
  auto waiting = std::make_shared<bool>(true);
  mail::ImapSession* raw = session.get();
  const std::uint64_t token = stop.on_change(since, [executor, waiting, raw] {
    // Posted so that the interrupt runs on this coroutine's executor, not inside whatever call
    // changed the stop signal.
    asio::post(executor, [waiting, raw] {
      if (*waiting) raw->interrupt();
    });
  });
  auto outcome = co_await session->idle_wait(renewal);
  *waiting = false;
  stop.forget(token);
  // Tested before the outcome, so that an error caused by the interrupt is reported as a stop and
  // not as a mail failure.
  if (stop.version() != since) co_return WaitOutcome::stopped;  // the session is dropped, no DONE
  if (!outcome) co_return std::unexpected(outcome.error());
  // IMAP accepts no other command until DONE has ended the IDLE, so the session goes back to the
  // connection only afterwards.
  if (auto done = co_await session->idle_done(); !done) co_return std::unexpected(done.error());
  connection.session = std::move(session);
  co_return *outcome == mail::IdleOutcome::news ? WaitOutcome::news : WaitOutcome::quiet;
}

namespace {

// The syncs and job runs of one pass; true when a stop was asked for.
awaitable<std::expected<bool, IngestError>> sync_pass(SessionInputs& inputs, bool urgent) {
  store::WorkspaceDb& db = *inputs.db;
  const std::uint32_t batch = inputs.config->header_batch_limit;
  auto names = documents::list_folders(db, inputs.mailbox);
  if (!names) co_return std::unexpected(names.error());
  const std::string first = names->empty() ? std::string() : names->front();
  for (const std::string& name : *names) {
    while (true) {
      auto synced = co_await sync_folder_headers(db, *inputs.connection, inputs.mailbox, name, batch, urgent);
      if (!synced) co_return std::unexpected(synced.error());
      if (*synced) break;
      // Suppose the second folder needs three batches: after the first and second, the first
      // folder gets one urgent sync and the jobs run. When the first folder is itself being
      // synced, the extra call is skipped.
      if (first != name) {
        auto again = co_await sync_folder_headers(db, *inputs.connection, inputs.mailbox, first, batch, true);
        if (!again) co_return std::unexpected(again.error());
      }
      auto ran = co_await run_jobs(inputs);
      if (!ran) co_return std::unexpected(ran.error());
      if (inputs.stop->stop_requested()) co_return true;
    }
  }
  // A folder's last batch leaves the loop before the job run, so the jobs it queued are picked up
  // here at the latest.
  auto ran = co_await run_jobs(inputs);
  if (!ran) co_return std::unexpected(ran.error());
  co_return inputs.stop->stop_requested();
}

}  // namespace

awaitable<std::expected<SessionEnd, IngestError>> run_mailbox_session(SessionInputs& inputs) {
  store::WorkspaceDb& db = *inputs.db;
  if (!inputs.connection->session) co_return std::unexpected(MailError(MailError::Kind::unreachable));
  auto listed = co_await list_and_store_folders(inputs);
  if (!listed) co_return std::unexpected(listed.error());
  bool urgent = false;
  while (true) {
    inputs.states->write({MailboxStateKind::reading, 0});
    auto stopped = co_await sync_pass(inputs, urgent);
    if (!stopped) co_return std::unexpected(stopped.error());
    if (*stopped) co_return SessionEnd::stopped;
    inputs.states->write({MailboxStateKind::up_to_date, 0});
    auto folders = documents::list_folders(db, inputs.mailbox);
    if (!folders) co_return std::unexpected(folders.error());
    if (folders->empty()) co_return SessionEnd::nothing_to_wait_on;
    const std::string folder = folders->front();
    // The version is taken before the stop is tested. A stop raised earlier is seen by the test,
    // and a later one changes the version that the wait compares; in the opposite order, one
    // raised in between could be missed.
    const std::uint64_t since = inputs.stop->version();
    if (inputs.stop->stop_requested()) co_return SessionEnd::stopped;
    auto waited = co_await wait_for_news(*inputs.connection, folder, read_seen_up_to(db, inputs.mailbox, folder),
                                         inputs.config->idle_renewal, *inputs.stop, since);
    if (!waited) co_return std::unexpected(waited.error());
    if (*waited == WaitOutcome::stopped) co_return SessionEnd::stopped;
    // A renewal that passed quietly still leads to a full pass, but not an urgent one.
    urgent = *waited == WaitOutcome::news;
  }
}

}  // namespace tallyhand::ingest
