// The mailbox commands on a headless shell with an in-memory keychain: the Microsoft sign-in end
// to end against the loopback fakes (the token endpoint, a scripted IMAP server taking XOAUTH2
// under the platform's host name, and a raw-socket browser that follows the authorization URL),
// its cancellation by a second sign-in and by cancel_microsoft, its failures, the mailbox states
// and the removal of a mailbox. The password connection against dovecot is in
// tests/dovecot/mailbox_dovecot_test.cpp.
#include "desktop/commands/mailbox_commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/shell/core.hpp"
#include "mail/microsoft.hpp"
#include "tests/fakes/imap_server.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "tests/fakes/token_server.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kId = "mbx-b0592e381d5b6b5b";

struct Certificates {
  fakes::TestAuthority authority;
  // The scripted IMAP server answers under the identity platform's IMAP host.
  fakes::KeyPairPem microsoft = authority.issue({"outlook.office365.com"}, {});
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

// "header.payload.signature", the payload being the JSON claims.
std::string id_token(const json& claims) {
  return mail::base64url(R"({"alg":"none"})") + "." + mail::base64url(claims.dump()) + ".c2ln";
}

fakes::TokenAnswer reply(int status, std::string body) {
  fakes::TokenAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// Null claims leave the id token out and refresh = false leaves the refresh token out; the table
// of failures uses both to get an answer with status 200 that still cannot complete a sign-in.
std::string token_answer(const json& claims, bool refresh = true) {
  json body{{"access_token", "at-1"}, {"token_type", "Bearer"}, {"expires_in", 3599}};
  if (refresh) body["refresh_token"] = "rt-1";
  if (!claims.is_null()) body["id_token"] = id_token(claims);
  return body.dump();
}

// The base64 of "user=alice@example.com^Aauth=Bearer at-1^A^A".
const std::string kXoauth2 = "dXNlcj1hbGljZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciBhdC0xAQE=";

// The dialogue the fake plays: "S" lines are sent by the server, "C" lines are expected from the
// client. The client waits for the bare "+" before it sends its credentials. A refused token ends
// the script at the NO; an accepted one goes on through CAPABILITY and LOGOUT.
std::vector<std::string> imap_steps(bool accepted) {
  std::vector<std::string> steps{"S * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready", "C a1 AUTHENTICATE XOAUTH2", "S +",
                                 "C " + kXoauth2};
  if (!accepted) {
    steps.push_back("S a1 NO [AUTHENTICATIONFAILED] refused");
    return steps;
  }
  for (const char* step : {"S a1 OK in", "C a2 CAPABILITY", "S * CAPABILITY IMAP4rev1 IDLE", "S a2 OK done",
                           "C a3 LOGOUT", "S * BYE bye", "S a3 OK bye"}) {
    steps.emplace_back(step);
  }
  return steps;
}

// The user's browser: records every URL it is asked to open and, when told to, follows the
// redirect to the loopback listener at once with a code and the URL's state, reading the whole
// answer.
class FakeBrowser {
 public:
  enum class Mode { redirect, idle, broken };

  ~FakeBrowser() {
    // The threads lock mutex_ and write to answers_, so they must have ended before the members
    // are destroyed; destroying a joinable std::thread would also terminate the program.
    for (std::thread& thread : threads_) thread.join();
  }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  bool open(const std::string& url) {
    std::lock_guard lock(mutex_);
    // Recorded before the mode is looked at, so a URL counts for wait_for_urls even when the
    // browser is idle or broken.
    urls_.push_back(url);
    if (mode_ == Mode::broken) return false;
    if (mode_ == Mode::idle) return true;
    const auto query = mail::parse_form(url.substr(url.find('?') + 1));
    const std::string redirect = query.at("redirect_uri");
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    const std::string request = "GET /?code=the-code&state=" + query.at("state") + " HTTP/1.1\r\nHost: localhost:" +
                                std::to_string(port) + "\r\n\r\n";
    // Follows the redirect on its own thread, so that open returns at once and the sign-in can go
    // on to serve the listener. port and request are captured by value, being locals that may be
    // gone when the thread uses them. follow runs without the lock, which is taken just to store
    // the answer.
    threads_.emplace_back([this, port, request] {
      std::string received = follow(port, request);
      std::lock_guard inner(mutex_);
      answers_.push_back(std::move(received));
    });
    return true;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  void wait_for_urls(std::size_t count) {
    // At most 500 waits of 10 ms, about five seconds, after which it returns without an error; the
    // caller's own checks then show what is missing. urls() locks for each look, which leaves open
    // free to add to the list in between.
    for (int i = 0; i < 500 && urls().size() < count; ++i) std::this_thread::sleep_for(10ms);
  }
  // Needed before answers() is read, because a sign-in can answer while the browser's thread is
  // still receiving the page.
  void wait_for_answers(std::size_t count) {
    for (int i = 0; i < 500 && answers().size() < count; ++i) std::this_thread::sleep_for(10ms);
  }

 private:
  static std::string follow(std::uint16_t port, const std::string& request) {
    // The listener may not be polling yet: it takes the connection on its next cycle.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "no connection";
    }
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char chunk[4096];
    // Reads until the listener closes the connection, whatever the sizes of the pieces; a listener
    // that kept it open would hold this thread, and with it the join in the destructor.
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return received;
  }

  std::mutex mutex_;
  Mode mode_ = Mode::redirect;
  std::vector<std::string> urls_;
  std::vector<std::string> answers_;
  std::vector<std::thread> threads_;
};

const std::string kClientId = "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41";

class MicrosoftSignInTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The default claim has spaces around it and capitals, so a test that signs in with it also
    // checks that the address is normalized.
    tokens_.answer(reply(200, token_answer({{"email", "  Alice@Example.COM "}})));
    use_imap(true);
  }

