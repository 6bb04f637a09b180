// The job runner of one mailbox: claims the queued jobs of the device-local queue that this
// mailbox may run, one at a time and best first, and runs each before it claims the next, until
// nothing claimable is left, the worker is asked to stop, or the store fails.
//
// | kind                                   | claimable when                        | run by              |
// |----------------------------------------|---------------------------------------|---------------------|
// | "mail.fetch" (this mailbox's targets)  | always                                | the fetch below     |
// | "doc.read" (any mailbox's)             | background work is allowed            | the intake's read   |
// | "ai.classify", "ai.contract",          | the worker has an AI context, background | the AI job       |
// | "ai.invoice", "ai.request" (this       | work is allowed and the mailbox's     |                     |
// |  mailbox's documents and messages)     | consent reads true before the claim   |                     |
//
// The fetch downloads one whole message over the open connection (EXAMINE, UID FETCH with
// BODY.PEEK[]), classifies and labels it, and keeps what its label calls for: admin mail its raw
// message, its attachment files (as sent, transfer-decoded), their rows and "doc.read" jobs;
// unknown mail its raw message and attachment rows without files; music mail attachment rows
// only; noise nothing but the fetched stage. Admin and unknown mail with text gets an
// "ai.request" job and a search entry. A job's IMAP failure is that job's outcome (dead or
// rescheduled with a code); so is a message or attachment larger than a blob may be ("too_large",
// dead, checked against the envelope's size before any download).
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ai/ask.hpp"
#include "ingest/error.hpp"
#include "ingest/stop_signal.hpp"
#include "mail/imap.hpp"
#include "platform/text_recognition.hpp"
#include "reports/template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::ingest {

// What the jobs of a worker need from outside the mail code.
struct DocumentServices {
  const store::BlobStore* blobs = nullptr;
  const store::DeviceIdentity* identity = nullptr;
  std::span<const reports::Template> templates;  // the built-in report templates
  const platform::TextRecognizer* recognizer = nullptr;
  std::uint64_t start_ms = 0;  // the worker's start (0 before 1970)
};

// Present only when the mailbox may use the hosted model: the provider and the monthly cap. The
// month charged is taken from each job's own time (the AI jobs do so).
struct AiContext {
  ai::AskContext ask;
};

struct RunnerInputs {
  store::WorkspaceDb* db = nullptr;
  mail::ImapConnection* connection = nullptr;
  std::string mailbox;
  const DocumentServices* documents = nullptr;
  const AiContext* ai = nullptr;
  std::function<bool()> background_work_allowed;
  StopReceiver* stop = nullptr;
  std::function<std::int64_t()> now_ms;  // the wall clock; the system's when empty
};

// The codes a job's failure leaves in last_error.
inline constexpr std::string_view kTooLarge = "too_large";

// Runs jobs until none is claimable or a stop is asked for; answers how many were claimed. Only
// store failures end it with an error.
boost::asio::awaitable<std::expected<std::uint64_t, IngestError>> fetch_message_job(RunnerInputs& inputs);

// The four fields of a "mail.fetch" target (further fields ignored); nothing when there are fewer
// or the third or fourth is not an unsigned 32-bit number (an optional leading "+" allowed).
struct FetchTarget {
  std::string mailbox;
  std::string folder;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};
std::optional<FetchTarget> read_fetch_target(std::string_view target);

// Stores a fetched message as its label calls for and settles the job (done) in one transaction;
// the raw message's and attachments' blob files are written first, the search entry after the
// commit. `too_large` (dead) when the message or an attachment to keep is larger than a blob may be.
std::expected<void, IngestError> store_fetched_message(store::WorkspaceDb& db, const DocumentServices& documents,
                                                       const FetchTarget& target, std::int64_t job_id,
                                                       std::string_view raw);

}  // namespace tallyhand::ingest
