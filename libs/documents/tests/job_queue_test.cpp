/*
 * Follows a row of local_job through its life: enqueued once per kind and target, claimed by a
 * runner of one mailbox for a list of kinds, then marked done or dead, rescheduled, or queued
 * again at start. The tests bring rows into the wanted state by plain SQL, call the queue and read
 * the columns back. The time is a number the caller passes, so nothing here waits on a clock. A
 * second fixture starts from an older schema and shows that a repaired job can be claimed.
 */
#include "documents/job_queue.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "documents/folders.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "store/schema.hpp"

namespace tallyhand::documents {
namespace {

using testing::Rows;

class JobQueue : public testing::DocumentsDbTest {
 protected:
  // The id is read back as the highest in the table, which holds as long as the call inserts a
  // row. A kind and target already present would fail the expectation and return the id of some
  // other row.
  std::int64_t add(std::string_view kind, std::string_view target, std::uint8_t priority) {
    EXPECT_TRUE(enqueue_job(db(), kind, target, priority).value());
    return std::stoll(scalar("SELECT max(id) FROM local_job"));
  }
  // A database error fails the test, while an empty optional is the ordinary answer that no job is
  // due. Dereference the result directly only where a job must be there.
  std::optional<Job> claim(std::int64_t now, std::string_view mailbox, std::vector<std::string_view> kinds) {
    auto claimed = claim_next_job(db(), now, mailbox, kinds);
    EXPECT_TRUE(claimed.has_value()) << claimed.error().message();
    return claimed ? *claimed : std::nullopt;
  }
};

TEST_F(JobQueue, EnqueueTwiceMakesOneRowAndOnlyLowersAQueuedPriority) {
  EXPECT_TRUE(enqueue_job(db(), "doc.read", "d1", 2).value());
  EXPECT_FALSE(enqueue_job(db(), "doc.read", "d1", 2).value());
  EXPECT_FALSE(enqueue_job(db(), "doc.read", "d1", 5).value());
  EXPECT_EQ(rows("SELECT kind, target, version, priority, state, attempts, not_before, last_error FROM local_job"),
            (Rows{{"doc.read", "d1", "1", "2", "queued", "0", "0", "NULL"}}));
  // A lower number is more urgent: 5 after 2 left the row at 2, and 1 brings it down to 1. The
  // answer is still false, because it tells whether a row was added, not whether one changed.
  EXPECT_FALSE(enqueue_job(db(), "doc.read", "d1", 1).value());
  EXPECT_EQ(scalar("SELECT priority FROM local_job"), "1");

  // A running, done or dead job keeps its state and priority.
  for (const char* state : {"running", "done", "dead"}) {
    // The table holds this one row, so no WHERE is needed. Priority 0 is below the stored 1 and
    // would replace it if the state were not looked at.
    exec(std::string("UPDATE local_job SET state = '") + state + "'");
    EXPECT_FALSE(enqueue_job(db(), "doc.read", "d1", 0).value());
    EXPECT_EQ(rows("SELECT state, priority FROM local_job"), (Rows{{state, "1"}}));
  }
}

TEST_F(JobQueue, ClaimOrderIsPriorityThenNotBeforeThenId) {
  // Ids rise in the order of these calls, so `second` has a lower id than `first` and wins the tie
  // at not_before 100.
  const auto late = add("doc.read", "late", 1);
  const auto second = add("doc.read", "second", 1);
  const auto first = add("doc.read", "first", 1);
  const auto urgent = add("doc.read", "urgent", 0);
  exec("UPDATE local_job SET not_before = 500 WHERE id = " + std::to_string(late));
  exec("UPDATE local_job SET not_before = 100 WHERE id IN (" + std::to_string(second) + ", " + std::to_string(first) +
       ")");
  exec("UPDATE local_job SET not_before = 900 WHERE id = " + std::to_string(urgent));

  EXPECT_EQ(claim(400, "m1", {"doc.read"})->target, "second");  // urgent waits until 900
  auto next = claim(400, "m1", {"doc.read"});
  EXPECT_EQ(next->id, first);
  // The claim itself counts the attempt, so a worker that ends during the job has still used one.
  EXPECT_EQ(next->attempts, 1u);
  EXPECT_EQ(next->version, 1u);
  EXPECT_FALSE(claim(400, "m1", {"doc.read"}).has_value());  // "late" is not due yet
  // Both remaining jobs are due at 1000. Priority 0 goes before priority 1 although its not_before
  // of 900 is later than 500.
  EXPECT_EQ(claim(1000, "m1", {"doc.read"})->target, "urgent");
  EXPECT_EQ(claim(1000, "m1", {"doc.read"})->target, "late");
  EXPECT_EQ(rows("SELECT DISTINCT state, attempts FROM local_job"), (Rows{{"running", "1"}}));
}

TEST_F(JobQueue, ClaimMailboxPrefix) {
  // "m10" begins with "m1", so a prefix compared without the tab after it would match. Priority 0
  // puts this job first in order, which leaves the mailbox test as the one thing that holds it
  // back.
  add("mail.fetch", job_target("m10", "INBOX", 1, 2), 0);
  add("doc.read", "d1", 1);
  // A runner of m1 never takes m10's fetch, and a "mail.fetch" runner never takes a "doc.read".
  EXPECT_FALSE(claim(0, "m1", {"mail.fetch"}).has_value());
  // Priority 2 ranks behind both other rows, so getting this job proves that they were filtered
  // out and not merely outranked.
  add("mail.fetch", job_target("m1", "INBOX", 1, 2), 2);
  auto fetch = claim(0, "m1", {"mail.fetch"});
  ASSERT_TRUE(fetch.has_value());
  EXPECT_EQ(fetch->target, "m1\tINBOX\t1\t2");
  EXPECT_FALSE(claim(0, "m1", {"mail.fetch"}).has_value());
  // A "doc.read" goes to any mailbox's runner; an unknown kind earlier in the list takes no
  // parameter number from the kinds after it.
  EXPECT_EQ(claim(0, "m1", {"no.such.kind", "doc.read"})->target, "d1");
  EXPECT_EQ(claim(0, "m10", {"mail.fetch"})->target, "m10\tINBOX\t1\t2");
}

TEST_F(JobQueue, ClaimOfAiKindsNeedsTheMailboxsMessage) {
  exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage,"
       " raw_hash) VALUES ('m1', 'INBOX', 1, 1, 't', 's', 1, 'admin', 'r', 'fetched', 'raw1')");
  // This row ties doc1 to message raw1 of mailbox m1. An "ai.classify" job targets the document
  // and reaches the mailbox through it, while the "ai.request" below targets the message's raw
  // hash itself.
  exec("INSERT INTO local_attachment (raw_hash, position, name, mime, size, hash, blob)"
       " VALUES ('raw1', 0, 'a.pdf', 'application/pdf', 1, 'doc1', NULL)");
  add("ai.classify", "doc1", 1);
  add("ai.request", "raw1", 1);
  const std::vector<std::string_view> ai = {"ai.classify", "ai.contract", "ai.invoice", "ai.request"};
  EXPECT_FALSE(claim(0, "m2", ai).has_value());
  // Priority and not_before are equal, so the lower id, the classification, comes first.
  EXPECT_EQ(claim(0, "m1", ai)->kind, "ai.classify");
  EXPECT_EQ(claim(0, "m1", ai)->kind, "ai.request");
}

TEST_F(JobQueue, AListWithoutKnownKindsClaimsNothing) {
  add("doc.read", "d1", 1);
  EXPECT_FALSE(claim_statement(std::vector<std::string_view>{}).has_value());
  EXPECT_FALSE(claim_statement(std::vector<std::string_view>{"x", "y"}).has_value());
  EXPECT_FALSE(claim(0, "m1", {}).has_value());
  EXPECT_FALSE(claim(0, "m1", {"x"}).has_value());
  EXPECT_EQ(scalar("SELECT state FROM local_job"), "queued");
}

TEST_F(JobQueue, RescheduleBackoff) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint32_t attempts;
    std::int64_t now;
    const char* state;
    std::int64_t not_before;
  };
  // The delay is 5000 times two to the power of attempts, at most 1,800,000: 1 gives 10,000 and 5
  // gives 160,000, while 9 would give 2,560,000 and is cut to the limit. From the sixth attempt
  // the job is dead, yet not_before is still written. In the last row kMax - 1 plus 10,000 would
  // overflow, so the sum stops at kMax.
  const Case cases[] = {
      {1, 1'000'000, "queued", 1'010'000}, {2, 1'000'000, "queued", 1'020'000},
      {5, 1'000'000, "queued", 1'160'000}, {6, 1'000'000, "dead", 1'320'000},
      {9, 1'000'000, "dead", 2'800'000},   {40, 1'000'000, "dead", 2'800'000},
      {1, kMax - 1, "queued", kMax},
  };
  for (const auto& c : cases) {
    // The target carries attempts and now, so that the two cases with one attempt get separate
    // rows. The job was never claimed and its own count is 0, so the outcome follows from the
    // argument.
    const auto id = add("doc.read", "t" + std::to_string(c.attempts) + "-" + std::to_string(c.now), 1);
    auto given_up = reschedule_job(db(), id, c.attempts, "timeout", c.now);
    ASSERT_TRUE(given_up.has_value());
    EXPECT_EQ(*given_up, c.attempts >= 6) << c.attempts;
    EXPECT_EQ(rows("SELECT state, not_before, last_error FROM local_job WHERE id = " + std::to_string(id)),
              (Rows{{c.state, std::to_string(c.not_before), "timeout"}}))
        << c.attempts;
  }
}

