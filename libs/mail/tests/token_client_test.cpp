/*
 * Runs the token exchange against a fake HTTPS server in the same process and checks both ends of
 * it: the form pairs the server received, and the tokens or error the caller got back. A test
 * hands the server its answer first, then calls the exchange or a renewal with an endpoint that
 * points at that server, and reads the recorded requests or connections last. Tests of timing and
 * of unreachable servers start from the same endpoint and change single fields, so the changed
 * field explains the result.
 */
#include "mail/token_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/token_server.hpp"

namespace tallyhand::mail {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The size is passed along with the pointer, so the copy does not depend on a terminating zero
// byte.
std::string text_of(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

// Fields not set here, such as the delays, keep their defaults; a test that needs them sets them
// on the returned answer. The extra headers are raw text, so the caller supplies each line's \r\n.
fakes::TokenAnswer reply(int status, std::string body, std::string extra_headers = {}) {
  fakes::TokenAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.extra_headers = std::move(extra_headers);
  return answer;
}

constexpr std::string_view kClientId = "0b5f3c3e-6d2c-4c59-9a3d-2f1a7e9b8c41";

TokenEndpoint endpoint_of(const fakes::FakeTokenServer& server) {
  TokenEndpoint endpoint;
  endpoint.client_id = std::string(kClientId);
  endpoint.origin = server.origin();
  // The server's certificate comes from a test authority, so without this file the exchange ends
  // as unreachable.
  endpoint.trust_anchor_file = server.authority_file();
  // Two seconds instead of the default 30 keep a hanging exchange from holding up the run.
  endpoint.head_limit = 2000ms;
  endpoint.body_limit = 2000ms;
  return endpoint;
}

TEST(TokenExchange, PostsTheGrantsPairsInOrderAndReadsTheTokens) {
  fakes::FakeTokenServer server;
  server.answer(reply(200, R"({"token_type":"Bearer","expires_in":3599,"access_token":"at-1","refresh_token":"rt-1",)"
                      R"("id_token":"a.b.c","scope":"x"})"));
  // The code holds &, =, + and a non-ASCII letter, and the verifier a control byte. Sent
  // unescaped, the & would split the code into two pairs and the + would be read as a space.
  Pairs code = authorization_code_pairs(kClientId, "M.C5_&code=+/é", 54321, "verifier-\x01-~");
  auto tokens = exchange_microsoft_token(code, endpoint_of(server));
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(text_of(tokens->access_token), "at-1");
  ASSERT_TRUE(tokens->refresh_token && tokens->id_token);
  EXPECT_EQ(text_of(*tokens->refresh_token), "rt-1");
  EXPECT_EQ(text_of(*tokens->id_token), "a.b.c");

  // A refresh token longer than curl's threshold for "Expect: 100-continue", with every byte.
  std::string long_token;
  // The values run from 1 to 255 and start over: i = 254 gives 255 and i = 255 gives 1 again, so
  // no zero byte occurs.
  for (int i = 0; i < 3000; ++i) long_token += static_cast<char>(1 + i % 255);
  Pairs refresh = refresh_token_pairs(kClientId, long_token);
  server.answer(reply(200, R"({"access_token":"at-2"})"));
  tokens = exchange_microsoft_token(refresh, endpoint_of(server));
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(text_of(tokens->access_token), "at-2");
  // An access token alone is enough for success; the tokens missing from the answer stay empty
  // optionals.
  EXPECT_FALSE(tokens->refresh_token || tokens->id_token);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Comparing with an empty vector, rather than asking whether it is empty, makes a failure print
  // the problems themselves.
  EXPECT_EQ(requests[0].problems, std::vector<std::string>{});
  EXPECT_EQ(requests[1].problems, std::vector<std::string>{});
  EXPECT_EQ(requests[0].form, code);
  EXPECT_EQ(requests[1].form, refresh);
  const std::string scope = "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
                            "https://outlook.office.com/SMTP.Send openid email";
  // The comparison with code shows only that the pairs arrived unchanged. This one fixes what
  // authorization_code_pairs builds, including the port 54321 inside redirect_uri and the order of
  // the scopes.
  EXPECT_EQ(requests[0].form,
            (Pairs{{"client_id", std::string(kClientId)},
                   {"grant_type", "authorization_code"},
                   {"code", "M.C5_&code=+/é"},
                   {"redirect_uri", "http://localhost:54321"},
                   {"code_verifier", "verifier-\x01-~"},
                   {"scope", scope}}));

  // The wipe has to follow the comparison with requests[1], because it empties the values in
  // place. The pairs stay in the vector, so indexes 0 and 2 are still valid.
  wipe_pairs(refresh);
  EXPECT_EQ(refresh[2].second, "");
  EXPECT_EQ(refresh[0].second, "");
}

TEST(TokenExchange, AnswersAndTheirOutcomes) {
  fakes::FakeTokenServer server;
  // Both texts are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
  const auto error = [](const std::string& name, const std::string& description) {
    return R"({"error":")" + name + R"(","error_description":")" + description + R"(","error_codes":[1]})";
  };
  // Tokens need a success status, 200 or 201 here, and a JSON body with exactly one access_token.
  // A repeated key is refused instead of letting the first or last value win, and a repeated error
  // key likewise gives refused, not cancelled.
  const struct {
    int status;
    // The oversized body carries a token of kTokenAnswerLimit characters plus 19 bytes of JSON
    // around it, so it passes the limit although it is well formed.
    std::string body;
    // The description can outrank the error code: access_denied means cancelled with AADSTS65004
    // but needs_admin with AADSTS90094, and invalid_grant becomes needs_admin when the text
    // mentions an Admin.
    std::optional<MicrosoftSignInError> outcome;  // nothing: tokens
  } cases[] = {
      {200, R"({"access_token":"a"})", std::nullopt},
      {201, R"({"access_token":"a","refresh_token":"r"})", std::nullopt},
      {200, R"({"access_token":"a","access_token":"b"})", MicrosoftSignInError::refused},
      {200, R"({"refresh_token":"r"})", MicrosoftSignInError::refused},
      {200, "<html>ok</html>", MicrosoftSignInError::refused},
      {200, "", MicrosoftSignInError::refused},
      {200, "{\"access_token\":\"" + std::string(kTokenAnswerLimit, 'a') + "\"}", MicrosoftSignInError::refused},
      {400, "<html><body>Bad Request</body></html>", MicrosoftSignInError::refused},
      {400, error("invalid_grant", "AADSTS70008: The code has expired."), MicrosoftSignInError::refused},
      {400, error("invalid_grant", "Ask your Admin to allow it"), MicrosoftSignInError::needs_admin},
      {400, error("access_denied", "AADSTS65004: User declined."), MicrosoftSignInError::cancelled},
      {400, error("access_denied", "AADSTS90094: needs permission"), MicrosoftSignInError::needs_admin},
      {401, error("invalid_client", "AADSTS90095: x"), MicrosoftSignInError::needs_admin},
      {500, R"({"error":"server_error"})", MicrosoftSignInError::refused},
      {400, R"({"error":"access_denied","error":"x"})", MicrosoftSignInError::refused},
  };
  for (const auto& c : cases) {
    server.answer(reply(c.status, c.body));
    const auto outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), endpoint_of(server));
    if (c.outcome) {
      // ASSERT leaves the test before error() is read from a result that holds tokens. The body is
      // cut to 80 characters because one case is longer than kTokenAnswerLimit.
      ASSERT_FALSE(outcome.has_value()) << c.status << " " << c.body.substr(0, 80);
      EXPECT_EQ(outcome.error(), *c.outcome) << c.status << " " << c.body.substr(0, 80);
    } else {
      EXPECT_TRUE(outcome.has_value()) << c.status << " " << c.body;
    }
  }
}

