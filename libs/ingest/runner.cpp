/*
 * Works through a mailbox's "mail.fetch" jobs one at a time. Each job's message is streamed into a
 * sealed spool, read back from there, labelled, and stored to the extent its label calls for, with
 * follow-up jobs queued for the document task. Blobs are written first; the rows, the follow-up
 * jobs and the job's own completion then commit together. A mail or store failure is settled on
 * the job's queue row and the loop goes on; it ends with an error only when the queue itself
 * cannot be read or written.
 */
#include "ingest/runner.hpp"

#include <array>
#include <chrono>
#include <charconv>
#include <limits>
#include <vector>

#include "base/blake3.hpp"
#include "documents/job_queue.hpp"
#include "ingest/document_task.hpp"
#include "mail/labels.hpp"
#include "mail/thread.hpp"
#include "store/chunk_stream.hpp"
#include "store/search.hpp"
#include "store/spool.hpp"
#include "store/transaction.hpp"

namespace tallyhand::ingest {
namespace {

using boost::asio::awaitable;
using mail::MailError;

constexpr std::string_view kEnvelopeSize =
    "SELECT size FROM local_message WHERE mailbox = ?1 AND folder = ?2 AND uid_validity = ?3 AND uid = ?4";
// The label, reason and thread key from the header sync are replaced, as the whole message is
// classified anew.
constexpr std::string_view kMarkFetched =
    "UPDATE local_message SET label = ?5, reason = ?6, stage = 'fetched', raw_hash = ?7, raw_blob = ?8, thread_key = ?9\n"
    "WHERE mailbox = ?1 AND folder = ?2 AND uid_validity = ?3 AND uid = ?4";
// Rows belong to the raw hash, so copies of a message in two folders share them. The coalesce
// keeps a blob recorded earlier when the same attachment comes again without one.
constexpr std::string_view kAttachment =
    "INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "ON CONFLICT (raw_hash, position) DO UPDATE SET blob = coalesce(excluded.blob, blob)";
// The jobs of attachments past the ones read: recorded once, dead with their reason, never over a
// job another message asked for; and brought back when a later message has the file among the
// ones it reads.
constexpr std::string_view kNotRead =
    "INSERT INTO local_job (kind, target, version, priority, state, last_error) VALUES ('doc.read', ?1, ?2, 1, 'dead', ?3)\n"
    "ON CONFLICT (kind, target, version) DO NOTHING";
// The match on last_error limits this to jobs that were never run because of the attachment limit;
// a file whose reading failed for another reason stays dead.
constexpr std::string_view kReadAfterAll =
    "UPDATE local_job SET state = 'queued', attempts = 0, not_before = 0, last_error = NULL\n"
    "WHERE kind = 'doc.read' AND target = ?1 AND version = ?2 AND state = 'dead' AND last_error = ?3";
// A blob that already has a row keeps its size and its pin; only its state goes back to present.
constexpr std::string_view kBlobRow =
    "INSERT INTO local_blob (id, size, state, pinned) VALUES (?1, ?2, 'present', 0) ON CONFLICT (id) DO UPDATE SET state = "
    "'present'";

// SQLite integers are signed 64-bit; a larger size is held at the maximum instead of turning
// negative.
std::int64_t saturated(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// Takes digits with at most one leading plus: "+7" reads as 7, while "", "+", "-1" and
// "4294967296" (one past the range) read as nothing.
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

// The short code kept with a rescheduled job. A missing folder or message does not get this far,
// because settle_mail_failure handles those before calling it.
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
  // No row and no size both mean that the size is unknown; the download then goes ahead and the
  // sink enforces the limit.
  if (!*row || (*statement)->column_is_null(0)) return std::nullopt;
  const std::int64_t size = (*statement)->column_int(0);
  return size < 0 ? std::optional<std::uint64_t>(0) : std::optional<std::uint64_t>(static_cast<std::uint64_t>(size));
}

// Takes the message's literal into the spool as it arrives, up to the blob size limit; past it
// the bytes are counted, not kept.
class SpoolSink final : public mail::LiteralSink {
 public:
  explicit SpoolSink(store::SealedSpool& spool) : spool_(spool) {}
  bool begin(std::string_view, std::uint64_t size) override {
    // Judged from the announced size, so that no byte of an oversized message is spooled. The
    // answer stays true either way; download reads the verdict from too_large() afterwards.
    too_large_ = size > store::kBlobSizeLimit;
    return true;
  }
  void write(std::string_view bytes) override {
    // Once a piece has been refused or lost, all later ones are dropped as well, so the spool
    // never holds a message with a hole in it.
    if (too_large_ || failed_) return;
    // Checked again on the bytes that really arrive, before they are appended, so the limit does
    // not depend on the announced size being right.
    if (spool_.size() + bytes.size() > store::kBlobSizeLimit) {
      too_large_ = true;
      return;
    }
    // write has no result to return, so the failure is remembered here and turned into
    // spool_failed after the fetch.
    failed_ = !spool_.append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void end() override {}
  bool too_large() const noexcept { return too_large_; }
  bool failed() const noexcept { return failed_; }

 private:
  store::SealedSpool& spool_;
  bool too_large_ = false;
  bool failed_ = false;
};

// Lets the message reader read the spool at any offset. It holds only a reference, so the spool
// has to outlive it.
class SpoolSource final : public mail::MessageSource {
 public:
  explicit SpoolSource(const store::SealedSpool& spool) : spool_(spool) {}
  std::uint64_t size() const override { return spool_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return spool_.read_at(offset, out);
  }

