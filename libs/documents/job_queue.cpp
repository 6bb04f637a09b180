/*
 * Keeps background work in the table local_job and moves each row between the states queued,
 * running, done and dead. A worker claims one queued row, which also counts the attempt, and
 * afterwards marks it done or dead or reschedules it with a growing delay. Jobs left running by an
 * ended worker are put back or retired by requeue_running_jobs, which has to run before new claims
 * are made. The table is the only state the functions share.
 */
#include "documents/job_queue.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include <fmt/core.h>

namespace tallyhand::documents {
namespace {

using store::StoreError;

// A job exists once per kind, target and version, whatever its state, so enqueuing a done or dead
// job again does not revive it.
constexpr std::string_view kEnqueue =
    "INSERT INTO local_job (kind, target, version, priority, state) VALUES (?1, ?2, ?3, ?4, 'queued')\n"
    "         ON CONFLICT (kind, target, version) DO NOTHING";
// Smaller numbers are claimed first, and a waiting job can only move forward: queued at 5, it goes
// to 2 when asked for at 2 and stays at 5 when asked for at 8.
constexpr std::string_view kLowerPriority =
    "UPDATE local_job SET priority = ?4 WHERE kind = ?1 AND target = ?2 AND version = ?3 AND state = 'queued' "
    "AND priority > ?4";
constexpr std::string_view kReschedule = "UPDATE local_job SET state = ?2, last_error = ?3, not_before = ?4 WHERE id = ?1";
constexpr std::string_view kDone = "UPDATE local_job SET state = 'done', last_error = NULL WHERE id = ?1";
constexpr std::string_view kDead = "UPDATE local_job SET state = 'dead', last_error = ?2 WHERE id = ?1";
// A job still running when its worker starts was left by a worker that ended during it; one that
// has been claimed as often as a failing job is tried ends there, so that a message that ends its
// worker each time it is read holds the mailbox up only that often.
constexpr std::string_view kRetireInterrupted =
    "UPDATE local_job SET state = 'dead', last_error = ?1 WHERE state = 'running' AND attempts >= ?2";
// The attempts are kept, so repeated interruptions still add up to the limit above.
constexpr std::string_view kRequeueRunning = "UPDATE local_job SET state = 'queued' WHERE state = 'running'";
// Setting the attempts back to 0 gives a job that died of the key a full set of tries again.
constexpr std::string_view kRequeueBadKey =
    "UPDATE local_job SET state = 'queued', attempts = 0, not_before = 0, last_error = NULL\n"
    "                 WHERE kind LIKE 'ai.%' AND last_error = 'bad_key' AND state IN ('queued', 'dead')";
// A literal prefix: substr and = compare bytes, with no wildcard and no case folding.
constexpr std::string_view kDropFolder =
    "DELETE FROM local_job WHERE kind = ?1 AND substr(target, 1, length(?2)) = ?2 AND state IN ('queued', 'dead')";

constexpr std::string_view kDocumentInMailbox =
    "EXISTS (SELECT 1 FROM local_attachment a JOIN local_message m ON m.raw_hash = a.raw_hash\n"
    "                     WHERE a.hash = j.target AND m.mailbox = ?2)";

// Each clause is a fixed text that relies on the alias j and on ?2, the mailbox, in
// claim_statement. The added TAB keeps mailbox "a" from taking the jobs of "ab". The clause "1"
// lets a worker of any mailbox take a doc.read job. An unknown kind has no clause and is never
// claimed.
std::optional<std::string_view> kind_filter(std::string_view kind) {
  if (kind == "mail.fetch") return "substr(j.target, 1, length(?2) + 1) = ?2 || char(9)";
  if (kind == "doc.read") return "1";
  if (kind == "ai.classify" || kind == "ai.contract" || kind == "ai.invoice") return kDocumentInMailbox;
  if (kind == "ai.request") return "EXISTS (SELECT 1 FROM local_message m WHERE m.raw_hash = j.target AND m.mailbox = ?2)";
  return std::nullopt;
}

}  // namespace

std::expected<bool, StoreError> enqueue_job(store::WorkspaceDb& db, std::string_view kind, std::string_view target,
                                            std::uint8_t priority) {
  const auto bind = [&](store::Statement& s) {
    s.bind_text(1, kind).bind_text(2, target).bind_int(3, kPipelineVersion).bind_int(4, priority);
  };
  if (auto inserted = db.run_cached(kEnqueue, bind); !inserted) return std::unexpected(inserted.error());
  // This must be read before another statement runs on the connection; 0 means the row was already
  // there.
  if (sqlite3_changes(db.connection()) == 1) return true;
  if (auto lowered = db.run_cached(kLowerPriority, bind); !lowered) return std::unexpected(lowered.error());
  return false;
}

// Parameter numbers follow the position in `kinds`, also across skipped kinds: "mail.fetch", an
// unknown kind and "doc.read" use ?3 and ?5. The binding in claim_next_job has to count the same
// way.
std::optional<std::string> claim_statement(std::span<const std::string_view> kinds) {
  std::string condition;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto filter = kind_filter(kinds[k]);
    if (!filter) continue;
    if (!condition.empty()) condition += " OR ";
    condition += fmt::format("(j.kind = ?{} AND {})", k + 3, *filter);
  }
  // No clause at all would leave "()" in the statement: nothing can be claimed.
  if (condition.empty()) return std::nullopt;
  // Choosing and marking the job in one statement keeps two workers from claiming the same row.
  // RETURNING gives the values after the update, so a first claim reports 1 attempt.
  return fmt::format(
      "UPDATE local_job SET state = 'running', attempts = attempts + 1\n"
      "         WHERE id = (SELECT j.id FROM local_job j WHERE j.state = 'queued' AND j.not_before <= ?1 AND ({})\n"
      "                     ORDER BY j.priority, j.not_before, j.id LIMIT 1)\n"
      "         RETURNING id, kind, target, version, attempts",
      condition);
}