TEST(TokenExchange, NeverFollowsARedirect) {
  fakes::FakeTokenServer elsewhere;
  // A followed redirect would end in a usable token here, so it would show up as a success as well
  // as a connection. With 307 and 308 a client repeats the POST body, which would hand the refresh
  // token to the other server.
  elsewhere.answer(reply(200, R"({"access_token":"stolen"})"));
  fakes::FakeTokenServer server;
  for (const int status : {301, 302, 303, 307, 308}) {
    // The redirect's own body holds a valid token too, so the refusal has to come from the status.
    server.answer(reply(status, R"({"access_token":"a"})",
                   "Location: " + elsewhere.origin() + "/common/oauth2/v2.0/token\r\n"));
    const auto outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), endpoint_of(server));
    ASSERT_FALSE(outcome.has_value()) << status;
    EXPECT_EQ(outcome.error(), MicrosoftSignInError::refused) << status;
  }
  EXPECT_EQ(elsewhere.connections(), 0);
  // Five statuses and five requests: no redirect is tried a second time.
  EXPECT_EQ(server.requests().size(), 5u);
}

// A computer without a registered application sends nothing: the grant and the renewal of a
// stored token end at once, instead of waiting on a platform that would refuse them.
TEST(TokenExchange, WithoutAClientIdNothingIsSent) {
  fakes::FakeTokenServer server;
  server.answer(reply(200, R"({"access_token":"a"})"));
  TokenEndpoint endpoint = endpoint_of(server);
  // The rest of the endpoint still works and the server would answer with a token, so only the
  // empty id can cause the error.
  endpoint.client_id.clear();
  const auto outcome = exchange_microsoft_token(refresh_token_pairs("", "r"), endpoint);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), MicrosoftSignInError::unavailable);
  // Building the renewal succeeds even without an id; the error comes from calling it.
  const auto renewed = microsoft_renewal(endpoint)(base::Secret::copy_of(std::string_view("r")));
  ASSERT_FALSE(renewed.has_value());
  EXPECT_EQ(renewed.error(), MicrosoftSignInError::unavailable);
  EXPECT_EQ(server.connections(), 0);
}

