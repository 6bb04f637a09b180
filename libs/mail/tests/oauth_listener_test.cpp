/*
 * Drives the loopback listener that receives the browser's redirect at the end of a Microsoft
 * sign-in, over real sockets on this machine. The listener runs on a second thread and hands its
 * outcome back through a future, while the test's own thread plays the browser. A wait belongs to
 * the generation it was started with, and raising the shared sign-in counter ends it as cancelled,
 * so tests read the counter before they start one. One test adds a fake token server and follows
 * the code through to the tokens. The last two check the judging and cutting of the request line
 * without sockets.
 */
#include "mail/oauth_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/fakes/token_server.hpp"

namespace tallyhand::mail {
namespace {

using namespace std::chrono_literals;

// The second value limits the whole wait: the time-limit case below lowers it to 200 ms and gets
// timed_out.
const ListenerTimings kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(3000),
                            std::chrono::milliseconds(300)};

// The browser: connects, sends the pieces (with a pause between them), reads the whole answer.
std::string browse(std::uint16_t port, const std::vector<std::string>& pieces, bool v6 = false) {
  int fd = -1;
  if (v6) {
    fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    // A failed connection is returned as text and does not fail the test, because one case expects
    // it once the listeners are closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "no connection";
    }
  } else {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "no connection";
    }
  }
  // With no pieces nothing is sent, which makes a silent peer. The result of send is ignored,
  // since the listener may answer and close before a long piece is through; MSG_NOSIGNAL keeps
  // that from ending the process with SIGPIPE.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause lets the pieces arrive separately, so the listener has to join a request line cut
    // in two.
    if (i > 0) std::this_thread::sleep_for(30ms);
    (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char chunk[4096];
  // The answer has no other end here than the closing of the connection, so reading goes on until
  // recv gives 0 or an error.
  ssize_t got = 0;
  while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

std::string text_of(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

// Starts with a capital so that a spelling differing only in case can be made from it.
const std::string kState = "S7ate-0123456789abcdefghijklmnop";
const std::string kPage = "<p>done</p>";

// The future comes from std::async, so destroying it without get still waits for the listener to
// end.
struct Listening {
  std::future<std::expected<base::Secret, MicrosoftSignInError>> result;
  std::uint16_t port = 0;
  bool v6 = false;  // ::1 could be bound
};

// The listeners are open before the thread starts, so the port is known and a browser can connect
// at once.
Listening start(std::uint64_t generation, const ListenerTimings& timings = kFast) {
  auto listeners = LoopbackListeners::open();
  EXPECT_TRUE(listeners);
  Listening run;
  // Port and socket count must be read here, before the listeners are moved into the task.
  run.port = listeners->port();
  run.v6 = listeners->sockets().size() == 2;
  // The task owns the listeners and has its own copies of the generation and timings, because it
  // outlives this call. The lambda is mutable so that it can move the listeners on.
  run.result = std::async(std::launch::async, [listeners = std::move(*listeners), generation, timings]() mutable {
    return wait_for_redirect(std::move(listeners), kState, kPage, generation, timings);
  });
  return run;
}

TEST(OauthListener, AnswersAndOutcomes) {
  EXPECT_EQ(not_found_answer().size(), 64u);
  const std::string shown = page_answer(kPage);
  // Content-Length is the page's size in bytes: <p> 3, done 4 and </p> 4 make 11.
  EXPECT_EQ(shown, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\nConnection: close\r\n\r\n" + kPage);

  using E = MicrosoftSignInError;
  // An empty error means the code is expected, already decoded: C-1%2B2 arrives as C-1+2. An error
  // outweighs a code sent with it, and an empty code is refused.
  const struct {
    std::string what;
    std::string query;
    std::optional<E> error;
    std::string code;
  } cases[] = {
      {"code", "code=C-1%2B2&state=" + kState, std::nullopt, "C-1+2"},
      {"declined", "error=access_denied&state=" + kState, E::cancelled, ""},
      {"needs an administrator", "error=access_denied&error_description=AADSTS90094%3A+x&state=" + kState, E::needs_admin, ""},
      {"error and code", "code=C&error=server_error&state=" + kState, E::refused, ""},
      {"empty code", "code=&state=" + kState, E::refused, ""},
      {"last state counts", "state=wrong&code=C2&state=" + kState, std::nullopt, "C2"},
  };
  const std::uint64_t generation = sign_in_counter().load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listening run = start(generation);
    // The site icon and a state that differs in case get the 404 answer; the listener goes on.
    EXPECT_EQ(browse(run.port, {"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"}), not_found_answer());
    std::string upper = kState;
    // Turns S into s and leaves the rest alone, so only an exact comparison of the state can turn
    // this request away.
    upper[0] = 's';
    EXPECT_EQ(browse(run.port, {"GET /?code=X&state=" + upper + " HTTP/1.1\r\n\r\n"}), not_found_answer());
    // Cuts the request line after five characters of the query, for example "GET /?code=" and then
    // "C-1%2B2&state=...".
    EXPECT_EQ(browse(run.port, {"GET /?" + c.query.substr(0, 5), c.query.substr(5) + " HTTP/1.1\r\n\r\n"}), shown);
    auto result = run.result.get();
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(text_of(*result), c.code);
    }
  }
}

TEST(OauthListener, BoundedPeersCancellationAndTimeLimit) {
  const std::uint64_t generation = sign_in_counter().load();
  {
    Listening run = start(generation);
    // A peer that sends nothing, and one that sends 9 KiB without a line feed, are answered 404
    // within the connection's limit; the redirect after them still counts.
    EXPECT_EQ(browse(run.port, {}), not_found_answer());
    // The state is right and a code is present, so only the overlong, unfinished line can be the
    // ground for the 404.
    EXPECT_EQ(browse(run.port, {"GET /?state=" + kState + "&code=" + std::string(9000, 'x')}), not_found_answer());
    // Goes over IPv6 where ::1 could be bound. The request line alone is enough for an answer: no
    // blank line ends the headers.
    EXPECT_EQ(browse(run.port, {"GET /?state=" + kState + "&code=ok HTTP/1.1\r\n"}, run.v6).substr(0, 15), "HTTP/1.1 200 OK");
    auto result = run.result.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(text_of(*result), "ok");
  }
  {
    Listening run = start(generation);
    std::this_thread::sleep_for(100ms);
    // The running wait holds the earlier generation, so this makes it out of date, as a newer
    // sign-in would.
    sign_in_counter().fetch_add(1);
    auto result = run.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MicrosoftSignInError::cancelled);
    // The listeners are closed once it ended.
    EXPECT_EQ(browse(run.port, {"GET / HTTP/1.1\r\n"}), "no connection");
  }
  {
    // The counter is read again because the block above raised it; with the old generation this
    // wait would end as cancelled and not by its time limit.
    Listening run = start(sign_in_counter().load(), {std::chrono::milliseconds(20), std::chrono::milliseconds(200),
                                               std::chrono::milliseconds(300)});
    auto result = run.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MicrosoftSignInError::timed_out);
  }
}

