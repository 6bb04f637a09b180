// The IMAP client against a real dovecot on loopback, started by the test with a test authority
// made at test time (ctest label "dovecot"; skipped without dovecot, failed under CI=true).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/tests/required_tool.hpp"
#include "mail/folder_role.hpp"
#include "mail/imap.hpp"
#include "mail/tests/imap_test_support.hpp"
#include "mail/thread.hpp"
#include "tests/fakes/dovecot_server.hpp"

namespace tallyhand::mail {
namespace {

using testing::run_task;
using testing::settings_for;
using testing::test_certificates;
using testing::test_options;
using boost::asio::awaitable;

// The characters are pa"ss\wo rd. An IMAP quoted string has to escape the quote and the backslash,
// and the space cannot stand in an unquoted atom, so a sign-in that skips the quoting fails.
const std::string kPassword = "pa\"ss\\wo rd";

// Drops a carriage return only when a line feed follows: "a\r\nb\rc" becomes "a\nb\rc". This lets
// fetched text be compared with constants written with plain line feeds.
std::string lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Gives each test its own server with the single user alice. The directory name carries the
// process id, so test processes running side by side do not share one. Tests within one process
// reuse the path, which is why the server is released in TearDown before the next one starts.
class DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(fakes::dovecot_installed(), "dovecot is not installed (scripts/setup installs dovecot-imapd)");
    // Short: dovecot keeps its sockets there.
    dir_ = (std::filesystem::temp_directory_path() / ("th-dv-" + std::to_string(::getpid()))).string();
    server_ = std::make_unique<fakes::DovecotServer>(dir_, test_certificates().server.certificate,
                                                     test_certificates().server.key,
                                                     std::vector<fakes::DovecotUser>{{"alice", kPassword}});
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a port.
    ASSERT_NE(server_->port(), 0) << server_->log();
  }
  void TearDown() override { server_.reset(); }

  std::string dir_;
  std::unique_ptr<fakes::DovecotServer> server_;
};

// Eight line feeds in all, a number the size check below depends on. The subject carries reply and
// forward prefixes, but no header refers to an earlier message.
const std::string kFirst =
    "From: Bob <bob@x.org>\nTo: alice@example.com\nSubject: AW: WG: Re : Contrat\nDate: Mon, 3 Mar 2025 17:05:00 -0500\n"
    "Message-ID: <first@x.org>\n\nBonjour,\nle contrat.\n";