 private:
  const store::SealedSpool& spool_;
};

// What the download ended with, when it did not fail on the mail side.
enum class Downloaded { whole, too_large, spool_failed };

// Streams the whole message of the target into the spool, or the failure that decides the job's
// outcome.
awaitable<std::expected<Downloaded, MailError>> download(mail::ImapConnection& connection, const FetchTarget& target,
                                                         store::SealedSpool& spool) {
  if (!connection.session) co_return std::unexpected(MailError(MailError::Kind::unreachable));
  mail::ImapSession& session = *connection.session;
  // UID commands act on the folder selected last in the session, so the job's own folder is opened
  // first.
  auto examined = co_await session.examine(target.folder);
  if (!examined) {
    const MailError& error = examined.error();
    if (error.kind() == MailError::Kind::failed && error.detail().starts_with("no response: ")) {
      co_return std::unexpected(MailError(MailError::Kind::no_such_folder));
    }
    co_return std::unexpected(error);
  }
  // Under another UIDVALIDITY the same UID may name a different message, so the job's message
  // counts as gone. A server that gives no value is treated alike, as the match cannot be shown.
  if (!examined->uid_validity || *examined->uid_validity != target.uid_validity) {
    co_return std::unexpected(MailError(MailError::Kind::no_such_message));
  }
  SpoolSink sink(spool);
  auto fetched = co_await session.uid_fetch_streamed(target.uid, sink, session.timings().long_fetch);
  if (!fetched) co_return std::unexpected(fetched.error());
  if (!*fetched) co_return std::unexpected(MailError(MailError::Kind::no_such_message));
  // Size comes first: an oversized message is final, while a spool failure is tried again. finish
  // is called only on a spool that took every byte.
  if (sink.too_large()) co_return Downloaded::too_large;
  if (sink.failed() || !spool.finish()) co_return Downloaded::spool_failed;
  co_return Downloaded::whole;
}

std::expected<void, store::StoreError> settle_mail_failure(store::WorkspaceDb& db, const documents::Job& job,
                                                           const MailError& error, std::int64_t now) {
  // A message or folder that is gone will not come back under this target, so the job dies at
  // once; any other mail failure may pass and is rescheduled with its attempts so far.
  if (error.kind() == MailError::Kind::no_such_folder || error.kind() == MailError::Kind::no_such_message) {
    return documents::mark_job_dead(db, job.id, "no_such_message");
  }
  auto rescheduled = documents::reschedule_job(db, job.id, job.attempts, code_of(error), now);
  if (!rescheduled) return std::unexpected(rescheduled.error());
  return {};
}

// A job that failed on this side (the spool, a blob, a row): tried again later, dead after its
// attempts; the worker goes on.
std::expected<void, IngestError> retry_later(store::WorkspaceDb& db, const documents::Job& job, std::int64_t now) {
  auto rescheduled = documents::reschedule_job(db, job.id, job.attempts, kStoreFailed, now);
  if (!rescheduled) return std::unexpected(rescheduled.error());
  return {};
}

// Success here means that the job's outcome is recorded, whether stored, dead or rescheduled. An
// error means that this record could not be written, and it ends the caller's loop.
awaitable<std::expected<void, IngestError>> run_fetch(RunnerInputs& inputs, const documents::Job& job,
                                                      std::int64_t now) {
  store::WorkspaceDb& db = *inputs.db;
  const auto dead = [&](std::string_view code) -> std::expected<void, IngestError> {
    if (auto marked = documents::mark_job_dead(db, job.id, code); !marked) return std::unexpected(marked.error());
    return {};
  };
  const auto target = read_fetch_target(job.target);
  // A target that does not parse would fail the same way each time, so it is not retried.
  if (!target) co_return dead("bad_target");
  // A message larger than a blob may be is given up before anything is downloaded.
  auto size = envelope_size(db, *target);
  if (!size) co_return retry_later(db, job, now);
  if (*size && **size > store::kBlobSizeLimit) co_return dead(kTooLarge);
  auto spool = store::SealedSpool::create(*inputs.documents->blobs);
  if (!spool) co_return retry_later(db, job, now);
  auto downloaded = co_await download(*inputs.connection, *target, *spool);
  if (!downloaded) {
    if (auto settled = settle_mail_failure(db, job, downloaded.error(), now); !settled) {
      co_return std::unexpected(settled.error());
    }
    co_return std::expected<void, IngestError>();
  }
  if (*downloaded == Downloaded::too_large) co_return dead(kTooLarge);
  if (*downloaded == Downloaded::spool_failed) co_return retry_later(db, job, now);
  // The spool stays in this coroutine's frame until the message is stored, which keeps the source
  // valid through the several passes made over it.
  const SpoolSource source(*spool);
  if (auto stored = store_fetched_message(db, *inputs.documents, *target, job.id, source, spool->hash()); !stored) {
    co_return retry_later(db, job, now);
  }
  // Rung after the commit: the document task looks at the queue through its own connection and
  // would not see the new jobs any earlier.
  if (inputs.bell != nullptr) inputs.bell->ring();
  co_return std::expected<void, IngestError>();
}

// Hands the source's bytes over a chunk at a time.
store::BlobProducer whole_source(const mail::MessageSource& source) {
  return [&source](const store::BlobSink& sink) {
    std::vector<std::uint8_t> piece(store::kChunkPlainSize);
    for (std::uint64_t at = 0; at < source.size();) {
      const auto got = source.read_at(at, piece);
      // A read of nothing before the end counts as a failure; without this test the loop would
      // never advance.
      if (!got || *got == 0) return false;
      if (!sink(std::span<const std::uint8_t>(piece.data(), *got))) return false;
      at += *got;
    }
    return true;
  };
}

}  // namespace

// Splits at tabs into mailbox, folder, UIDVALIDITY and UID: "box\tINBOX\t7\t42" gives box, INBOX,
// 7 and 42. Fewer than four fields, or a number that does not read, gives nothing; text after a
// fourth tab is ignored.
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
                                                       const mail::MessageSource& raw, std::string_view raw_hash) {
  auto read = mail::read_message(raw, raw_hash);
  if (!read) {
    // An error value means that the bytes could not be read, which may pass, so it is returned and
    // the job is retried. Without one the bytes were read but are no message, and the job dies.
    if (read.error()) return std::unexpected(store::StoreError::file("the fetched message could not be read back"));
    if (auto dead = documents::mark_job_dead(db, job_id, "not_an_email"); !dead) return std::unexpected(dead.error());
    return {};
  }
  const mail::ClassifiedMessage& message = read->classified();
  const auto [label, reason] = mail::label_message(message);
  // The label decides how much is kept: admin keeps the raw message and its files, unknown the raw
  // message only, and other labels neither.
  const bool keep_raw = label == mail::MailLabel::admin || label == mail::MailLabel::unknown;
  const bool keep_files = label == mail::MailLabel::admin;

  const auto too_large = [&]() -> std::expected<void, IngestError> {
    if (auto dead = documents::mark_job_dead(db, job_id, kTooLarge); !dead) return std::unexpected(dead.error());
    return {};
  };
  // Sizes are checked before the first blob is written, so a message given up for its size leaves
  // nothing behind. The raw size matters for callers that hand over bytes without the download's
  // own limit.
  if (keep_raw && raw.size() > store::kBlobSizeLimit) return too_large();
  if (keep_files) {
    for (const mail::MessageAttachment& attachment : message.attachments) {
      if (!attachment.inline_part && attachment.size > store::kBlobSizeLimit) return too_large();
    }
  }
  std::optional<std::string> raw_blob;
  // Blobs are written before the transaction opens: the database is not held for writing during
  // the slow part, and no committed row names a blob that was not stored.
  if (keep_raw) {
    if (auto put = store::put_produced_blob(*documents.blobs, raw_hash, raw.size(), whole_source(raw)); !put) {
      return std::unexpected(put.error());
    }
    raw_blob = std::string(raw_hash);
  }
  // The pointer leads into the message owned by `read`, which stays alive to the end of the
  // function.
  struct Kept {
    const mail::MessageAttachment* attachment;
    std::optional<std::string> blob;
  };
  std::vector<Kept> attachments;
  for (const mail::MessageAttachment& attachment : message.attachments) {
    // Inline parts end here: they get no row, no blob and no job.
    if (attachment.inline_part) continue;
    Kept kept{&attachment, std::nullopt};
    if (keep_files) {
      const auto content = [&](const store::BlobSink& sink) { return read->attachment_content(attachment.position, sink); };
      if (auto put = store::put_produced_blob(*documents.blobs, attachment.hash, attachment.size, content); !put) {
        return std::unexpected(put.error());
      }
      kept.blob = attachment.hash;
    }
    attachments.push_back(std::move(kept));
  }

  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  const std::string label_text(mail::mail_label_text(label));
  const std::string reason_text(mail::label_reason_text(reason));
  auto marked = db.run_cached(kMarkFetched, [&](store::Statement& s) {
    s.bind_text(1, target.mailbox).bind_text(2, target.folder).bind_int(3, target.uid_validity).bind_int(4, target.uid);
    s.bind_text(5, label_text).bind_text(6, reason_text).bind_text(7, message.raw_hash);
    if (raw_blob) s.bind_text(8, *raw_blob); else s.bind_null(8);
    s.bind_text(9, message.thread_key);
  });
  if (!marked) return std::unexpected(marked.error());
  // Noise only has its message row updated. Other labels get attachment rows, with an empty blob
  // column unless the files were kept.
  if (label != mail::MailLabel::noise) {
    for (const Kept& kept : attachments) {
      const mail::MessageAttachment& a = *kept.attachment;
      auto inserted = db.run_cached(kAttachment, [&](store::Statement& s) {
        s.bind_text(1, message.raw_hash).bind_int(2, a.position);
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
  // Queued only when there is text to work on; a message with nothing but whitespace left gets no
  // request job.
  if (keep_raw && !blank(message.cut_text)) {
    if (auto queued = documents::enqueue_job(db, "ai.request", message.raw_hash, 1); !queued) {
      return std::unexpected(queued.error());
    }
  }
  // The first files are read; the others are kept, their jobs recorded as not run and why.
  std::size_t read_files = 0;
  // Both statements take the same three parameters, so one binding serves to revive a job and to
  // record one as not run.
  const auto job_row = [&](std::string_view statement, std::string_view hash) {
    return db.run_cached(statement, [&](store::Statement& s) {
      s.bind_text(1, hash).bind_int(2, documents::kPipelineVersion).bind_text(3, kTooManyAttachments);
    });
  };
  for (const Kept& kept : attachments) {
    if (!kept.blob) continue;
    // Counts only files that were kept, in message order. With a limit of 2 the first two compare
    // 0 and 1 and are queued; the third compares 2 and is recorded as not read.
    if (read_files++ < kAttachmentsRead) {
      if (auto queued = documents::enqueue_job(db, "doc.read", kept.attachment->hash, 1); !queued) {
        return std::unexpected(queued.error());
      }
      if (auto revived = job_row(kReadAfterAll, kept.attachment->hash); !revived) return std::unexpected(revived.error());
    } else if (auto recorded = job_row(kNotRead, kept.attachment->hash); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  // Part of the same transaction as the rows: if the process ends before the commit, neither is
  // there and the job is still open.
  if (auto done = documents::mark_job_done(db, job_id); !done) return std::unexpected(done.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  // Covers the same messages whose raw bytes are kept, admin and unknown, and runs once their rows
  // are committed.
  if (keep_raw) {
    if (auto indexed = store::index_for_search(db, "message", message.raw_hash, message.subject, message.cut_text);
        !indexed) {
      return std::unexpected(indexed.error());
    }
  }
  return {};
}

// For a message already in memory: the hash, which the spool otherwise supplies, is computed here
// over the same bytes.
std::expected<void, IngestError> store_fetched_message(store::WorkspaceDb& db, const DocumentServices& documents,
                                                       const FetchTarget& target, std::int64_t job_id,
                                                       std::string_view raw) {
  const mail::MemorySource source(raw);
  return store_fetched_message(db, documents, target, job_id, source, base::blake3_hex(raw));
}

awaitable<std::expected<std::uint64_t, IngestError>> fetch_message_job(RunnerInputs& inputs) {
  store::WorkspaceDb& db = *inputs.db;
  // Only fetch jobs are claimed here; the reading jobs queued above are left to the document task.
  static constexpr std::array<std::string_view, 1> kKinds = {"mail.fetch"};
  std::uint64_t claimed = 0;
  while (true) {
    // The stop is looked at between jobs, so a job once claimed is carried through to its outcome.
    if (inputs.stop != nullptr && inputs.stop->stop_requested()) co_return claimed;
    // Read anew for each job. The same value decides which jobs are due and serves as the base
    // time if this one is rescheduled.
    const std::int64_t now = inputs.now_ms ? inputs.now_ms() : system_now_ms();
    auto job = documents::claim_next_job(db, now, inputs.mailbox, kKinds);
    if (!job) co_return std::unexpected(job.error());
    if (!*job) co_return claimed;
    // Counts each claim whatever its outcome, so dead and rescheduled jobs are included.
    ++claimed;
    auto ran = co_await run_fetch(inputs, **job, now);
    if (!ran) co_return std::unexpected(ran.error());
  }
}

}  // namespace tallyhand::ingest