TEST_F(JobQueue, DoneDeadAndTheStartRequeues) {
  const auto done = add("doc.read", "a", 1);
  const auto dead = add("doc.read", "b", 1);
  const auto running = add("doc.read", "c", 1);
  const auto bad_key = add("ai.classify", "d", 1);
  const auto bad_key_fetch = add("mail.fetch", "e", 1);
  // All five rows start alike, so the final table shows which columns each call touches. Done
  // clears the error, the requeue of running jobs changes the state alone, and the bad_key requeue
  // also resets attempts, not_before and the error, but leaves the fetch dead.
  exec("UPDATE local_job SET state = 'running', attempts = 2, last_error = 'x', not_before = 7");
  ASSERT_TRUE(mark_job_done(db(), done).has_value());
  ASSERT_TRUE(mark_job_dead(db(), dead, "no_such_file").has_value());
  ASSERT_TRUE(mark_job_dead(db(), bad_key, "bad_key").has_value());
  ASSERT_TRUE(mark_job_dead(db(), bad_key_fetch, "bad_key").has_value());
  ASSERT_TRUE(requeue_running_jobs(db()).has_value());
  ASSERT_TRUE(requeue_bad_key_jobs(db()).has_value());
  EXPECT_EQ(rows("SELECT id, state, attempts, not_before, last_error FROM local_job ORDER BY id"),
            (Rows{{std::to_string(done), "done", "2", "7", "NULL"},
                  {std::to_string(dead), "dead", "2", "7", "no_such_file"},
                  {std::to_string(running), "queued", "2", "7", "x"},
                  {std::to_string(bad_key), "queued", "0", "0", "NULL"},
                  {std::to_string(bad_key_fetch), "dead", "2", "7", "bad_key"}}));
}

