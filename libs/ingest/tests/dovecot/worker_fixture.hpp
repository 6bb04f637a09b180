// The mailbox worker against a real dovecot on loopback (ctest label "dovecot"; skipped without
// dovecot, failed under CI=true), on a real SQLCipher workspace and blob store: the fixture the
// dovecot tests share, which starts the server, founds the workspace and runs one worker thread.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/required_tool.hpp"
#include "ingest/worker.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"
#include "mail/tests/imap_test_support.hpp"
#include "tests/fakes/dovecot_server.hpp"
#include "tests/support/message_file.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::ingest::dovecot_testing {

using namespace std::chrono_literals;

// The quote and the backslash need escaping in an IMAP quoted string, and the space would split an
// unquoted one, so signing in also tests how the password is written out.
inline const std::string kPassword = "pa\"ss\\wo rd";
// Also the last part of the vault entry's name in SetUp and the first field of job targets; these
// have to agree.
inline constexpr const char* kMailbox = "mbx-1";

using test::base64;

// The number makes the Message-ID and body distinct, while the subject is what a test varies to
// steer the label.
inline std::string plain_message(int n, std::string_view subject) {
  return "From: Bob <bob@x.org>\nTo: alice@example.com\nSubject: " + std::string(subject) +
         "\nDate: Mon, 3 Mar 2025 17:05:00 -0500\nMessage-ID: <m" + std::to_string(n) + "@x.org>\n\nBonjour " +
         std::to_string(n) + ".\n";
}

// The worker runs on its own thread and reports through callbacks that append to states_ or set
// ended_ under mutex_. The test thread waits on changed_ for states and polls the database for
// stored results.
class WorkerDovecot : public workspace::testing::FolderTest {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(fakes::dovecot_installed(), "dovecot is not installed (scripts/setup installs dovecot-imapd)");
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = (std::filesystem::temp_directory_path() / ("th-iw-" + std::to_string(::getpid()))).string();
    server_ = std::make_unique<fakes::DovecotServer>(dir_, mail::testing::test_certificates().server.certificate,
                                                     mail::testing::test_certificates().server.key,
                                                     std::vector<fakes::DovecotUser>{{"alice", kPassword}}, 1);
    // Port 0 is taken as a server that did not start, and its log then explains why.
    ASSERT_NE(server_->port(), 0) << server_->log();
    folder_ = path("ws");
    open_ = found(folder_);
    ASSERT_TRUE(open_);
    // The worker input carries a user name but no password; the worker finds the password in the
    // vault.
    ASSERT_TRUE(workspace::vault_put_secret(folder_, entry_, "mailbox/mbx-1",
                                            std::vector<std::uint8_t>(kPassword.begin(), kPassword.end())));
  }
  // The worker goes first, as it uses both the workspace and the server. This also holds when a
  // test has already called stop().
  void TearDown() override {
    stop();
    open_.reset();
    server_.reset();
  }

  // The worker, reading documents with `recognizer` when given (the platform's otherwise), and
  // asking the model service at `ai_service` when given (this device's address otherwise).
  void start(const platform::TextRecognizer* recognizer = nullptr,
             std::optional<ai::ProviderOptions> ai_service = std::nullopt) {
    // The worker gets a handle of its own, so the test can go on querying open_ from its thread.
    auto handle = load(folder_);
    ASSERT_TRUE(handle.has_value());
    auto [sender, receiver] = make_stop_signal();
    sender_.emplace(std::move(sender));
    WorkerInput input{kMailbox, "localhost", server_->port(), "alice", "imap", folder_, std::move(*handle),
                      mail::SessionStartContext{&entry_, {}, mail::testing::test_options(10s)}, {}, {},
                      std::move(receiver), {}, {}, {}};
    // A plain pointer, as is the one to entry_: the caller's recognizer must outlive the worker,
    // that is, until stop() returns.
    input.recognizer = recognizer;
    input.ai_service = std::move(ai_service);
    input.config.idle_renewal = 60s;
    input.config.background_work_allowed = [] { return true; };
    // The state is copied into a string under the lock, because the view may not outlive the call.
    // The optional number is ignored.
    input.announce = [this](std::string_view state, std::optional<std::uint64_t>) {
      std::lock_guard lock(mutex_);
      states_.emplace_back(state);
      changed_.notify_all();
    };
    input.ended = [this] {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    };
    // The lambda owns the input and is mutable so that it can move it on into the worker.
    thread_ = std::thread([input = std::move(input)]() mutable { mail_worker_thread_main(std::move(input)); });
  }
  void stop() {
    // Makes a second call, or one without a start(), do nothing.
    if (!thread_.joinable()) return;
    // Must come before the join, which would otherwise wait for a worker that was never told to
    // end.
    sender_.reset();  // closes the signal
    thread_.join();
  }

  // Waits until the announced states end with `tail` (after `from` of them).
  bool wait_for_states(std::size_t from, const std::vector<std::string>& tail, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      // Also keeps the iterator below from reaching before the first element when few states have
      // been announced.
      if (states_.size() < from + tail.size()) return false;
      // Compares the end of the list as it is now: a further state announced before this thread
      // wakes hides the match.
      return std::equal(tail.begin(), tail.end(), states_.end() - static_cast<std::ptrdiff_t>(tail.size()));
    });
  }
  // Returns a copy, so the caller can go through it without holding the lock while the worker
  // keeps adding.
  std::vector<std::string> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // Gives the first column of the first row as text. Failures become words that match no expected
  // value, so a query may be polled before its row exists: "error" when it cannot be prepared,
  // "none" without a row.
  std::string scalar(const std::string& sql) {
    auto statement = open_->database.prepare(sql);
    if (!statement) return "error";
    auto row = statement->step();
    if (!row || !*row) return "none";
    return statement->column_is_null(0) ? "NULL" : std::string(statement->column_text(0));
  }
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    // One last look after the limit, for a condition that came true during the final sleep.
    return done();
  }

  std::string dir_;
  std::unique_ptr<fakes::DovecotServer> server_;
  std::filesystem::path folder_;
  std::optional<workspace::OpenWorkspace> open_;
  std::optional<StopSender> sender_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> states_;
  bool ended_ = false;
};

}  // namespace tallyhand::ingest::dovecot_testing
