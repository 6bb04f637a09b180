// imap_connect's outcomes against the scripted IMAP server, for what a real server cannot be made
// to do; the round trip with a real server is dovecot/imap_dovecot_test.cpp.
#include <gtest/gtest.h>

#include "mail/imap.hpp"
#include "mail/tests/imap_test_support.hpp"
#include "tests/fakes/imap_server.hpp"

namespace tallyhand::mail {
namespace {

using testing::run_task;
using testing::settings_for;
using testing::test_certificates;
using testing::test_options;
using Kind = MailError::Kind;

// In a script, "S " marks a line the server sends and "C " a line it expects from the client.
const std::string kGreeting = "S * OK [CAPABILITY IMAP4rev1] fake ready";
// The tag is a2 because signing in has used a1. The client asks although the greeting already
// listed capabilities, so every script that gets past sign-in needs this step.
const std::string kCapabilities = "C a2 CAPABILITY";

// The defaults describe a plain LOGIN over trusted TLS, so a row names only what differs.
// Designated initializers must follow the declaration order, so a field moved here breaks the rows
// that name it.
struct Case {
  std::string what;
  std::vector<std::string> steps = {};
  bool tls = true;
  const fakes::KeyPairPem* certificate = nullptr;  // the server's; the trusted one when null
  std::string host = "127.0.0.1";
  // The quote and the backslash make each default LOGIN row check the escaping too.
  std::string secret = "pa\"ss\\word";
  bool xoauth2 = false;
  std::optional<Kind> kind = {};   // none: connected
  std::string detail_prefix = {};  // of a Failed's detail
  bool supports_idle = false;
  // Unset means the lines are not compared; an empty vector is a check of its own, that the server
  // received no line at all.
  std::optional<std::vector<std::string>> lines = {};  // what the server must have received
};

// The rows go roughly along the life of a connection: host check, TLS, greeting, sign-in,
// CAPABILITY. A failing row's script stops where imap_connect should give up.
std::vector<Case> cases() {
  // On the wire the password pa"ss\word becomes "pa\"ss\\word": a backslash goes before the quote
  // and before the backslash.
  const std::string login = "C a1 LOGIN \"alice@example.com\" \"pa\\\"ss\\\\word\"";
  std::vector<Case> all;
  // An unusable host counts as not_secure and is refused before a connection is opened, which
  // OutcomeTable checks with connections() as well as with the empty lines.
  all.push_back({.what = "empty host", .host = "", .kind = Kind::not_secure, .lines = std::vector<std::string>{}});
  all.push_back({.what = "host with a space", .host = "local host", .kind = Kind::not_secure,
                 .lines = std::vector<std::string>{}});
  all.push_back({.what = "bracketed address", .host = "[127.0.0.1]", .kind = Kind::not_secure,
                 .lines = std::vector<std::string>{}});
  // With tls off the server sends its greeting in clear text where the client expects a handshake.
  // That must end as not_secure, not as a session without TLS.
  all.push_back({.what = "plain text on the port", .steps = {kGreeting}, .tls = false, .kind = Kind::not_secure});
  // This certificate carries the right names but comes from another authority, so only the chain
  // is at fault. The next row is the reverse: a trusted authority and a wrong name.
  all.push_back({.what = "untrusted authority", .steps = {kGreeting}, .certificate = &test_certificates().untrusted,
                 .kind = Kind::not_secure});
  all.push_back({.what = "certificate for another name", .steps = {kGreeting},
                 .certificate = &test_certificates().other_name, .kind = Kind::not_secure});
  // The server accepts and then says nothing, so the handshake never gets its answer and the step
  // limit ends it. The "no greeting" row stalls later, once TLS is up, and must give the same
  // kind.
  all.push_back({.what = "silence before TLS", .steps = {"STALL"}, .tls = false, .kind = Kind::timed_out});
  all.push_back({.what = "close after TLS", .steps = {"CLOSE"}, .kind = Kind::unreachable});
  all.push_back({.what = "no greeting", .steps = {"STALL"}, .kind = Kind::timed_out});
  // A BYE instead of a greeting is treated like a closed connection, so it is unreachable rather
  // than failed.
  all.push_back({.what = "BYE greeting", .steps = {"S * BYE shutting down", "CLOSE"}, .kind = Kind::unreachable});
  all.push_back({.what = "LOGIN refused", .steps = {kGreeting, login, "S a1 NO [AUTHENTICATIONFAILED] no"},
                 .kind = Kind::sign_in_refused});
  // Only NO means the credentials were refused. BAD says the server did not accept the command
  // itself, so it must not be reported as a refused sign-in.
  all.push_back({.what = "LOGIN answered BAD", .steps = {kGreeting, login, "S a1 BAD what"}, .kind = Kind::failed,
                 .detail_prefix = "bad response: "});
  // An IMAP quoted string cannot hold CR or LF: sent as it is, the rest of this password would
  // reach the server as a command of its own. The client has read the greeting by then but must
  // send nothing, hence the empty lines.
  all.push_back({.what = "line break in the password", .steps = {kGreeting}, .secret = "pass\r\na2 LOGOUT",
                 .kind = Kind::failed, .detail_prefix = "validate: invalid character in input: '",
                 .lines = std::vector<std::string>{}});
  // The same NO that means sign_in_refused for a1 is a plain failure for a2, because the sign-in
  // has already succeeded.
  all.push_back({.what = "CAPABILITY refused",
                 .steps = {kGreeting, login, "S a1 OK in", kCapabilities, "S a2 NO not now"},
                 .kind = Kind::failed, .detail_prefix = "no response: "});
  // IDLE is matched in its exact case, so "idle" does not turn supports_idle on.
  all.push_back({.what = "IDLE in lower case",
                 .steps = {kGreeting, login, "S a1 OK in", kCapabilities, "S * CAPABILITY IMAP4rev1 idle",
                           "S a2 OK done"},
                 .supports_idle = false});
  // The EXISTS between the list and the completion belongs to neither and must be passed over.
  all.push_back({.what = "IDLE listed",
                 .steps = {kGreeting, login, "S a1 OK in", kCapabilities, "S * CAPABILITY IMAP4rev1 IDLE",
                           "S * 3 EXISTS", "S a2 OK done"},
                 .supports_idle = true});
  const std::string xoauth2 = "C a1 AUTHENTICATE XOAUTH2";
  const std::string answer = "C dXNlcj1hbGljZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB0b2sxMjMBAQ==";
  // "S +" has no space after the plus, while the refused-token row sends "S + "; both count as an
  // empty challenge. substr(2) drops the "C " mark, which the recorded lines do not carry.
  all.push_back({.what = "XOAUTH2 signed in",
                 .steps = {kGreeting, xoauth2, "S +", answer, "S a1 OK in", kCapabilities, "S a2 OK done"},
                 .secret = "tok123", .xoauth2 = true,
                 .lines = std::vector<std::string>{xoauth2.substr(2), answer.substr(2), kCapabilities.substr(2)}});
  // The challenge is checked before the token is sent, so the script expects no client line after
  // it.
  all.push_back({.what = "XOAUTH2 continuation not base64", .steps = {kGreeting, xoauth2, "S + !!not base64!!"},
                 .secret = "tok123", .xoauth2 = true, .kind = Kind::failed, .detail_prefix = "parse: "});
  // A refused token first brings a second "+" with the details. The client has to answer it with
  // an empty line, the bare "C ", before the server sends its tagged NO; without that line both
  // sides would wait.
  all.push_back({.what = "XOAUTH2 token refused with JSON details",
                 .steps = {kGreeting, xoauth2, "S + ", answer, "S + eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=",
                           "C ", "S a1 NO [AUTHENTICATIONFAILED] refused"},
                 .secret = "tok123", .xoauth2 = true, .kind = Kind::sign_in_refused});
  return all;
}

TEST(ImapConnect, OutcomeTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // A null pointer picks the certificate that test_options trusts; the others point into the
    // static test_certificates(), which outlives the rows.
    const fakes::KeyPairPem& certificate = c.certificate != nullptr ? *c.certificate : test_certificates().server;
    fakes::FakeImapServer server({certificate.certificate, certificate.key, c.tls, c.steps});
    const ImapSettings settings = settings_for(c.host, server.port(), "alice@example.com", c.secret, c.xoauth2);
    // The session is released inside the run: it must not outlive its io_context.
    auto connected = run_task([&]() -> boost::asio::awaitable<std::expected<bool, MailError>> {
      // The 1500 ms limit is what the STALL rows wait out, so it sets how long they take.
      auto connection = co_await imap_connect(settings, test_options(std::chrono::milliseconds(1500)));
      if (!connection) co_return std::unexpected(connection.error());
      co_return connection->supports_idle;
    }());
    if (c.kind) {
      // An ASSERT leaves the whole test, not just this row, because error() may be read only on a
      // failed result.
      ASSERT_FALSE(connected.has_value());
      EXPECT_EQ(connected.error().kind(), *c.kind) << connected.error().detail();
      // Every string starts with an empty prefix, so rows without detail_prefix check the kind
      // alone.
      EXPECT_TRUE(connected.error().detail().starts_with(c.detail_prefix)) << connected.error().detail();
    } else {
      ASSERT_TRUE(connected.has_value()) << connected.error().detail();
      EXPECT_EQ(*connected, c.supports_idle);
    }
    // The server is stopped before its record is read, so matched() and lines() see the finished
    // exchange.
    server.stop();
    EXPECT_TRUE(server.matched()) << (server.lines().empty() ? "" : server.lines().back());
    if (c.lines) {
      EXPECT_EQ(server.lines(), *c.lines);
    }
    // Picks out the malformed hosts by being empty or holding a space or '['. A new row with
    // another kind of bad host is not covered until its character is added here.
    if (c.host.empty() || c.host.find_first_of(" [") != std::string::npos) {
      EXPECT_EQ(server.connections(), 0);
    }
  }
}

TEST(ImapConnect, NothingListeningIsUnreachable) {
  // A server is started just to obtain a free port and is destroyed at the end of the block, which
  // leaves a port number with no listener.
  std::uint16_t port = 0;
  {
    fakes::FakeImapServer server({test_certificates().server.certificate, test_certificates().server.key, true, {}});
    port = server.port();
  }
  const ImapSettings settings = settings_for("127.0.0.1", port, "alice", "x");
  auto connected = run_task(imap_connect(settings, test_options()));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind(), Kind::unreachable);
}

