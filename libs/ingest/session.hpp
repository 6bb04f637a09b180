// What one mailbox does for as long as its IMAP connection lives: the server's folders listed
// once and the ones worth reading stored (drafts, junk, trash and unselectable folders never;
// stored folders the server no longer lists are dropped with their pending fetch jobs), then
// passes: every stored folder's headers synced in batches with the job runner between them (the
// first folder, normally the inbox, synced again between the batches of another), the runner
// once more, then a wait on the first folder with IDLE until the server reports something, the
// renewal passes or the stop signal changes. It never logs out: the worker does.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ingest/error.hpp"
#include "ingest/runner.hpp"
#include "ingest/state_channel.hpp"
#include "ingest/stop_signal.hpp"
#include "mail/imap.hpp"
#include "store/db.hpp"

namespace tallyhand::ingest {

// Constant for a worker's life; tests shrink the durations.
struct MailboxWorkerConfig {
  std::chrono::milliseconds idle_renewal{1'500'000};  // the longest single IDLE wait (at most 1,500 s)
  std::chrono::milliseconds retry_min{5'000};         // the first back-off delay
  std::chrono::milliseconds retry_max{300'000};       // the cap of the delay, the wait after a refusal
  std::function<bool()> background_work_allowed;      // document reading and AI work only while true
  std::uint32_t header_batch_limit = 500;
};

inline constexpr std::chrono::milliseconds kLongestIdle{1'500'000};

// How a session ended without a failure.
enum class SessionEnd {
  stopped,             // the stop signal was raised or closed
  nothing_to_wait_on,  // no stored folder at the end of a pass
};

struct SessionInputs {
  std::string mailbox;
  store::WorkspaceDb* db = nullptr;
  mail::ImapConnection* connection = nullptr;
  const MailboxWorkerConfig* config = nullptr;
  StateChannel* states = nullptr;
  StopReceiver* stop = nullptr;
  const DocumentServices* documents = nullptr;
  std::function<std::int64_t()> now_ms;  // the runner's wall clock; the system's when empty
  DocumentBell* bell = nullptr;          // the document task's, rung when a fetch queued its work
};

boost::asio::awaitable<std::expected<SessionEnd, IngestError>> run_mailbox_session(SessionInputs& inputs);

enum class WaitOutcome { news, quiet, stopped };

// The wait of a pass: without IDLE a sleep of the renewal; otherwise EXAMINE (news at once when
// UIDNEXT - 1 passed `seen_up_to`), IDLE, responses until news (anything untagged but OK), the
// renewal (restarted by every ignored response) or the end of the stream, then DONE. A change
// of the stop signal since `since` abandons it: stopped, the session dropped from the connection.
boost::asio::awaitable<std::expected<WaitOutcome, mail::MailError>> wait_for_news(
    mail::ImapConnection& connection, std::string_view folder, std::optional<std::uint32_t> seen_up_to,
    std::chrono::milliseconds renewal, StopReceiver& stop, std::uint64_t since);

}  // namespace tallyhand::ingest