  void use_imap(bool accepted) {
    // The old server is gone before the new one is made. The function then replaces the shell's
    // whole MailReading, so a setting a test changed by hand is lost and must be set again
    // afterwards.
    imap_.reset();
    imap_ = std::make_unique<fakes::FakeImapServer>(
        fakes::ImapScript{certificates().microsoft.certificate, certificates().microsoft.key, true, imap_steps(accepted)});
    MailReading reading;
    reading.imap.trust.pem = certificates().authority.certificate_pem();
    reading.imap.timings.step = 5000ms;
    reading.imap.connect_host = "127.0.0.1";
    reading.imap.connect_port = imap_->port();
    reading.token.client_id = kClientId;
    reading.token.origin = tokens_.origin();
    reading.token.trust_anchor_file = tokens_.authority_file();
    reading.token.head_limit = 5000ms;
    reading.token.body_limit = 5000ms;
    reading.listener.cycle = 20ms;
    reading.listener.connection = 2000ms;
    reading.open_url = [this](const std::string& url) { return browser_.open(url); };
    shell_->set_mail_reading(std::move(reading));
  }

  std::future<Answer> call_later(std::string_view command, json arguments) {
    // Shared with the callback, since the promise has to live until the answer is given, which may
    // be long after this function has returned the future. std::promise can't be copied, and the
    // shared pointer lets the lambda be.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    call_command(shell_->command_handler(), command, std::move(arguments),
                 [promise](Answer given) { promise->set_value(std::move(given)); });
    return future;
  }
  static std::string code_of(std::future<Answer>& future) {
    // Turns a command that never answers into a failed comparison instead of a hanging test. get()
    // empties the future, so this can be called once for each call_later.
    if (future.wait_for(30s) != std::future_status::ready) return "no answer";
    const Answer given = future.get();
    return given.resolved ? "resolved" : answer_code(given);
  }
  json sign_in(const std::string& language = "en") {
    return answer("connect_microsoft", {{"language", language}, {"user", "ana"}});
  }
  std::optional<std::string> vault_secret(const std::string& name) {
    auto secret = workspace::vault_get_secret(folder(), shell_->keychain_entry(), name);
    if (!secret || !*secret) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  }
  json mailbox_row(const std::string& id) {
    return answer("read", {{"name", "rows.get"}, {"arguments", {{"table", "mailbox"}, {"row", id}}}});
  }

  fakes::FakeTokenServer tokens_;
  std::unique_ptr<fakes::FakeImapServer> imap_;
  FakeBrowser browser_;
};