// A job left running by a worker that ended during it is tried again, as often as a failing job
// is; claimed that often, it ends with its code.
TEST_F(JobQueue, AJobWhoseWorkerEndedEachTimeEndsAfterItsAttempts) {
  const auto fifth = add("mail.fetch", "a\tINBOX\t1\t1", 1);
  const auto sixth = add("mail.fetch", "a\tINBOX\t1\t2", 1);
  const auto queued = add("mail.fetch", "a\tINBOX\t1\t3", 1);
  // Six attempts is the limit, as in the backoff table: 5 is queued again and 6 ends as
  // "interrupted". The third row has 9 attempts but was not running, so it is left as it is.
  exec("UPDATE local_job SET state = 'running', attempts = 5 WHERE id = " + std::to_string(fifth));
  exec("UPDATE local_job SET state = 'running', attempts = 6 WHERE id = " + std::to_string(sixth));
  exec("UPDATE local_job SET attempts = 9 WHERE id = " + std::to_string(queued));
  ASSERT_TRUE(requeue_running_jobs(db()).has_value());
  EXPECT_EQ(rows("SELECT id, state, attempts, last_error FROM local_job ORDER BY id"),
            (Rows{{std::to_string(fifth), "queued", "5", "NULL"},
                  {std::to_string(sixth), "dead", "6", "interrupted"},
                  {std::to_string(queued), "queued", "9", "NULL"}}));
}

