/*
 * Runs one mailbox on its own thread: it signs in, runs a session, and starts over after a growing
 * delay until a stop or an error that cannot be retried. The thread function builds the services
 * and hooks, then drives the worker loop, a state reporter and, if a second workspace handle
 * opens, a document task on one io_context. The loop and the session write states to a channel,
 * from which the reporter passes them to the announce callback. When the loop ends, it closes the
 * channel, which ends the reporter, and then the bell shared with the document task.
 */
#include "ingest/worker.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "ai/provider.hpp"
#include "base/utf8.hpp"
#include "documents/job_queue.hpp"
#include "documents/suggestions.hpp"
#include "ingest/document_task.hpp"
#include "reports/builtin_template.hpp"
#include "store/read.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::ingest {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using mail::MailError;

// A clock set before 1970 is taken as 0, since the thread function converts the result to an
// unsigned number.
std::int64_t system_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// Asked only about errors from a running session. A failed sign-in is retried whatever its kind,
// so a refusal counts as final here only if it comes up within a session.
bool retried(const MailError& error) {
  switch (error.kind()) {
    case MailError::Kind::unreachable:
    case MailError::Kind::not_secure:
    case MailError::Kind::timed_out:
    case MailError::Kind::failed: return true;
    default: return false;
  }
}

// Drops the fraction: 5999 ms gives 5.
std::uint64_t whole_seconds(std::chrono::milliseconds delay) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

// The reporter: it runs whenever the main branch waits, and announces the latest state. The
// channel and `announce` outlive the runtime's run.
awaitable<void> report_states(StateChannel& states, const Announce& announce) {
  // next() gives an empty result once the channel is closed, and that ends the reporter. The retry
  // time is passed on only for the offline state, where it has a meaning.
  while (auto state = co_await states.next()) {
    announce(mailbox_state_text(state->kind),
             state->kind == MailboxStateKind::offline ? std::optional(state->retry_in) : std::nullopt);
  }
}

}  // namespace

