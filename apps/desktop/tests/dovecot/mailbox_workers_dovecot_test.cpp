// The shell's mailbox worker of a mailbox connected to a real dovecot on loopback (ctest label
// "dovecot"; skipped without dovecot, failed under CI=true): started by the start pass, its
// states in the shell's table and its events, its mail read into the workspace, restarted with a
// new password, and stopped when the workspace goes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/tests/required_tool.hpp"
#include "desktop/commands/ai_commands.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "mail/tests/imap_test_support.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs a background mailbox worker against a live IMAP server and watches it from two sides: the
// state table, read under its own lock, and a list of events that the emitter fills. The fixture
// starts the server and sets the worker settings first; the test then writes a secret and a
// mailbox row and opens the folder. One mailbox goes through a refused login, a restart with the
// right password and the loss of its workspace. The password holds a quote, a backslash and a
// space, so the login must carry characters that IMAP quoted strings escape.
const std::string kPassword = "pa\"ss\\wo rd";

class MailboxWorkersDovecot : public ShellTest {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(fakes::dovecot_installed(), "dovecot is not installed (scripts/setup installs dovecot-imapd)");
    ShellTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's server
    // folder.
    dir_ = (std::filesystem::temp_directory_path() / ("th-dw-" + std::to_string(::getpid()))).string();
    server_ = std::make_unique<fakes::DovecotServer>(dir_, mail::testing::test_certificates().server.certificate,
                                                     mail::testing::test_certificates().server.key,
                                                     std::vector<fakes::DovecotUser>{{"alice", kPassword}}, 1);
    ASSERT_NE(server_->port(), 0) << server_->log();
    shell_->mailbox_worker_settings().imap = mail::testing::test_options(10s);
    // The callback captures the fixture, so the workers must have ended before the fixture goes;
    // TearDown waits for that.
    shell_->mailbox_worker_settings().set_emitter(
        [this](std::string_view mailbox, std::string_view state, std::optional<std::uint64_t>) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(mailbox) + " " + std::string(state));
        });
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skip or a fatal failure in SetUp too, so the shell may not
    // be there. Workers end first, then the shell goes, and the server they talk to goes last.
    if (shell_) {
      stop_mailbox_workers(*shell_);
      EXPECT_TRUE(wait_for_mailbox_workers(*shell_, 20s));
    }
    shell_.reset();
    server_.reset();
  }

  std::string state_of(const std::string& id) {
    auto states = lock_mail_states(shell_->core());
    const auto found = states->find(id);
    return found == states->end() ? "" : found->second;
  }
  // Holds no lock while polling, so the condition may take the core or state lock itself. The last
  // call after the loop still counts a change that came during the final sleep.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return done();
  }
  // Failures come back as text that never equals a count, so a poll for "1" simply goes on.
  std::string fetched() {
    auto guard = lock_core(shell_->core());
    if (!guard) return "no workspace";
    auto statement = guard->database.prepare("SELECT count(*) FROM local_message WHERE stage = 'fetched'");
    if (!statement || !statement->step().value_or(false)) return "error";
    return std::string(statement->column_text(0));
  }
  void keep_password(std::string_view password) {
    ASSERT_TRUE(workspace::vault_put_secret(shell_->core().workspace_folder(), shell_->keychain_entry(), "mailbox/mb-1",
                                            std::vector<std::uint8_t>(password.begin(), password.end())));
  }

  std::string dir_;
  std::unique_ptr<fakes::DovecotServer> server_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(MailboxWorkersDovecot, AConnectedMailboxIsReadInTheBackground) {
  create();
  ASSERT_TRUE(server_->deliver("alice", "From: Bob <bob@x.org>\nTo: alice@example.com\nSubject: Contrat\n"
                                        "Date: Mon, 3 Mar 2025 17:05:00 -0500\nMessage-ID: <c1@x.org>\n\nLe contrat.\n"));
  keep_password("wrong");
  // Writing the row directly skips the test login of connect_mailbox, which would refuse the wrong
  // password and store nothing.
  const json row = answer("act", {{"name", "rows.put"},
                                  {"arguments", {{"act", "test.put"},
                                                 {"changes", {{{"table", "mailbox"},
                                                               {"row", "mb-1"},
                                                               {"groups", {{"connection", {{"host", "localhost"},
                                                                                           {"port", server_->port()},
                                                                                           {"username", "alice"}}}}}}}}}},
                                  {"user", "ana"}});
  ASSERT_TRUE(row.contains("op")) << row.dump();
  open_workspace_folder(*shell_);
  EXPECT_TRUE(eventually([&] { return state_of("mb-1") == "sign_in_refused"; })) << state_of("mb-1");

  // A new password, then the restart the commands make: the new worker reads the mailbox.
  keep_password(kPassword);
  // The secret is replaced before the restart, so the new worker finds the right one.
  restart_mailbox_worker(*shell_, "mb-1");
  EXPECT_TRUE(eventually([&] { return state_of("mb-1") == "up_to_date" && fetched() == "1"; }))
      << state_of("mb-1") << " " << fetched();
  {
    std::lock_guard lock(mutex_);
    EXPECT_NE(std::find(events_.begin(), events_.end(), "mb-1 up_to_date"), events_.end());
  }
  // No workspace: the worker stops.
  {
    // The braces release the core lock before the folder is opened again.
    auto guard = lock_core(shell_->core());
    guard.slot().reset();
  }
  open_workspace_folder(*shell_);
  // Nothing has asked the workers to stop here, so a true result means that the missing workspace
  // ended them.
  EXPECT_TRUE(wait_for_mailbox_workers(*shell_, 10s));
}

}  // namespace
}  // namespace tallyhand::testing