TEST(TokenExchange, NoAnswerHeadIsUnreachable) {
  fakes::FakeTokenServer server;
  server.answer(reply(200, R"({"access_token":"a"})"));
  const TokenEndpoint reachable = endpoint_of(server);

  TokenEndpoint untrusted = reachable;  // the built-in anchors do not know the test authority
  untrusted.trust_anchor_file.clear();
  TokenEndpoint plain = reachable;
  plain.origin = "http://" + reachable.origin.substr(8);
  TokenEndpoint closed = reachable;
  closed.origin = "https://127.0.0.1:1";
  for (const TokenEndpoint* endpoint : {&untrusted, &plain, &closed}) {
    const auto outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), *endpoint);
    ASSERT_FALSE(outcome.has_value()) << endpoint->origin;
    EXPECT_EQ(outcome.error(), MicrosoftSignInError::unreachable) << endpoint->origin;
  }
  // None of the three attempts got as far as delivering a request with the refresh token.
  EXPECT_TRUE(server.requests().empty());

  fakes::TokenAnswer silent;
  silent.silent = true;
  server.answer(silent);
  TokenEndpoint impatient = reachable;
  // This endpoint is reachable and trusted, so the time limit is what ends the exchange; 300 ms
  // instead of 2000 ms keeps the wait short.
  impatient.head_limit = 300ms;
  const auto outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), impatient);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), MicrosoftSignInError::unreachable);
}

// The answer's body has a time limit of its own, counted from the head's arrival (30 s each in
// the program): a body that ends after the head's limit has passed is still read, and one that
// never comes makes the answer unreadable once its own limit has passed.
TEST(TokenExchange, TheBodyHasATimeLimitOfItsOwn) {
  // The defaults are read from a fresh object because endpoint_of overwrites both limits.
  const TokenEndpoint defaults;
  EXPECT_EQ(defaults.head_limit, 30s);
  EXPECT_EQ(defaults.body_limit, 30s);

  fakes::FakeTokenServer server;
  TokenEndpoint endpoint = endpoint_of(server);
  endpoint.head_limit = 600ms;
  endpoint.body_limit = 1500ms;

  fakes::TokenAnswer late = reply(200, R"({"access_token":"a"})");
  late.head_delay = 300ms;
  // The head comes at 300 ms, inside its 600 ms limit. The body is held back for 900 ms, longer
  // than the head's limit but within the body's 1500 ms, so a single shared 600 ms limit would
  // fail here.
  late.body_delay = 900ms;
  server.answer(late);
  auto outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), endpoint);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(text_of(outcome->access_token), "a");

  fakes::TokenAnswer stalled = reply(200, R"({"access_token":"a"})");
  stalled.head_delay = 300ms;
  stalled.stall_body = true;
  server.answer(stalled);
  const auto start = std::chrono::steady_clock::now();
  outcome = exchange_microsoft_token(refresh_token_pairs(kClientId, "r"), endpoint);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.has_value());
  // The head did arrive, so the result is refused and not unreachable.
  EXPECT_EQ(outcome.error(), MicrosoftSignInError::refused);
  // The expected wait is 300 ms for the head plus 1500 ms for the body, 1800 ms, less 100 ms of
  // tolerance. A body limit counted from the start of the request would end near 1500 ms and fail.
  // The upper bound leaves room for a slow machine.
  EXPECT_GE(waited, 1700ms);
  EXPECT_LT(waited, 10s);
}

TEST(TokenExchange, RenewsAStoredRefreshToken) {
  fakes::FakeTokenServer server;
  // One renewal object serves all three calls, and the same stored token is passed each time.
  const MicrosoftRenewal renew = microsoft_renewal(endpoint_of(server));
  const base::Secret stored = base::Secret::copy_of(std::string_view("M.R3_stored+/="));

  server.answer(reply(200, R"({"access_token":"at","refresh_token":"rotated","expires_in":3600})"));
  auto renewed = renew(stored);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(text_of(renewed->access_token), "at");
  ASSERT_TRUE(renewed->refresh_token);
  EXPECT_EQ(text_of(*renewed->refresh_token), "rotated");

  server.answer(reply(200, R"({"access_token":"at2"})"));
  renewed = renew(stored);
  ASSERT_TRUE(renewed);
  // The stored token is not copied into the result, so an empty refresh_token tells the caller
  // that no replacement came.
  EXPECT_FALSE(renewed->refresh_token);

  server.answer(reply(400, R"({"error":"invalid_grant","error_description":"AADSTS700082: expired"})"));
  renewed = renew(stored);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error(), MicrosoftSignInError::refused);

  const auto requests = server.requests();
  // Three calls, three requests: the refused renewal was not repeated.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].problems, std::vector<std::string>{});
  EXPECT_EQ(requests[0].form, refresh_token_pairs(kClientId, "M.R3_stored+/="));
}

}  // namespace
}  // namespace tallyhand::mail