// The listener task whole: the browser's redirect brings the code, which goes to the token
// endpoint with the verifier and the redirect URI of the listeners' port.
TEST(OauthListener, ExchangesTheRedirectsCodeForTokens) {
  fakes::FakeTokenServer server;
  TokenEndpoint endpoint;
  endpoint.client_id = "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41";
  endpoint.origin = server.origin();
  endpoint.trust_anchor_file = server.authority_file();
  // Plays the browser on this thread while the task runs on another. It returns the port as well,
  // since the redirect URI sent to the token endpoint must name it.
  const auto run_task = [&](const std::string& query) {
    auto listeners = LoopbackListeners::open();
    EXPECT_TRUE(listeners);
    const std::uint16_t port = listeners->port();
    // The endpoint is borrowed by reference, which holds because get waits for the task before
    // this lambda returns.
    auto task = std::async(std::launch::async, [&, listeners = std::move(*listeners)]() mutable {
      return oauth_loopback_server(std::move(listeners), kState, kPage, base::Secret::copy_of("the-verifier"),
                                   sign_in_counter().load(), endpoint, kFast);
    });
    // The browser sees the same page whether the sign-in then succeeds or is refused.
    EXPECT_EQ(browse(port, {"GET /?" + query + " HTTP/1.1\r\n\r\n"}), page_answer(kPage));
    return std::pair(task.get(), port);
  };

  // The answer has to be set before the task runs, since the exchange follows directly on the
  // redirect.
  server.answer({200, R"({"access_token":"at","refresh_token":"rt","id_token":"a.b.c"})", ""});
  // The session_state parameter must not be taken for state, and %2F has to reach the endpoint's
  // form as a slash.
  auto [tokens, port] = run_task("code=M.C5%2Fx&state=" + kState + "&session_state=s");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(text_of(tokens->access_token), "at");
  ASSERT_TRUE(tokens->refresh_token);
  EXPECT_EQ(text_of(*tokens->refresh_token), "rt");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].problems, std::vector<std::string>{});
  // The form's fields are checked by position: the client id first, then the code third, the
  // redirect URI fourth and the verifier fifth.
  ASSERT_EQ(requests[0].form.size(), 6u);
  EXPECT_EQ(requests[0].form[0].second, endpoint.client_id);
  EXPECT_EQ(requests[0].form[2], (std::pair<std::string, std::string>{"code", "M.C5/x"}));
  EXPECT_EQ(requests[0].form[3].second, "http://localhost:" + std::to_string(port));
  EXPECT_EQ(requests[0].form[4].second, "the-verifier");

  // The token endpoint's refusal is the task's outcome; a redirect error never reaches it.
  server.answer({400, R"({"error":"invalid_grant","error_description":"AADSTS54005: code redeemed"})", ""});
  EXPECT_EQ(run_task("code=C&state=" + kState).first.error(), MicrosoftSignInError::refused);
  EXPECT_EQ(run_task("error=access_denied&state=" + kState).first.error(), MicrosoftSignInError::cancelled);
  // The count runs over the whole test: one exchange that succeeded, one that was refused, and
  // none for access_denied.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(OauthListener, JudgeRedirect) {
  EXPECT_EQ(judge_redirect("", kState).kind, RedirectVerdict::Kind::not_ours);
  EXPECT_EQ(judge_redirect("GET /?state=" + kState + "\xFF HTTP/1.1", kState).kind, RedirectVerdict::Kind::not_ours);
  // A tab after the method and two blanks before the version are accepted as separators.
  EXPECT_EQ(judge_redirect("GET\t/?state=" + kState + "&code=c  HTTP/1.1", kState).code, "c");
  // Read from the first question mark, the query's key is "b?state", which is not state.
  EXPECT_EQ(judge_redirect("GET /a?b?state=" + kState, kState).kind, RedirectVerdict::Kind::not_ours);
}

TEST(OauthListener, RequestLineOf) {
  EXPECT_EQ(request_line_of("GET /?a HTTP/1.1\r\nHost: x\r\n"), "GET /?a HTTP/1.1\r\n");
  EXPECT_EQ(request_line_of("GET /?a"), "GET /?a");  // the connection ended first
  EXPECT_EQ(request_line_of(""), "");
  // The limit includes the line feed: limit - 1 characters and the feed just fit. With as many
  // characters as the limit the line is dropped, even if a feed follows.
  std::string longest(kRequestLineLimit - 1, 'a');
  longest += '\n';
  EXPECT_EQ(request_line_of(longest), longest);
  EXPECT_EQ(request_line_of(std::string(kRequestLineLimit, 'a')), "");
  EXPECT_EQ(request_line_of(std::string(kRequestLineLimit, 'a') + "\n"), "");
  EXPECT_EQ(request_line_of(std::string(kRequestLineLimit - 1, 'a')), std::string(kRequestLineLimit - 1, 'a'));
}

}  // namespace
}  // namespace tallyhand::mail
