#include "ingest/runner.hpp"

#include <chrono>
#include <charconv>
#include <limits>
#include <vector>

#include "ai/jobs.hpp"
#include "documents/job_queue.hpp"
#include "documents/pipeline_read.hpp"
#include "documents/suggestions.hpp"
#include "ingest/off_thread.hpp"
#include "mail/labels.hpp"
#include "mail/thread.hpp"
#include "store/search.hpp"
#include "store/transaction.hpp"

namespace tallyhand::ingest {
namespace {

using boost::asio::awaitable;
using mail::MailError;

constexpr std::string_view kFetchItems = "(UID BODY.PEEK[])";
constexpr std::string_view kEnvelopeSize =
    "SELECT size FROM local_message WHERE mailbox = ?1 AND folder = ?2 AND uid_validity = ?3 AND uid = ?4";
constexpr std::string_view kMarkFetched =
    "UPDATE local_message SET label = ?5, reason = ?6, stage = 'fetched', raw_hash = ?7, raw_blob = ?8, thread_key = ?9\n"
    "WHERE mailbox = ?1 AND folder = ?2 AND uid_validity = ?3 AND uid = ?4";
constexpr std::string_view kAttachment =
    "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "ON CONFLICT (raw_hash, position) DO UPDATE SET blob = coalesce(excluded.blob, blob)";
constexpr std::string_view kBlobRow =
    "INSERT INTO local_blob (id, size, state, pinned) VALUES (?1, ?2, 'present', 0) ON CONFLICT (id) DO UPDATE SET state = "
    "'present'";

std::int64_t saturated(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string_view code_of(const MailError& error) {
  switch (error.kind()) {
    case MailError::Kind::unreachable:
    case MailError::Kind::not_secure: return "connection";
    case MailError::Kind::sign_in_refused: return "sign_in";
    case MailError::Kind::timed_out: return "timeout";
    default: return "protocol";
  }
}

// The size the envelope recorded, when the row is there.
std::expected<std::optional<std::uint64_t>, store::StoreError> envelope_size(store::WorkspaceDb& db,
                                                                             const FetchTarget& target) {
  auto statement = db.cached(kEnvelopeSize);
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, target.mailbox).bind_text(2, target.folder).bind_int(3, target.uid_validity);
  (*statement)->bind_int(4, target.uid);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || (*statement)->column_is_null(0)) return std::nullopt;
  const std::int64_t size = (*statement)->column_int(0);
  return size < 0 ? std::optional<std::uint64_t>(0) : std::optional<std::uint64_t>(static_cast<std::uint64_t>(size));
}

// The whole message of the target, or the failure that decides the job's outcome.
awaitable<std::expected<std::string, MailError>> download(mail::ImapConnection& connection, const FetchTarget& target) {
  if (!connection.session) co_return std::unexpected(MailError(MailError::Kind::unreachable));
  mail::ImapSession& session = *connection.session;
  auto examined = co_await session.examine(target.folder);
  if (!examined) {
    const MailError& error = examined.error();
    if (error.kind() == MailError::Kind::failed && error.detail().starts_with("no response: ")) {
      co_return std::unexpected(MailError(MailError::Kind::no_such_folder));
    }
    co_return std::unexpected(error);
  }
  if (!examined->uid_validity || *examined->uid_validity != target.uid_validity) {
    co_return std::unexpected(MailError(MailError::Kind::no_such_message));
  }
  auto fetched = co_await session.uid_fetch(target.uid, target.uid, kFetchItems, session.timings().long_fetch);
  if (!fetched) co_return std::unexpected(fetched.error());
  for (mail::FetchedMessage& message : *fetched) {
    if (message.uid != target.uid) continue;
    if (!message.body) break;
    co_return std::move(*message.body);
  }
  co_return std::unexpected(MailError(MailError::Kind::no_such_message));
}

std::expected<void, store::StoreError> settle_mail_failure(store::WorkspaceDb& db, const documents::Job& job,
                                                           const MailError& error, std::int64_t now) {
  if (error.kind() == MailError::Kind::no_such_folder || error.kind() == MailError::Kind::no_such_message) {
    return documents::mark_job_dead(db, job.id, "no_such_message");
  }
  auto rescheduled = documents::reschedule_job(db, job.id, job.attempts, code_of(error), now);
  if (!rescheduled) return std::unexpected(rescheduled.error());
  return {};
}

awaitable<std::expected<void, IngestError>> run_fetch(RunnerInputs& inputs, const documents::Job& job,
                                                      std::int64_t now) {
  store::WorkspaceDb& db = *inputs.db;
  const auto target = read_fetch_target(job.target);
  if (!target) {
    if (auto dead = documents::mark_job_dead(db, job.id, "bad_target"); !dead) co_return std::unexpected(dead.error());
    co_return std::expected<void, IngestError>();
  }
  // A message larger than a blob may be is given up before anything is downloaded.
  auto size = envelope_size(db, *target);
  if (!size) co_return std::unexpected(size.error());
  if (*size && **size > store::kBlobSizeLimit) {
    if (auto dead = documents::mark_job_dead(db, job.id, kTooLarge); !dead) co_return std::unexpected(dead.error());
    co_return std::expected<void, IngestError>();
  }
  auto raw = co_await download(*inputs.connection, *target);
  if (!raw) {
    if (auto settled = settle_mail_failure(db, job, raw.error(), now); !settled) {
      co_return std::unexpected(settled.error());
    }
    co_return std::expected<void, IngestError>();
  }
  co_return store_fetched_message(db, *inputs.documents, *target, job.id, *raw);
}

using Settled = std::expected<void, documents::PipelineError>;

ai::MailReader mail_reader() {
  return [](std::span<const std::uint8_t> raw) -> std::optional<ai::MailText> {
    auto message = mail::classify_message(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    if (!message) return std::nullopt;
    return ai::MailText{message->subject, message->cut_text};
  };
}

}  // namespace

std::optional<FetchTarget> read_fetch_target(std::string_view target) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 4) {
    const std::size_t tab = target.find('\t', start);
    fields.push_back(target.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 4) return std::nullopt;
  const auto validity = read_u32(fields[2]);
  const auto uid = read_u32(fields[3]);
  if (!validity || !uid) return std::nullopt;
  return FetchTarget{std::string(fields[0]), std::string(fields[1]), *validity, *uid};
}