std::string page_answer(const std::string& page) {
  // Content-Length counts bytes, not characters: the French page has an accented letter that takes
  // two bytes in UTF-8.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

const std::string kEnglishPage =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Tallyhand</title><body "
    "style=\"font-family:system-ui,sans-serif;background:#fefefb;color:#101602;display:grid;place-items:center;height:"
    "100vh;margin:0\"><p style=\"font-size:18px\">You can close this tab and go back to Tallyhand.</p></body></html>";
const std::string kFrenchPage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Tallyhand</title><body "
    "style=\"font-family:system-ui,sans-serif;background:#fefefb;color:#101602;display:grid;place-items:center;height:"
    "100vh;margin:0\"><p style=\"font-size:18px\">Vous pouvez fermer cet onglet et revenir \xC3\xA0 Tallyhand.</p></body></html>";

TEST_F(MicrosoftSignInTest, ConnectsAMailboxEndToEnd) {
  create();
  EXPECT_EQ(answer("microsoft_available"), json(true));
  EXPECT_EQ(sign_in("en"), (json{{"id", kId}, {"address", "alice@example.com"}}));

  // The authorization request: its parameters in their order, a loopback redirect, PKCE S256.
  ASSERT_EQ(browser_.urls().size(), 1u);
  const std::string url = browser_.urls()[0];
  const std::string origin = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?";
  ASSERT_TRUE(url.starts_with(origin)) << url;
  std::vector<std::string> names;
  // Walked by hand, since a lookup by name can't show the order. For the last piece amp is npos,
  // so substr takes the rest and the query is then set empty, which ends the loop.
  for (std::string_view query = std::string_view(url).substr(origin.size()); !query.empty();) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    names.emplace_back(piece.substr(0, piece.find('=')));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "response_mode", "scope",
                                             "code_challenge", "code_challenge_method", "state", "prompt"}));
  const auto query = mail::parse_form(url.substr(origin.size()));
  EXPECT_EQ(query.at("client_id"), kClientId);
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("response_mode"), "query");
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("prompt"), "select_account");
  EXPECT_EQ(query.at("scope"), mail::microsoft_scope());
  EXPECT_EQ(query.at("state").size(), 32u);
  const std::string redirect = query.at("redirect_uri");
  ASSERT_TRUE(redirect.starts_with("http://localhost:")) << redirect;

  // The browser was shown the page, byte for byte.
  browser_.wait_for_answers(1);
  ASSERT_EQ(browser_.answers().size(), 1u);
  EXPECT_EQ(browser_.answers()[0], page_answer(kEnglishPage));

  // The code went to the token endpoint with the verifier of the challenge.
  const auto requests = tokens_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // problems.front() is evaluated when the expectation fails and not otherwise, so it isn't called
  // on an empty list.
  EXPECT_TRUE(requests[0].problems.empty()) << requests[0].problems.front();
  std::map<std::string, std::string> form(requests[0].form.begin(), requests[0].form.end());
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["redirect_uri"], redirect);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // PKCE with S256: the challenge is the base64url form of the SHA-256 of the verifier. Computing
  // it again from the verifier that was sent shows that the two requests belong together.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(form["code_verifier"].data()),
                     form["code_verifier"].size());
  EXPECT_EQ(mail::base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
            query.at("code_challenge"));

  // The access token proved the mailbox over XOAUTH2.
  EXPECT_TRUE(imap_->matched());
  EXPECT_EQ(imap_->connections(), 1);

  EXPECT_EQ(vault_secret("mailbox/" + kId), "rt-1");
  const json row = mailbox_row(kId);
  EXPECT_EQ(row["groups"]["identity"], (json{{"address", "alice@example.com"}}));
  // The sign-in fills in the settings for sending too: auth "microsoft" makes send_statement look
  // for the secret "mailbox/<id>" rather than a password under "smtp/<id>".
  EXPECT_EQ(row["groups"]["connection"], json::parse(R"({"provider": "microsoft", "host": "outlook.office365.com",
      "port": 993, "username": "alice@example.com", "smtp": {"host": "smtp.office365.com", "port": 587,
      "username": "alice@example.com", "auth": "microsoft"}})"));

  // The same address again: the same row and secret, the refresh token renewed.
  tokens_.answer(reply(200, R"({"access_token":"at-1","refresh_token":"rt-2","id_token":")" +
                                id_token({{"email", "alice@example.com"}}) + "\"}"));
  // This token answer has neither token_type nor expires_in, and the sign-in still succeeds. The
  // language asked for picks the page shown in the browser.
  EXPECT_EQ(sign_in("fr"), (json{{"id", kId}, {"address", "alice@example.com"}}));
  EXPECT_EQ(vault_secret("mailbox/" + kId), "rt-2");
  browser_.wait_for_answers(2);
  ASSERT_EQ(browser_.answers().size(), 2u);
  EXPECT_EQ(browser_.answers()[1], page_answer(kFrenchPage));
}