TEST_F(DovecotTest, SignInListExamineFetchLogout) {
  ASSERT_TRUE(server_->deliver("alice", kFirst)) << server_->log();
  ASSERT_TRUE(server_->create_folder("alice", "Envoy\xC3\xA9s")) << server_->log();

  const auto options = test_options(std::chrono::milliseconds(10000));
  {
    // The right password with one character added, so only the sign-in can be what fails.
    const ImapSettings wrong = settings_for("127.0.0.1", server_->port(), "alice", "pa\"ss\\wo rd!");
    auto refused = run_task(imap_connect(wrong, options));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), MailError::Kind::sign_in_refused);
  }
  const ImapSettings settings = settings_for("localhost", server_->port(), "alice", kPassword);
  // ASSERT macros contain a plain return, which a coroutine may not have. The checks are therefore
  // EXPECTs, each followed by an `if` where later steps need the value. The lambda is a temporary
  // and the coroutine reads its captures, so the work must finish within this statement.
  run_task([&]() -> awaitable<int> {
    auto connected = co_await imap_connect(settings, options);
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().detail());
    if (!connected) co_return 0;
    EXPECT_TRUE(connected->supports_idle);
    ImapSession& session = *connected->session;

    auto folders = co_await session.list();
    EXPECT_TRUE(folders);
    // Keyed by raw name, so the server's listing order does not matter, while a missing or
    // additional folder still fails the comparison.
    std::map<std::string, FolderRole> roles;
    if (folders) {
      for (const ListedFolder& folder : *folders) {
        roles[folder.raw_name] = folder_role(folder.raw_name, folder.attributes, decode_mailbox_name(folder.raw_name));
      }
    }
    // Raw names are in IMAP's modified UTF-7. U+00E9 is the 16 bits 0000000011101001; cut into
    // sixes and padded they are 0, 14 and 36, in base64 "AOk", written "&AOk-".
    EXPECT_EQ(roles, (std::map<std::string, FolderRole>{{"INBOX", FolderRole::inbox},
                                                        {"Envoy&AOk-s", FolderRole::sent},
                                                        {"Sent", FolderRole::sent},
                                                        {"Trash", FolderRole::trash}}));

    // A folder that is not there is a NO (which also leaves no folder selected).
    auto missing = co_await session.examine_raw("Nowhere");
    EXPECT_TRUE(!missing && missing.error().kind == ImapClientError::Kind::no);
    auto examined = co_await session.examine("INBOX");
    EXPECT_TRUE(examined);
    if (examined) {
      EXPECT_TRUE(examined->uid_validity);
      // The one delivered message got UID 1 in a fresh mailbox, so the next is 2.
      EXPECT_EQ(examined->uid_next, 2u);
      EXPECT_EQ(examined->exists, 1u);
    }

    // PEEK fetches without setting the \Seen flag.
    auto headers = co_await session.uid_fetch(1, 1, "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])",
                                              session.timings().long_fetch);
    EXPECT_TRUE(headers);
    if (headers && headers->size() == 1) {
      const FetchedMessage& message = headers->front();
      EXPECT_EQ(message.uid, 1u);
      EXPECT_TRUE(message.internal_date);
      EXPECT_EQ(message.size, lf(kFirst).size() + 8);  // dovecot counts CRLF line ends
      EXPECT_TRUE(message.header);
      const auto classified = classify_message(message.header.value_or(""));
      EXPECT_TRUE(classified);
      if (classified) {
        // The key is the mail's own Message-ID without its angle brackets; the prefixes in the
        // subject do not change it.
        EXPECT_EQ(classified->thread_key, "id:first@x.org");
      }
    } else {
      ADD_FAILURE() << "one message expected";
    }
    auto whole = co_await session.uid_fetch(1, 1, "(UID BODY.PEEK[])", session.timings().long_fetch);
    EXPECT_TRUE(whole && whole->size() == 1 && whole->front().body);
    if (whole && whole->size() == 1 && whole->front().body) {
      EXPECT_EQ(lf(*whole->front().body), kFirst);
    }
    co_return 0;
  }());

  // Log out, then the session is gone.
  auto result = run_task([&]() -> awaitable<std::expected<void, MailError>> {
    // A second connection, as the first block's ended with its coroutine. Returning the error lets
    // a failed connection and a failed logout both reach the one check below.
    auto connected = co_await imap_connect(settings, options);
    if (!connected) co_return std::unexpected(connected.error());
    co_return co_await imap_logout(std::move(*connected));
  }());
  EXPECT_TRUE(result);
}

TEST_F(DovecotTest, IdleQuietThenNews) {
  const auto options = test_options(std::chrono::milliseconds(10000));
  const ImapSettings settings = settings_for("127.0.0.1", server_->port(), "alice", kPassword);
  run_task([&]() -> awaitable<int> {
    auto connected = co_await imap_connect(settings, options);
    EXPECT_TRUE(connected);
    if (!connected) co_return 0;
    ImapSession& session = *connected->session;
    // A folder has to be selected first, since the news waited for is a message arriving in it.
    EXPECT_TRUE(co_await session.examine("INBOX"));
    // Nothing happens within the renewal (keep-alives come every 2 s): quiet, and DONE ends it.
    EXPECT_TRUE(co_await session.idle_start());
    auto quiet = co_await session.idle_wait(std::chrono::milliseconds(500));
    EXPECT_TRUE(quiet && *quiet == IdleOutcome::quiet);
    // IDLE has to be ended with DONE before the connection can carry another command, the next
    // IDLE included.
    EXPECT_TRUE(co_await session.idle_done());
    // A delivery while idling is news, with keep-alives in between ignored.
    EXPECT_TRUE(co_await session.idle_start());
    // Delivers from a second thread because this one is busy waiting. At 2500 ms the delivery
    // falls after the keep-alive due at 2 s, and the 8000 ms wait leaves 5.5 s for the news to
    // arrive.
    std::thread deliver([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      server_->deliver("alice", kFirst);
    });
    auto news = co_await session.idle_wait(std::chrono::milliseconds(8000));
    // Joined before the outcome is checked, since destroying a thread that is still joinable ends
    // the program.
    deliver.join();
    EXPECT_TRUE(news && *news == IdleOutcome::news);
    EXPECT_TRUE(co_await session.idle_done());
    auto examined = co_await session.examine("INBOX");
    // The mailbox started empty, so a count of 1 confirms that the delivery itself worked, which
    // the thread does not check.
    EXPECT_TRUE(examined && examined->exists == 1u);
    EXPECT_TRUE(co_await imap_logout(std::move(*connected)));
    co_return 0;
  }());
}

}  // namespace
}  // namespace tallyhand::mail