// Adds between 0 and 24.9 % of the delay, taken from the clock instead of a random source so that
// a test can predict it. For 300 s and a remainder of 249 it is 300 × 0.249 = 74.7 s.
std::chrono::nanoseconds backoff_jitter(std::chrono::milliseconds delay, std::int64_t now_ms) {
  const std::int64_t m = now_ms < 0 ? 0 : now_ms % 250;
  const double seconds = std::chrono::duration<double>(delay).count() * (static_cast<double>(m) / 1000.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Returns a value when a stop ended the loop and an error when a session failed for good. It keeps
// references into inputs, which must therefore outlive the coroutine.
awaitable<std::expected<void, IngestError>> mailbox_worker_main(WorkerLoopInputs& inputs) {
  const MailboxWorkerConfig& config = *inputs.config;
  StopReceiver& stop = *inputs.stop;
  // The clock and wait hooks are optional; without them the system clock and the real,
  // interruptible wait are used.
  const auto now_ms = [&] { return inputs.hooks.now_ms ? inputs.hooks.now_ms() : system_now_ms(); };
  const auto wait = [&](std::chrono::nanoseconds duration) -> awaitable<bool> {
    if (inputs.hooks.wait) co_return co_await inputs.hooks.wait(duration, stop);
    co_return co_await wait_or_wake(duration, stop);
  };
  std::chrono::milliseconds delay = config.retry_min;

  while (true) {
    if (stop.stop_requested()) co_return std::expected<void, IngestError>();
    inputs.states->write({MailboxStateKind::connecting, 0});
    auto connected = co_await inputs.hooks.start_session();
    bool back_off = true;
    if (!connected) {
      if (connected.error().kind() == MailError::Kind::sign_in_refused) {
        inputs.states->write({MailboxStateKind::sign_in_refused, 0});
        // Trying the same refused secret again soon would not help, so this waits the longest
        // delay at once. The back-off delay is left as it was.
        if (co_await wait(config.retry_max)) co_return std::expected<void, IngestError>();
        continue;
      }
    } else {
      // A sign-in that worked starts the series again, even if the session then fails: after waits
      // of 5 and 10 s, the next is 5 s and not 20.
      delay = config.retry_min;
      auto ended = co_await inputs.hooks.run_session(*connected);
      // A session that ended without error is logged out. If it ended for another reason than
      // nothing_to_wait_on and no stop was requested, it goes through the normal back-off below.
      if (ended) {
        (void)co_await mail::imap_logout(std::move(*connected));
        if (*ended == SessionEnd::nothing_to_wait_on) {
          // Nothing to wait on: no point signing in again before the renewal would have passed.
          if (stop.stop_requested() || co_await wait(std::min(config.idle_renewal, kLongestIdle))) {
            co_return std::expected<void, IngestError>();
          }
          back_off = false;
        }
      } else {
        connected->session.reset();  // dropped without LOGOUT
        const IngestError& error = ended.error();
        // Errors from outside the mail layer are not retried. The error goes back to
        // run_worker_loop, which announces it as "failed".
        if (!is_mail_error(error) || !retried(std::get<MailError>(error))) co_return std::unexpected(error);
      }
    }
    if (!back_off) continue;
    // Checked before the state is written, so a stop during the sign-in or the session ends the
    // worker without announcing "offline".
    if (stop.stop_requested()) co_return std::expected<void, IngestError>();
    const auto jitter = backoff_jitter(delay, now_ms());
    // The announced time leaves out the jitter, so the real wait may last somewhat longer than
    // shown.
    inputs.states->write({MailboxStateKind::offline, whole_seconds(delay)});
    if (co_await wait(std::chrono::duration_cast<std::chrono::nanoseconds>(delay) + jitter)) {
      co_return std::expected<void, IngestError>();
    }
    // Doubled only after the wait, so the first one uses retry_min. With a maximum of 300 s, 160 s
    // is followed by 300 s and not 320 s.
    delay = std::min(delay * 2, config.retry_max);
  }
}

// The reporter is started first so that it can pick up the loop's states, and it runs whenever the
// loop suspends. "failed" goes straight to announce because the channel is closed by then.
awaitable<void> run_worker_loop(WorkerLoopInputs& inputs, const Announce& announce) {
  const auto executor = co_await asio::this_coro::executor;
  StateChannel& states = *inputs.states;
  asio::co_spawn(executor, report_states(states, announce), asio::detached);
  auto ended = co_await mailbox_worker_main(inputs);
  states.close();
  if (!ended) announce("failed", std::nullopt);
}

// Gives nothing when the mailbox does not share, the key is missing or not UTF-8, or a read fails;
// the worker then runs without AI. A cap setting that was never stored is no failure and leaves
// the default cap.
std::optional<AiContext> build_ai_context(store::WorkspaceDb& db, const std::filesystem::path& workspace_folder,
                                          const workspace::RootKeyStore& keychain, std::string_view mailbox,
                                          const std::optional<ai::ProviderOptions>& service) {
  auto sharing = documents::read_mailbox_sharing(db, mailbox);
  // The first test is for a failed read, the second for sharing turned off.
  if (!sharing || !*sharing) return std::nullopt;
  auto key = workspace::vault_get_secret(workspace_folder, keychain, "ai/anthropic");
  if (!key || !*key) return std::nullopt;
  const auto bytes = (*key)->bytes();
  if (!base::valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return std::nullopt;
  }
  auto setting = store::read_row(db, "setting", "ai.monthly_cap_micro_dollars");
  if (!setting) return std::nullopt;
  std::uint64_t cap = ai::kDefaultMonthlyCapMicroDollars;
  if (*setting) {
    const auto group = (*setting)->groups.find("value");
    // Stays null when the row has no "value" object or that object has no "v";
    // monthly_cap_from_setting is then given null.
    const nlohmann::json* value = nullptr;
    if (group != (*setting)->groups.end() && group->second.is_object()) {
      const auto field = group->second.find("v");
      if (field != group->second.end()) value = &*field;
    }
    cap = ai::monthly_cap_from_setting(value);
  }
  ai::ProviderOptions options;
  if (service) options = *service;
  else options.base_url = ai::ai_base_url_of_this_device();
  // The key is moved into the provider here, so the view in bytes must not be used from this point
  // on.
  auto provider = ai::new_ai_provider(std::move(**key), std::move(options));
  if (!provider) return std::nullopt;
  return AiContext{ai::AskContext{std::move(*provider), cap}};
}

void mail_worker_thread_main(WorkerInput input) {
  // When input owns a keychain, the session start is pointed at it. Otherwise start keeps the
  // caller's pointer, and if that is null there is neither an AI context nor a document task.
  if (input.keychain) input.start.keychain = input.keychain.get();
  {
    // Held in an optional so that a failure to create it can be caught here while the object still
    // lives for the rest of the block.
    std::optional<asio::io_context> io;
    try {
      io.emplace(1);
    } catch (const std::exception&) {
      if (input.ended) input.ended();
      return;
    }
    StateChannel states(io->get_executor());
    const std::string vault_item = mail::mailbox_secret_name(input.mailbox_id);
    const platform::PageRecognizer recognizer;
    const store::DeviceIdentity identity = workspace::device_identity(input.handle);
    const std::uint64_t start_ms = static_cast<std::uint64_t>(system_now_ms());
    // A recognizer given by the caller takes precedence over the local one.
    const platform::TextRecognizer* reader = input.recognizer != nullptr ? input.recognizer : &recognizer;
    DocumentServices documents{&input.handle.blobs, &identity, reports::builtin_templates(), reader, start_ms};
    std::optional<AiContext> ai_context;
    if (input.start.keychain != nullptr) {
      ai_context = build_ai_context(input.handle.database, input.workspace_folder, *input.start.keychain,
                                    input.mailbox_id, input.ai_service);
    }
    // Done only when a key could be read, and before the document task starts. The result is
    // ignored, so a failure here does not keep the mailbox from running.
    if (ai_context) (void)documents::requeue_bad_key_jobs(input.handle.database);

    // The document task's own handle: its jobs write while the session loop does.
    std::optional<workspace::OpenWorkspace> reading;
    // Optional: if the workspace cannot be loaded a second time, mail is still fetched, but no
    // document task runs and the session gets no bell.
    if (input.start.keychain != nullptr) {
      if (auto loaded = workspace::load_workspace(input.workspace_folder, *input.start.keychain)) {
        reading.emplace(std::move(*loaded));
      }
    }
    std::optional<DocumentServices> reading_services;
    if (reading) {
      reading_services.emplace(
          DocumentServices{&reading->blobs, &identity, reports::builtin_templates(), reader, start_ms});
    }
    DocumentBell bell(io->get_executor());
    DocumentTaskInputs task;
    if (reading) {
      task.db = &reading->database;
      task.mailbox = input.mailbox_id;
      task.documents = &*reading_services;
      task.ai = ai_context ? &*ai_context : nullptr;
      task.background_work_allowed = input.config.background_work_allowed;
      task.stop = &input.stop;
      task.bell = &bell;
    }

    WorkerLoopInputs loop;
    loop.config = &input.config;
    loop.states = &states;
    loop.stop = &input.stop;
    loop.hooks.start_session = [&]() {
      return mail::start_mailbox_session(input.workspace_folder, vault_item, input.host, input.username, input.provider,
                                         input.port, input.start);
    };
    loop.hooks.run_session = [&](mail::ImapConnection& connection) -> awaitable<std::expected<SessionEnd, IngestError>> {
      // Built anew for each connection, while the database, channel, stop signal and services are
      // shared by successive sessions.
      SessionInputs session{input.mailbox_id, &input.handle.database, &connection, &input.config, &states,
                            &input.stop,      &documents,             {},          reading ? &bell : nullptr};
      co_return co_await run_mailbox_session(session);
    };
    if (reading) asio::co_spawn(*io, document_task(task), asio::detached);
    asio::co_spawn(
        *io,
        [&]() -> awaitable<void> {
          co_await run_worker_loop(loop, input.announce);
          // Closed only after the loop has ended, so the bell stays open for as long as a session
          // may use it.
          bell.close();
        },
        asio::detached);
    // An exception that leaves run() is announced as a failure, and the steps below still take
    // place.
    try {
      io->run();
    } catch (const std::exception&) {
      input.announce("failed", std::nullopt);
    }
  }
  // The callback is taken out first, because input is about to be given up.
  std::function<void()> ended = std::move(input.ended);
  {
    // Moving input into this short scope destroys what it owns, the workspace handle included,
    // before ended is called. Whoever is told of the end then finds the workspace already released
    // by this thread.
    WorkerInput released = std::move(input);
  }
  if (ended) ended();
}

}  // namespace tallyhand::ingest
