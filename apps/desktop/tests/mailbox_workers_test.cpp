// The shell's mailbox workers: started for every mailbox with usable connection settings,
// restarted one at a time, stopped when their mailbox is removed or the workspace goes, and the
// jobs left running requeued once per opening, before any worker runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include "desktop/commands/ai_commands.hpp"
#include "desktop/services/mailbox_workers.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "documents/job_queue.hpp"

namespace tallyhand::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class MailboxWorkersTest : public ShellTest {
 protected:
  void put_mailbox(const std::string& id, json connection) {
    const json done = act("rows.put", {{"act", "test.put"},
                                       {"changes", {{{"table", "mailbox"}, {"row", id}, {"groups", {{"connection", connection}}}}}}});
    ASSERT_TRUE(done.contains("op")) << done.dump();
  }
  json act(std::string_view name, json input) {
    return answer("act", {{"name", name}, {"arguments", std::move(input)}, {"user", "ana"}});
  }
  std::set<std::string> running() {
    std::set<std::string> ids;
    for (const auto& [id, sender] : *shell_->core().lock_mailbox_workers()) ids.insert(id);
    return ids;
  }
  std::string state_of(const std::string& id) {
    auto states = lock_mail_states(shell_->core());
    const auto found = states->find(id);
    return found == states->end() ? "" : found->second;
  }
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(25ms);
    return done();
  }
  std::size_t threads() { return shell_->mailbox_worker_settings().running(); }
};

TEST_F(MailboxWorkersTest, StartedRestartedAndStoppedWithTheirMailbox) {
  create();
  const std::uint16_t port = closed_port();
  const json usable = {{"host", "127.0.0.1"}, {"port", port}, {"username", "ana"}};
  put_mailbox("mb-1", usable);
  put_mailbox("mb-2", usable);
  put_mailbox("mb-3", {{"host", "127.0.0.1"}, {"port", -1}, {"username", "ana"}});   // no usable port
  put_mailbox("mb-4", {{"host", "127.0.0.1"}, {"port", "993"}, {"username", "ana"}});  // nor here
  // A job left running by an earlier run of the program: a fetch of a mailbox none of these
  // workers reads, so that no worker claims it again before the test has looked at it.
  {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(documents::enqueue_job(guard->database, "mail.fetch", "mb-9\t1", 1).has_value());
    ASSERT_TRUE(guard->database.execute("UPDATE local_job SET state = 'running'").has_value());
  }
  open_workspace_folder(*shell_);
  EXPECT_EQ(running(), (std::set<std::string>{"mb-1", "mb-2"}));
  {
    auto guard = lock_core(shell_->core());
    auto state = guard->database.prepare("SELECT state FROM local_job");
    ASSERT_TRUE(state && state->step().value_or(false));
    EXPECT_EQ(state->column_text(0), "queued");
  }
  // Without a stored password the sign-in is refused, and the state table says so.
  EXPECT_TRUE(eventually([&] { return state_of("mb-1") == "sign_in_refused" && threads() == 2; }));

  // A second pass starts nothing new; a restart replaces exactly one worker.
  open_workspace_folder(*shell_);
  EXPECT_EQ(threads(), 2u);
  restart_mailbox_worker(*shell_, "mb-2");
  EXPECT_EQ(running(), (std::set<std::string>{"mb-1", "mb-2"}));
  EXPECT_TRUE(eventually([&] { return threads() == 2; }));

  // A removed mailbox's worker stops at the next pass.
  {
    auto guard = lock_core(shell_->core());
    const store::RowChange removal = store::RowChange::remove("mailbox", "mb-1");
    ASSERT_TRUE(store::commit_changes(guard->database, workspace::testing::identity_of(*guard), store::Stream::authored,
                                      store::OpAuthor{store::OpAuthor::Kind::user, "ana"}, "mailbox.remove",
                                      1'700'000'000'000, std::span(&removal, 1))
                    .has_value());
  }
  open_workspace_folder(*shell_);
  EXPECT_EQ(running(), (std::set<std::string>{"mb-2"}));
  EXPECT_TRUE(eventually([&] { return threads() == 1; }));

  // Dropping the workspace stops them all.
  {
    auto guard = lock_core(shell_->core());
    guard.slot().reset();
  }
  open_workspace_folder(*shell_);
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(wait_for_mailbox_workers(*shell_, 10s));
}

}  // namespace
}  // namespace tallyhand::testing
