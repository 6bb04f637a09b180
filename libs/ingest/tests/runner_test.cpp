// The job runner's outcomes that need no server: a target it cannot read, a message larger than a
// blob may be (given up before any download), a lost connection, and AI jobs without an AI context.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "documents/folders.hpp"
#include "documents/job_queue.hpp"
#include "documents/tests/documents_test_support.hpp"
#include "ingest/runner.hpp"
#include "store/tests/blob_fixture.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::ingest {
namespace {

using documents::testing::Rows;

// Runs the job runner against a connection that was never opened, so a job that gets as far as
// needing the server fails there.
class Runner : public store::testing::WithBlobStore<documents::testing::DocumentsDbTest> {
 protected:
  void SetUp() override {
    WithBlobStore::SetUp();
    // services_ keeps a pointer into this optional, so it is filled before the pointer is taken
    // and left alone afterwards.
    identity_.emplace(store::testing::test_identity(store::testing::id16(1), 2));
    services_.blobs = &blobs();
    services_.identity = &*identity_;
  }
  std::uint64_t run() {
    boost::asio::io_context io(1);
    // The sender looks unused but has to live until io.run() returns, because destroying it closes
    // the stop signal.
    auto [sender, receiver] = make_stop_signal();
    mail::ImapConnection connection;  // the session was lost
    RunnerInputs inputs{&db(), &connection, "m1", &services_, &receiver, [] { return std::int64_t{1'000'000}; }};
    std::uint64_t claimed = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto ran = co_await fetch_message_job(inputs);
          EXPECT_TRUE(ran.has_value());
          claimed = ran.value_or(0);
        },
        boost::asio::detached);
    // Returns once the coroutine has finished, so the locals it captured by reference are still
    // alive while it runs.
    io.run();
    return claimed;
  }
  std::optional<store::DeviceIdentity> identity_;
  DocumentServices services_;
};

// The sizes sit on both sides of the limit of 200 MiB = 209715200 bytes. One byte more is given up
// as too_large; exactly the limit goes on to the download and fails on the connection.
TEST_F(Runner, EachFetchFailureIsThatJobsOutcome) {
  exec("INSERT INTO local_message (mailbox, folder, uid_validity, uid, thread_key, subject, size, label, reason, stage)"
       " VALUES ('m1', 'INBOX', 9, 1, 't', '', 209715201, 'admin', 'r', 'envelope'),"
       " ('m1', 'INBOX', 9, 2, 't', '', 209715200, 'admin', 'r', 'envelope')");
  ASSERT_TRUE(documents::enqueue_job(db(), "mail.fetch", documents::job_target("m1", "INBOX", 9, 1), 1).has_value());
  ASSERT_TRUE(documents::enqueue_job(db(), "mail.fetch", documents::job_target("m1", "INBOX", 9, 2), 1).has_value());
  // The mailbox field is readable, so the job is claimed for m1; the negative validity then makes
  // the target unreadable.
  ASSERT_TRUE(documents::enqueue_job(db(), "mail.fetch", "m1\tINBOX\t-9\t3", 1).has_value());
  ASSERT_TRUE(documents::enqueue_job(db(), "mail.fetch", "m2\tINBOX\t9\t1", 1).has_value());  // another mailbox's
  ASSERT_TRUE(documents::enqueue_job(db(), "ai.request", "raw", 1).has_value());
  // The three jobs of m1 count, whatever their outcome. The other mailbox's job and the AI job are
  // not claimed.
  EXPECT_EQ(run(), 3u);
  // The lost connection is worth a retry: its job stays queued, put off from the clock's 1000000
  // by 10000. Dead jobs keep a not_before of 0.
  EXPECT_EQ(rows("SELECT replace(target, char(9), '/'), state, coalesce(last_error, ''), not_before FROM local_job ORDER BY id"),
            (Rows{{"m1/INBOX/9/1", "dead", "too_large", "0"},
                  {"m1/INBOX/9/2", "queued", "connection", "1010000"},
                  {"m1/INBOX/-9/3", "dead", "bad_target", "0"},
                  {"m2/INBOX/9/1", "queued", "", "0"},
                  {"raw", "queued", "", "0"}}));
}

}  // namespace
}  // namespace tallyhand::ingest
