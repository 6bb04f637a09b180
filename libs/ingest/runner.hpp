// The fetch runner of one mailbox: claims the queued "mail.fetch" jobs of this mailbox's targets,
// one at a time and best first, and runs each before it claims the next, until nothing claimable
// is left or the worker is asked to stop. The jobs that read documents and ask the model run in
// the worker's document task (ingest/document_task.hpp), never here: a slow document never holds
// up the mail.
//
// The fetch streams one whole message over the open connection (EXAMINE, UID FETCH with
// BODY.PEEK[]) into a sealed spool (store/spool.hpp), never holding it in memory, reads it from
// there, labels it, and keeps what its label calls for: admin mail its raw message, its
// attachment files (as sent, transfer-decoded), their rows and "doc.read" jobs for the first
// kAttachmentsRead of them (the others are kept and their jobs recorded dead "too_many_attachments";
// a later message that brings such a file among its first ones has it read); unknown mail its raw
// message and attachment rows without files; music mail attachment rows only; noise nothing but
// the fetched stage. Admin and unknown mail with text gets an "ai.request" job and a search entry.
// Each blob is written from the spool a chunk at a time. A job's IMAP failure is that job's
// outcome (dead or rescheduled with a code); so is a message or attachment larger than a blob may
// be ("too_large", dead, checked against the envelope's size before any download and against the
// bytes as they arrive) and a failure to write the spool or the blobs ("store", rescheduled).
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
#include "mail/message_source.hpp"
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

class DocumentBell;

struct RunnerInputs {
  store::WorkspaceDb* db = nullptr;
  mail::ImapConnection* connection = nullptr;
  std::string mailbox;
  const DocumentServices* documents = nullptr;
  StopReceiver* stop = nullptr;
  std::function<std::int64_t()> now_ms;  // the wall clock; the system's when empty
  DocumentBell* bell = nullptr;          // rung when a fetch queued work for the document task
};

// The codes a job's failure leaves in last_error.
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kTooManyAttachments = "too_many_attachments";
inline constexpr std::string_view kStoreFailed = "store";

// The most attachments of one message that are read (and so may be offered to the model).
inline constexpr std::size_t kAttachmentsRead = 20;

// Runs jobs until none is claimable or a stop is asked for; answers how many were claimed. Only
// a failure of the queue itself (claiming, settling) ends it with an error.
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

// Stores a fetched message, read from where its bytes are (`raw_hash` their BLAKE3 hash), as its
// label calls for and settles the job (done) in one transaction; the raw message's and
// attachments' blob files are written first, each from the source a chunk at a time, the search
// entry after the commit. `too_large` (dead) when the message or an attachment to keep is larger
// than a blob may be; an error when the source cannot be read, a blob written or a row stored (the
// fetch then reschedules the job "store").
std::expected<void, IngestError> store_fetched_message(store::WorkspaceDb& db, const DocumentServices& documents,
                                                       const FetchTarget& target, std::int64_t job_id,
                                                       const mail::MessageSource& raw, std::string_view raw_hash);
// The same for bytes in memory.
std::expected<void, IngestError> store_fetched_message(store::WorkspaceDb& db, const DocumentServices& documents,
                                                       const FetchTarget& target, std::int64_t job_id,
                                                       std::string_view raw);

}  // namespace tallyhand::ingest