std::expected<std::optional<Job>, StoreError> claim_next_job(store::WorkspaceDb& db, std::int64_t now_ms,
                                                             std::string_view mailbox,
                                                             std::span<const std::string_view> kinds) {
  const auto sql = claim_statement(kinds);
  if (!sql) return std::optional<Job>();
  auto statement = db.cached(*sql);
  if (!statement) return std::unexpected(statement.error());
  auto& s = **statement;
  s.bind_int(1, now_ms).bind_text(2, mailbox);
  // Kinds without a clause keep their parameter number unused: binding it is harmless.
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (kind_filter(kinds[k])) s.bind_text(static_cast<int>(k + 3), kinds[k]);
  }
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Job>();
  // The texts are copied here because running the statement further invalidates its column values.
  Job job{s.column_int(0), std::string(s.column_text(1)), std::string(s.column_text(2)),
          static_cast<std::uint32_t>(s.column_int(3)), static_cast<std::uint32_t>(s.column_int(4))};
  // The UPDATE is applied only once the statement has run to its end.
  if (auto rest = s.run(); !rest) return std::unexpected(rest.error());
  return std::optional<Job>(std::move(job));
}

// Doubles with each attempt up to half an hour: 1 attempt waits 10,000 ms, 8 wait 1,280,000 ms,
// and 9 would give 2,560,000 ms but are cut to 1,800,000. Holding the shift at 20 keeps it defined
// and the product within 64 bits for any count.
std::int64_t backoff_delay_ms(std::uint32_t attempts) {
  const std::int64_t delay = std::int64_t{5'000} << std::min<std::uint32_t>(attempts, 20);
  return std::min<std::int64_t>(delay, 1'800'000);
}

std::expected<bool, StoreError> reschedule_job(store::WorkspaceDb& db, std::int64_t id, std::uint32_t attempts,
                                               std::string_view code, std::int64_t now_ms) {
  // The count already includes the try that just failed, because claiming raised it; nothing is
  // added here.
  const bool dead = attempts >= kJobAttempts;
  const std::int64_t delay = backoff_delay_ms(attempts);
  std::int64_t not_before = 0;
  // A sum past the 64-bit range becomes the latest possible time instead of wrapping to a past
  // one.
  if (__builtin_add_overflow(now_ms, delay, &not_before)) not_before = std::numeric_limits<std::int64_t>::max();
  auto ran = db.run_cached(kReschedule, [&](store::Statement& s) {
    s.bind_int(1, id).bind_text(2, dead ? "dead" : "queued").bind_text(3, code).bind_int(4, not_before);
  });
  if (!ran) return std::unexpected(ran.error());
  return dead;
}

std::expected<void, StoreError> mark_job_done(store::WorkspaceDb& db, std::int64_t id) {
  return db.run_cached(kDone, [&](store::Statement& s) { s.bind_int(1, id); });
}

// The code matters later: an "ai." job that died with "bad_key" is picked up again by
// requeue_bad_key_jobs.
std::expected<void, StoreError> mark_job_dead(store::WorkspaceDb& db, std::int64_t id, std::string_view code) {
  return db.run_cached(kDead, [&](store::Statement& s) { s.bind_int(1, id).bind_text(2, code); });
}

// Retiring must come first, since requeuing leaves no row in the running state for it to find.
// Both statements cover every mailbox, so a call while another worker is busy would queue that
// worker's job again.
std::expected<void, StoreError> requeue_running_jobs(store::WorkspaceDb& db) {
  auto retired = db.run_cached(kRetireInterrupted, [](store::Statement& s) {
    s.bind_text(1, kInterrupted).bind_int(2, kJobAttempts);
  });
  if (!retired) return std::unexpected(retired.error());
  return db.run_cached(kRequeueRunning, [](store::Statement&) {});
}

std::expected<void, StoreError> requeue_bad_key_jobs(store::WorkspaceDb& db) {
  return db.run_cached(kRequeueBadKey, [](store::Statement&) {});
}

// Running and done jobs stay. The prefix is the first two fields of job_target with their TABs, so
// dropping "Work" leaves the jobs of "Workshop" alone.
std::expected<std::int64_t, StoreError> drop_folder_fetch_jobs(store::WorkspaceDb& db, std::string_view mailbox,
                                                               std::string_view folder) {
  std::string prefix;
  prefix.reserve(mailbox.size() + folder.size() + 2);
  prefix.append(mailbox).push_back('\t');
  prefix.append(folder).push_back('\t');
  auto ran = db.run_cached(kDropFolder, [&](store::Statement& s) { s.bind_text(1, "mail.fetch").bind_text(2, prefix); });
  if (!ran) return std::unexpected(ran.error());
  return static_cast<std::int64_t>(sqlite3_changes(db.connection()));
}

// Without full power `ai_allowed` has no effect. The order of the list does not rank the kinds;
// the claim sorts by priority.
std::vector<std::string_view> runner_job_kinds(bool full_power, bool ai_allowed) {
  std::vector<std::string_view> kinds{"mail.fetch"};
  if (!full_power) return kinds;
  kinds.push_back("doc.read");
  if (ai_allowed) kinds.insert(kinds.end(), {"ai.classify", "ai.contract", "ai.invoice", "ai.request"});
  return kinds;
}

}  // namespace tallyhand::documents