TEST(ImapLogout, ClosesOnEveryPath) {
  // No session: nothing is sent.
  EXPECT_TRUE(run_task(imap_logout(ImapConnection{})));

  // The "*" accepts whatever follows LOGIN, so this script does not depend on the credentials.
  const std::vector<std::string> signed_in = {kGreeting, "C a1 LOGIN *", "S a1 OK in", kCapabilities, "S a2 OK done"};
  // In the silent run the script ends at LOGOUT, so the client waits out its 1500 ms step and
  // returns timed_out. It must close the connection even then.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "silent");
    std::vector<std::string> steps = signed_in;
    steps.push_back("C a3 LOGOUT");
    if (answered) {
      steps.push_back("S * BYE bye");
      steps.push_back("S a3 OK done");
    }
    fakes::FakeImapServer server({test_certificates().server.certificate, test_certificates().server.key, true, steps});
    const ImapSettings settings = settings_for("localhost", server.port(), "alice", "x");
    const auto options = test_options(std::chrono::milliseconds(1500));
    auto result = run_task([&]() -> boost::asio::awaitable<std::expected<void, MailError>> {
      auto connected = co_await imap_connect(settings, options);
      if (!connected) co_return std::unexpected(connected.error());
      co_return co_await imap_logout(std::move(*connected));
    }());
    if (answered) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), Kind::timed_out);
    }
    // The server's read ends once the client has closed: stop() returns.
    server.stop();
    EXPECT_TRUE(server.matched());
  }
}