// A computer set up without a Microsoft application offers no sign-in, and a sign-in asked for
// all the same ends at once: no browser, no listener waiting five minutes, no token request.
TEST_F(MicrosoftSignInTest, WithoutAClientIdNoSignInIsOfferedOrStarted) {
  create();
  // Works on a copy and sets it back, so that the fakes remain in place and the client id is the
  // one thing missing.
  MailReading reading = shell_->mail_reading();
  reading.token.client_id.clear();
  shell_->set_mail_reading(std::move(reading));
  EXPECT_EQ(answer("microsoft_available"), json(false));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sign_in("en"), json("microsoft_unavailable"));
  // Two seconds is far below the listener's five minutes, so this fails if the sign-in waited for
  // a redirect before it answered.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(browser_.urls().empty());
  EXPECT_TRUE(tokens_.requests().empty());
  EXPECT_FALSE(vault_secret("mailbox/" + kId));
}

TEST_F(MicrosoftSignInTest, ALaterSignInOrACancelEndsTheOneWaiting) {
  create();
  browser_.set_mode(FakeBrowser::Mode::idle);
  auto first = call_later("connect_microsoft", {{"language", "en"}, {"user", "ana"}});
  // The first sign-in must have opened its URL before the mode changes, or it could follow the
  // redirect itself and succeed instead of waiting.
  browser_.wait_for_urls(1);
  browser_.set_mode(FakeBrowser::Mode::redirect);
  EXPECT_EQ(sign_in(), (json{{"id", kId}, {"address", "alice@example.com"}}));
  EXPECT_EQ(code_of(first), "microsoft_cancelled");

  browser_.set_mode(FakeBrowser::Mode::idle);
  auto waiting = call_later("connect_microsoft", {{"language", "en"}, {"user", "ana"}});
  // Three, because the count runs over the whole test: the two sign-ins above opened one URL each.
  // A cancel sent before this one was under way would have no effect on it.
  browser_.wait_for_urls(3);
  EXPECT_EQ(answer("cancel_microsoft"), json(nullptr));
  EXPECT_EQ(code_of(waiting), "microsoft_cancelled");

  // With no sign-in under way a cancel changes nothing for the next one.
  EXPECT_EQ(answer("cancel_microsoft"), json(nullptr));
  browser_.set_mode(FakeBrowser::Mode::redirect);
  EXPECT_EQ(sign_in(), (json{{"id", kId}, {"address", "alice@example.com"}}));
}