TEST_F(JobQueue, DropFolderIsExact) {
  add("mail.fetch", job_target("a", "INBOX", 7, 1), 1);
  add("mail.fetch", job_target("a", "INBOX", 7, 2), 1);
  add("mail.fetch", job_target("a", "INBOX", 7, 3), 1);  // done: stays
  add("mail.fetch", job_target("a", "INBOX", 7, 4), 1);  // running: stays
  add("mail.fetch", job_target("a", "Inbox", 7, 1), 1);
  add("mail.fetch", job_target("a", "%", 7, 1), 1);
  add("mail.fetch", job_target("a", "INBOX.Sub", 7, 1), 1);
  add("mail.fetch", job_target("b", "INBOX", 7, 1), 1);
  add("doc.read", "a\tINBOX\t7\t9", 1);
  exec("UPDATE local_job SET state = 'dead' WHERE target = 'a' || char(9) || 'INBOX' || char(9) || '7' || char(9) || '2'");
  exec("UPDATE local_job SET state = 'done' WHERE target LIKE '%' || char(9) || '3'");
  exec("UPDATE local_job SET state = 'running' WHERE target LIKE '%' || char(9) || '4'");

  auto dropped = drop_folder_fetch_jobs(db(), "a", "INBOX");
  ASSERT_TRUE(dropped.has_value());
  // The queued job ending in 1 and the dead one ending in 2 are dropped.
  EXPECT_EQ(*dropped, 2);
  EXPECT_EQ(rows("SELECT kind, replace(target, char(9), '|'), state FROM local_job ORDER BY id"),
            (Rows{{"mail.fetch", "a|INBOX|7|3", "done"},
                  {"mail.fetch", "a|INBOX|7|4", "running"},
                  {"mail.fetch", "a|Inbox|7|1", "queued"},
                  {"mail.fetch", "a|%|7|1", "queued"},
                  {"mail.fetch", "a|INBOX.Sub|7|1", "queued"},
                  {"mail.fetch", "b|INBOX|7|1", "queued"},
                  {"doc.read", "a|INBOX|7|9", "queued"}}));

  // A folder named "%" removes only its own jobs.
  EXPECT_EQ(drop_folder_fetch_jobs(db(), "a", "%").value(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM local_job"), "6");
}

}  // namespace
}  // namespace tallyhand::documents

namespace tallyhand::documents {
namespace {

// A workspace written before migration 10: its repair queues the fetches that went wrong, and the
// queue claims them again.
class JobQueueAfterMigrationTen : public store::testing::TempDirTest {};

TEST_F(JobQueueAfterMigrationTen, RepairedFetchJobsAreClaimedAgain) {
  const auto path = dir_ / "workspace.db";
  const auto key = store::testing::test_key(5);
  {
    store::testing::RawDb raw(path, key);
    // The list of migrations counts from zero, hence m - 1. Writing user_version after each step
    // makes the later open begin at migration 10.
    for (std::uint32_t m = 1; m <= 9; ++m) {
      ASSERT_EQ(raw.exec(std::string(store::migrations()[m - 1])), SQLITE_OK) << raw.last_error();
      ASSERT_EQ(raw.exec("PRAGMA user_version=" + std::to_string(m)), SQLITE_OK);
    }
    ASSERT_EQ(raw.exec("INSERT INTO local_job (kind, target, version, priority, state, attempts, not_before, last_error)"
                       " VALUES ('mail.fetch', 'm1' || char(9) || 'INBOX' || char(9) || '7' || char(9) || '1', 1, 1,"
                       " 'dead', 6, 5000, 'no_such_message')"),
              SQLITE_OK);
  }
  auto db = store::open_workspace_db(path, key);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(db->user_version().value(), store::kSchemaVersion);
  const std::vector<std::string_view> kinds = {"mail.fetch"};
  // At time 0 a not_before of 5000 would hold the job back, and a kept count of 6 would give 7
  // attempts. Claiming it with 1 therefore shows that the repair reset both.
  auto job = claim_next_job(*db, 0, "m1", kinds);
  ASSERT_TRUE(job.has_value() && job->has_value());
  EXPECT_EQ((*job)->target, "m1\tINBOX\t7\t1");
  EXPECT_EQ((*job)->attempts, 1u);
}

}  // namespace
}  // namespace tallyhand::documents