// One script covers the calls in order, and the tags count the commands sent: a1 and a2 go to
// imap_connect, a3 to LIST. The refused examine uses no tag, so the next one is a4. Adding or
// moving a call shifts every later tag.
TEST(ImapSession, ExchangesAgainstTheScript) {
  // "R" steps carry their own line ends, as literals need. {12} counts "a", CR, LF and the nine
  // characters of "A1 DELETE"; the CR LF after them ends the LIST response. {4} covers "ab" and
  // its line end, and the ")" then closes the FETCH.
  const std::vector<std::string> steps = {
      kGreeting, "C a1 LOGIN *", "S a1 OK in", kCapabilities, "S * CAPABILITY IMAP4rev1 IDLE", "S a2 OK done",
      "C a3 LIST \"\" \"*\"",
      "S * LIST (\\HasNoChildren \\Sent) \"/\" \"Envoy&AOk-s\"", "S * LIST (\\Noselect) NIL {12}", "R a\r\nA1 DELETE\r\n",
      "S a3 OK listed",
      "C a4 EXAMINE \"a\\\"b\"", "S * 7 EXISTS", "S * OK [UIDNEXT 12] next", "S a4 OK [READ-ONLY] done",
      "C a5 EXAMINE \"gone\"", "S a5 NO no such folder",
      "C a6 UID FETCH 3:5 (UID BODY.PEEK[])", "S * 1 FETCH (UID 3 BODY[] {4}", "R ab\r\n)\r\n", "S * 2 FETCH (FLAGS ())",
      "S a6 OK fetched",
      "C a7 IDLE", "S + idling", "S * OK Still here", "S * 8 EXISTS", "C DONE", "S a7 OK idle done",
  };
  fakes::FakeImapServer server({test_certificates().server.certificate, test_certificates().server.key, true, steps});
  const ImapSettings settings = settings_for("localhost", server.port(), "alice", "x");
  const auto options = test_options();
  // The int carries nothing: run_task keeps its result in a std::optional, which cannot hold void.
  run_task([&]() -> boost::asio::awaitable<int> {
    auto connected = co_await imap_connect(settings, options);
    // EXPECT with an if replaces ASSERT here, because ASSERT expands to a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(connected);
    if (!connected) co_return 0;
    ImapSession& session = *connected->session;
    auto folders = co_await session.list();
    EXPECT_TRUE(folders);
    if (folders) {
      EXPECT_EQ(folders->size(), 2u);
      EXPECT_EQ((*folders)[0].raw_name, "Envoy&AOk-s");
      EXPECT_EQ((*folders)[0].delimiter, '/');
      EXPECT_EQ((*folders)[0].attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
      EXPECT_EQ((*folders)[1].raw_name, "a\r\nA1 DELETE");
      EXPECT_FALSE((*folders)[1].delimiter);
      // A listed name with a line break is never sent back.
      auto refused = co_await session.examine((*folders)[1].raw_name);
      EXPECT_FALSE(refused);
      if (!refused) {
        EXPECT_EQ(refused.error().detail(), "validate: invalid character in input: '\r'");
      }
    }
    auto examined = co_await session.examine("a\"b");
    EXPECT_TRUE(examined);
    if (examined) {
      EXPECT_EQ(examined->exists, 7u);
      EXPECT_EQ(examined->uid_next, 12u);
      // The script sends no UIDVALIDITY, and the field stays empty instead of becoming zero.
      EXPECT_FALSE(examined->uid_validity);
    }
    // examine_raw returns the ImapClientError itself, so a caller can tell a NO from other
    // failures by its kind; examine gives a MailError.
    auto gone = co_await session.examine_raw("gone");
    EXPECT_TRUE(!gone && gone.error().kind == ImapClientError::Kind::no);
    // Three UIDs are asked for and two FETCH responses come back, each giving one entry. The
    // second holds only flags, so its uid is empty and has to be checked before use.
    auto fetched = co_await session.uid_fetch(3, 5, "(UID BODY.PEEK[])", std::chrono::milliseconds(2000));
    EXPECT_TRUE(fetched);
    if (fetched) {
      EXPECT_EQ(fetched->size(), 2u);
      EXPECT_EQ((*fetched)[0].uid, 3u);
      EXPECT_EQ((*fetched)[0].body, "ab\r\n");
      EXPECT_FALSE((*fetched)[1].uid);
    }
    EXPECT_TRUE(co_await session.idle_start());
    // "* OK Still here" does not end the wait; the EXISTS after it does, and counts as news.
    auto outcome = co_await session.idle_wait(std::chrono::milliseconds(2000));
    EXPECT_TRUE(outcome && *outcome == IdleOutcome::news);
    // idle_done sends DONE and reads the completion of a7, the tag that idle_start left open.
    EXPECT_TRUE(co_await session.idle_done());
    co_return 0;
  }());
  server.stop();
  EXPECT_TRUE(server.matched()) << (server.lines().empty() ? "" : server.lines().back());
}

// Lost connections, io and closed, become unreachable whatever their text. The other kinds keep
// their text behind a prefix that names the kind.
TEST(ImapMailError, ConversionRule) {
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::io, ""}).kind(), Kind::unreachable);
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::closed, ""}).kind(), Kind::unreachable);
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::no, "x"}).detail(), "no response: x");
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::bad, "y"}).detail(), "bad response: y");
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::parse, "z"}).detail(), "parse: z");
  EXPECT_EQ(imap_mail_error({ImapClientError::Kind::validate, "\n"}).detail(), "validate: invalid character in input: '\n'");
}

}  // namespace
}  // namespace tallyhand::mail