TEST_F(MicrosoftSignInTest, FailuresAnswerTheirCodesAndKeepNothing) {
  EXPECT_EQ(sign_in(), json("no_workspace"));
  create();
  struct Case {
    const char* what;
    fakes::TokenAnswer token;
    bool imap_accepts = true;
    FakeBrowser::Mode browser = FakeBrowser::Mode::redirect;
    const char* code;
  };
  // "no browser" fails before the token endpoint is asked, so its token answer goes unused. In the
  // row with an email claim without @, preferred_username holds a usable address, and the refusal
  // shows that it isn't taken as a substitute.
  const std::vector<Case> cases = {
      {"no browser", reply(200, token_answer({{"email", "alice@example.com"}})), true, FakeBrowser::Mode::broken,
       "cannot_open"},
      {"no id token", reply(200, token_answer(nullptr)), true, FakeBrowser::Mode::redirect, "sign_in_refused"},
      {"no refresh token", reply(200, token_answer({{"email", "alice@example.com"}}, false)), true,
       FakeBrowser::Mode::redirect, "sign_in_refused"},
      {"an email claim without @",
       reply(200, token_answer({{"email", "alice"}, {"preferred_username", "alice@example.com"}})), true,
       FakeBrowser::Mode::redirect, "sign_in_refused"},
      {"declined", reply(400, R"({"error":"access_denied"})"), true, FakeBrowser::Mode::redirect,
       "microsoft_cancelled"},
      {"needs an administrator",
       reply(400, R"({"error":"invalid_grant","error_description":"AADSTS90094: admin consent"})"), true,
       FakeBrowser::Mode::redirect, "microsoft_needs_admin"},
      {"token endpoint unreadable", reply(400, "<html>no</html>"), true, FakeBrowser::Mode::redirect,
       "sign_in_refused"},
      {"the IMAP server refuses the token", reply(200, token_answer({{"email", "alice@example.com"}})), false,
       FakeBrowser::Mode::redirect, "sign_in_refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tokens_.answer(c.token);
    use_imap(c.imap_accepts);
    browser_.set_mode(c.browser);
    EXPECT_EQ(sign_in(), json(c.code));
    EXPECT_EQ(vault_secret("mailbox/" + kId), std::nullopt);
    // The cases share one workspace, so a mailbox or secret left behind by one failure would show
    // up in the next ones as well. For a row that doesn't exist the answer has no "groups".
    EXPECT_FALSE(mailbox_row(kId).contains("groups"));
  }
}

TEST_F(MicrosoftSignInTest, MailStatesAnswerTheTableInIdOrder) {
  EXPECT_EQ(answer("mail_states"), json::object());
  {
    // The guard is scoped so that its lock is released before mail_states is asked. The ids go in
    // with mbx-b first, while the answer is expected with mbx-a first.
    auto states = lock_mail_states(shell_->core());
    (*states)["mbx-b"] = "offline";
    (*states)["mbx-a"] = "up_to_date";
  }
  const json states = answer("mail_states");
  EXPECT_EQ(states, (json{{"mbx-a", "up_to_date"}, {"mbx-b", "offline"}}));
  EXPECT_EQ(states.dump(), R"({"mbx-a":"up_to_date","mbx-b":"offline"})");
}

TEST_F(MicrosoftSignInTest, RemovingAMailboxDeletesItsRowAndSecretsAndStopsItsWorker) {
  create();
  ASSERT_EQ(sign_in(), (json{{"id", kId}, {"address", "alice@example.com"}}));
  // The sign-in stored its refresh token under "mailbox/"; the "smtp/" secret is added by hand, so
  // that the removal has both to delete.
  ASSERT_TRUE(workspace::vault_put_secret(folder(), shell_->keychain_entry(), "smtp/" + kId,
                                          std::vector<std::uint8_t>{'p', 'w'}));
  // The sign-in started the mailbox's worker.
  EXPECT_TRUE(shell_->core().lock_mailbox_workers()->contains(kId));

  EXPECT_EQ(answer("remove_mailbox", {{"mailbox", kId}, {"user", "ana"}}), json(nullptr));
  // Each look at the workers holds their lock just until the end of its statement; keeping it
  // across remove_mailbox would bar the command from the table it has to change.
  EXPECT_FALSE(shell_->core().lock_mailbox_workers()->contains(kId));
  EXPECT_EQ(vault_secret("mailbox/" + kId), std::nullopt);
  EXPECT_EQ(vault_secret("smtp/" + kId), std::nullopt);
  const json listed = answer("read", {{"name", "rows.list"}, {"arguments", {{"table", "mailbox"}}}});
  EXPECT_EQ(listed.dump().find(kId), std::string::npos) << listed.dump();
}

}  // namespace
}  // namespace tallyhand
