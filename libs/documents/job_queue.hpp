// The device-local job queue: the rows of local_job, the background work of this computer
// (fetching a message's body, reading an attached document, asking the language model about a
// document or a message). The table is never replicated; each computer keeps its own queue.
//
// A job is named by its kind, its target and the pipeline version that asked for it, so asking
// for the same work twice never makes a second row. States: "queued" -> "running" (a claim,
// attempts + 1) -> "done" or "dead", or back to "queued" (a reschedule with back-off, or a
// requeue at the worker's start). "done" is final.
//
// Every function runs one or two statements on the caller's connection and opens no transaction
// of its own; each returns the database's error unchanged and never retries. The codes written
// to last_error are fixed codes ("no_such_file", "bad_key", ...), never an error's message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::documents {

// The pipeline version every job is enqueued with.
inline constexpr std::uint32_t kPipelineVersion = 1;

// A claimed row as its runner holds it; `attempts` is the count after the claim.
struct Job {
  std::int64_t id = 0;
  std::string kind;
  std::string target;
  std::uint32_t version = 0;
  std::uint32_t attempts = 0;
};

// Inserts a queued job (kind, target, version 1, priority) and answers true; when the job
// exists already, answers false and only lowers the priority of a queued one (a running, done or
// dead job keeps its state and priority).
std::expected<bool, store::StoreError> enqueue_job(store::WorkspaceDb& db, std::string_view kind,
                                                   std::string_view target, std::uint8_t priority);

// The claim statement for a runner of `kinds` (in order), or none when no kind of the list has a
// filter (an unknown kind gets no clause and its parameter is skipped). Parameters: ?1 the time,
// ?2 the mailbox id, ?3 onward the kinds in list order. Filters: "mail.fetch" only targets that
// begin with the mailbox id and a tab; "doc.read" any; "ai.classify", "ai.contract" and
// "ai.invoice" a document that came in a message of the mailbox; "ai.request" a message of it.
std::optional<std::string> claim_statement(std::span<const std::string_view> kinds);

// The kinds a mailbox's job runner may claim now, in this order: "mail.fetch" always; "doc.read"
// only on full power (mains, platform/power.hpp); "ai.classify", "ai.contract", "ai.invoice" and
// "ai.request" only on full power when the language model may be asked for this mailbox (a key at
// hand and its owner's consent). Jobs of the other kinds stay queued for a later look.
std::vector<std::string_view> runner_job_kinds(bool full_power, bool ai_allowed);

// Claims the first claimable job (queued, not_before <= now, one of `kinds` with its filter) in
// order of priority, not_before and id, in one UPDATE ... RETURNING, so two runners never claim
// the same row. None when nothing is claimable or no kind of the list has a filter.
std::expected<std::optional<Job>, store::StoreError> claim_next_job(store::WorkspaceDb& db, std::int64_t now_ms,
                                                                    std::string_view mailbox,
                                                                    std::span<const std::string_view> kinds);

// The wait before the next try after `attempts` failed tries: 5,000 ms shifted left by
// min(attempts, 20), at most 1,800,000 ms (10, 20, 40, 80, 160 s after tries 1 to 5).
std::int64_t backoff_delay_ms(std::uint32_t attempts);

// After a failed try: queued again with `code` and not_before = now + the back-off (saturating at
// the largest 64-bit value) while attempts < 6, else dead with the code (the time is written
// too). Answers true when the job was given up.
std::expected<bool, store::StoreError> reschedule_job(store::WorkspaceDb& db, std::int64_t id, std::uint32_t attempts,
                                                      std::string_view code, std::int64_t now_ms);

// "done", last_error cleared.
std::expected<void, store::StoreError> mark_job_done(store::WorkspaceDb& db, std::int64_t id);
// "dead" with the code.
std::expected<void, store::StoreError> mark_job_dead(store::WorkspaceDb& db, std::int64_t id, std::string_view code);

// How often a job is claimed at most: a failed job claimed this often is not tried again.
inline constexpr std::uint32_t kJobAttempts = 6;
// The code of a job whose worker ended while running it, as often as a job is tried.
inline constexpr std::string_view kInterrupted = "interrupted";

// At the worker's start: every running job is queued again, attempts, not_before and last_error
// unchanged; except one already claimed kJobAttempts times, which is dead with kInterrupted.
std::expected<void, store::StoreError> requeue_running_jobs(store::WorkspaceDb& db);

// At the worker's start with a stored AI key: AI jobs that failed on a refused key ("bad_key",
// queued or dead) start afresh (attempts 0, not_before 0, no error).
std::expected<void, store::StoreError> requeue_bad_key_jobs(store::WorkspaceDb& db);

// When a folder's uid validity changed: removes the queued and dead "mail.fetch" jobs of that
// mailbox and folder; done and running ones stay. The folder name comes from the mail server,
// so it is compared as a literal prefix (mailbox, tab, folder, tab), byte for byte: never as a
// pattern, never ignoring letter case ("INBOX" leaves "Inbox" and a folder named "%" alone).
// Answers how many jobs were removed.
std::expected<std::int64_t, store::StoreError> drop_folder_fetch_jobs(store::WorkspaceDb& db,
                                                                      std::string_view mailbox,
                                                                      std::string_view folder);

}  // namespace tallyhand::documents
