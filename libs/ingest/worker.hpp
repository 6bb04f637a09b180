// The mailbox worker: one operating-system thread per connected mailbox, with a single-threaded
// runtime and a handle of its own on the workspace, that keeps an IMAP session to the mailbox
// alive. It signs in, runs the session loop, and when the session fails waits with an
// exponential back-off (5, 10, 20, ... 300 s, each wait 1.000 to 1.249 times its delay) and signs
// in again; a refused sign-in waits the longest delay. What it is doing is announced through
// `announce` ("connecting", "reading", "up_to_date", "offline" with the delay, "sign_in_refused",
// and once "failed" when it ends on a failure it cannot retry); two states written with no wait
// between them are announced as the second only.
//
// The worker never takes the shell's workspace lock. Running jobs left by an earlier run are put
// back in the queue by the desktop once per opening of the workspace, before any worker starts,
// never by a worker (a starting worker would requeue jobs that other workers are running).
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ai/provider.hpp"
#include "ingest/error.hpp"
#include "ingest/runner.hpp"
#include "ingest/session.hpp"
#include "ingest/state_channel.hpp"
#include "ingest/stop_signal.hpp"
#include "mail/session_start.hpp"
#include "workspace/open.hpp"

namespace tallyhand::ingest {

// Announces a state: the text and, for "offline", the delay in whole seconds.
using Announce = std::function<void(std::string_view state, std::optional<std::uint64_t> retry_in)>;

// The worker loop's seams. Empty members take the real ones.
struct WorkerLoopHooks {
  std::function<boost::asio::awaitable<std::expected<mail::ImapConnection, mail::MailError>>()> start_session;
  std::function<boost::asio::awaitable<std::expected<SessionEnd, IngestError>>(mail::ImapConnection&)> run_session;
  // The wall clock in milliseconds since 1970 (for the jitter).
  std::function<std::int64_t()> now_ms;
  // A wait that the stop signal cuts short (wait_or_wake's contract).
  std::function<boost::asio::awaitable<bool>(std::chrono::nanoseconds, StopReceiver&)> wait;
};

struct WorkerLoopInputs {
  const MailboxWorkerConfig* config = nullptr;
  StateChannel* states = nullptr;
  StopReceiver* stop = nullptr;
  WorkerLoopHooks hooks;
};

// The back-off's jitter: delay x ((now_ms mod 250) / 1000); 0 before 1970.
std::chrono::nanoseconds backoff_jitter(std::chrono::milliseconds delay, std::int64_t now_ms);

// The main branch of the worker loop (the reporter runs beside it, see run_worker_loop). Ends
// without a value when stopped; with the failure that ends the worker otherwise (a session's
// failure other than Unreachable, NotSecure, TimedOut or Failed, or a store failure).
boost::asio::awaitable<std::expected<void, IngestError>> mailbox_worker_main(WorkerLoopInputs& inputs);

// The whole loop on the calling runtime: the main branch and the reporter (every write of the
// state channel announced), "failed" announced when the main branch ends on a failure.
boost::asio::awaitable<void> run_worker_loop(WorkerLoopInputs& inputs, const Announce& announce);

// What the desktop hands to a new worker thread.
struct WorkerInput {
  std::string mailbox_id;
  std::string host;
  std::uint16_t port = 993;
  std::string username;
  std::string provider = "imap";
  std::filesystem::path workspace_folder;
  workspace::OpenWorkspace handle;  // the worker's own
  mail::SessionStartContext start;  // its keychain must outlive the thread, unless `keychain` is given
  MailboxWorkerConfig config;
  Announce announce;
  StopReceiver stop;
  // Called last on the thread, after everything else was released (the desktop counts workers).
  std::function<void()> ended;
  std::shared_ptr<const workspace::RootKeyStore> keychain;  // when given, the one `start` uses
  // Test code only: the model service's address and the authorities trusted for it, in place of
  // this device's address and the system's store. The program leaves it empty.
  std::optional<ai::ProviderOptions> ai_service;
  // Test code only: the text recognizer in place of the platform's. The program leaves it null.
  const platform::TextRecognizer* recognizer = nullptr;
};

// The worker thread's body: the runtime, the document services (the built-in templates, the
// text recognizer, the start time), the AI context when the mailbox's consent, the hosted
// model's key and the cap setting allow it (any failure leaves AI off, silently; AI jobs refused
// for a bad key are then retried), then the loop until it ends, and beside it the document task
// (ingest/document_task.hpp) on a second handle on the workspace, opened with the keychain (no
// keychain or a handle that does not open: documents wait for another worker). The thread ends
// once both have ended; the document task ends with the loop.
void mail_worker_thread_main(WorkerInput input);

// The AI context of a mailbox, or none: the consent must read true, the vault must hold
// "ai/anthropic" as UTF-8, the setting "ai.monthly_cap_micro_dollars" must be readable (absent:
// the default cap), and the provider (at this device's base URL, or as `service` says) must be built.
std::optional<AiContext> build_ai_context(store::WorkspaceDb& db, const std::filesystem::path& workspace_folder,
                                          const workspace::RootKeyStore& keychain, std::string_view mailbox,
                                          const std::optional<ai::ProviderOptions>& service = std::nullopt);

}  // namespace tallyhand::ingest