std::expected<void, IngestError> store_fetched_message(store::WorkspaceDb& db, const DocumentServices& documents,
                                                       const FetchTarget& target, std::int64_t job_id,
                                                       std::string_view raw) {
  const auto message = mail::classify_message(raw);
  if (!message) {
    if (auto dead = documents::mark_job_dead(db, job_id, "not_an_email"); !dead) return std::unexpected(dead.error());
    return {};
  }
  const auto [label, reason] = mail::label_message(*message);
  const bool keep_raw = label == mail::MailLabel::admin || label == mail::MailLabel::unknown;
  const bool keep_files = label == mail::MailLabel::admin;

  const auto too_large = [&]() -> std::expected<void, IngestError> {
    if (auto dead = documents::mark_job_dead(db, job_id, kTooLarge); !dead) return std::unexpected(dead.error());
    return {};
  };
  std::optional<std::string> raw_blob;
  if (keep_raw) {
    if (raw.size() > store::kBlobSizeLimit) return too_large();
    auto put = store::put_blob(*documents.blobs, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    if (!put) return std::unexpected(put.error());
    raw_blob = std::move(*put);
  }
  struct Kept {
    const mail::MessageAttachment* attachment;
    std::optional<std::string> blob;
  };
  std::vector<Kept> attachments;
  for (const mail::MessageAttachment& attachment : message->attachments) {
    if (attachment.inline_part) continue;
    Kept kept{&attachment, std::nullopt};
    if (keep_files) {
      if (attachment.content.size() > store::kBlobSizeLimit) return too_large();
      auto put = store::put_blob(*documents.blobs, attachment.content);
      if (!put) return std::unexpected(put.error());
      kept.blob = std::move(*put);
    }
    attachments.push_back(std::move(kept));
  }

  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  const std::string label_text(mail::mail_label_text(label));
  const std::string reason_text(mail::label_reason_text(reason));
  auto marked = db.run_cached(kMarkFetched, [&](store::Statement& s) {
    s.bind_text(1, target.mailbox).bind_text(2, target.folder).bind_int(3, target.uid_validity).bind_int(4, target.uid);
    s.bind_text(5, label_text).bind_text(6, reason_text).bind_text(7, message->raw_hash);
    if (raw_blob) s.bind_text(8, *raw_blob); else s.bind_null(8);
    s.bind_text(9, message->thread_key);
  });
  if (!marked) return std::unexpected(marked.error());
  if (label != mail::MailLabel::noise) {
    for (const Kept& kept : attachments) {
      const mail::MessageAttachment& a = *kept.attachment;
      auto inserted = db.run_cached(kAttachment, [&](store::Statement& s) {
        s.bind_text(1, message->raw_hash).bind_int(2, a.position);
        if (a.name) s.bind_text(3, *a.name); else s.bind_null(3);
        s.bind_text(4, a.mime).bind_int(5, saturated(a.size)).bind_text(6, a.hash);
        if (kept.blob) s.bind_text(7, *kept.blob); else s.bind_null(7);
      });
      if (!inserted) return std::unexpected(inserted.error());
    }
  }
  const auto blob_row = [&](const std::string& id, std::uint64_t size) {
    return db.run_cached(kBlobRow, [&](store::Statement& s) { s.bind_text(1, id).bind_int(2, saturated(size)); });
  };
  if (raw_blob) {
    if (auto row = blob_row(*raw_blob, raw.size()); !row) return std::unexpected(row.error());
  }
  for (const Kept& kept : attachments) {
    if (!kept.blob) continue;
    if (auto row = blob_row(*kept.blob, kept.attachment->size); !row) return std::unexpected(row.error());
  }
  if (keep_raw && !blank(message->cut_text)) {
    if (auto queued = documents::enqueue_job(db, "ai.request", message->raw_hash, 1); !queued) {
      return std::unexpected(queued.error());
    }
  }
  for (const Kept& kept : attachments) {
    if (!kept.blob) continue;
    if (auto queued = documents::enqueue_job(db, "doc.read", kept.attachment->hash, 1); !queued) {
      return std::unexpected(queued.error());
    }
  }
  if (auto done = documents::mark_job_done(db, job_id); !done) return std::unexpected(done.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  if (keep_raw) {
    if (auto indexed = store::index_for_search(db, "message", message->raw_hash, message->subject, message->cut_text);
        !indexed) {
      return std::unexpected(indexed.error());
    }
  }
  return {};
}

awaitable<std::expected<std::uint64_t, IngestError>> fetch_message_job(RunnerInputs& inputs) {
  store::WorkspaceDb& db = *inputs.db;
  std::uint64_t claimed = 0;
  while (true) {
    if (inputs.stop != nullptr && inputs.stop->stop_requested()) co_return claimed;
    const std::int64_t now = inputs.now_ms ? inputs.now_ms() : system_now_ms();
    const bool background = inputs.background_work_allowed ? inputs.background_work_allowed() : true;
    const AiContext* ai_context = nullptr;
    if (background && inputs.ai != nullptr) {
      auto sharing = documents::read_mailbox_sharing(db, inputs.mailbox);
      if (!sharing) co_return std::unexpected(sharing.error());
      if (*sharing) ai_context = inputs.ai;
    }
    auto job = documents::claim_next_job(db, now, inputs.mailbox,
                                         documents::runner_job_kinds(background, ai_context != nullptr));
    if (!job) co_return std::unexpected(job.error());
    if (!*job) co_return claimed;
    ++claimed;
    const documents::Job& claimed_job = **job;
    const DocumentServices& services = *inputs.documents;
    if (claimed_job.kind == "mail.fetch") {
      auto ran = co_await run_fetch(inputs, claimed_job, now);
      if (!ran) co_return std::unexpected(ran.error());
    } else if (claimed_job.kind == "doc.read" || ai_context != nullptr) {
      // Reading a document and asking the model block: on a thread of their own, the database
      // connection theirs until they end (this task only waits).
      std::function<Settled()> work;
      if (claimed_job.kind == "doc.read") {
        work = [&db, &services, &claimed_job, now] {
          const documents::PipelineContext context{*services.blobs, *services.identity, services.templates,
                                                   services.recognizer, static_cast<std::uint64_t>(now)};
          return documents::run_pipeline_read(db, context, claimed_job);
        };
      } else {
        work = [&db, &services, &claimed_job, ai_context, now] {
          const ai::AiJobInputs ai_inputs{*services.blobs, *services.identity, now, &ai_context->ask, mail_reader()};
          return ai::run_ai_document_job(db, ai_inputs, claimed_job);
        };
      }
      auto ran = co_await on_own_thread<Settled>(std::move(work));
      if (!ran) co_return std::unexpected(documents::PipelineError::store("a job ended abnormally"));
      if (!*ran) co_return std::unexpected(ran->error());
    } else {
      auto rescheduled = documents::reschedule_job(db, claimed_job.id, claimed_job.attempts, "no_consent", now);
      if (!rescheduled) co_return std::unexpected(rescheduled.error());
    }
  }
}

}  // namespace tallyhand::ingest
