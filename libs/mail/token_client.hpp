// The token client of the identity platform: one HTTPS POST of a form to the token endpoint, read
// into `Tokens` or a mapped `TokenError`. It never follows a redirect (a 3xx answer is read as an
// error answer, so a code, verifier or refresh token is never sent to another place), speaks only
// HTTPS with TLS 1.2 or 1.3 and the system's certificate authorities (Debian's ca-certificates),
// and wipes the request body and the answer once read. Nothing of either is ever logged. Blocking: for the blocking pool only.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "mail/microsoft.hpp"
#include "mail/statement_sending.hpp"

namespace tallyhand::mail {

// Where the token requests go, for which application, and whom they trust. The program uses the
// identity platform's origin and the system's authorities with the configured client id; test
// code points it at a loopback fake.
struct TokenEndpoint {
  // The application registered with the identity platform (a public client: the id is no
  // secret), a GUID; empty when none is set up, and then no request is sent.
  std::string client_id;
  std::string origin{kMicrosoftLoginOrigin};  // "https://" and the host, without a trailing "/"
  std::string trust_anchor_file;  // test code only: a PEM file of the authorities trusted instead
  std::chrono::milliseconds head_limit{30'000};  // connecting, sending and the answer's head
  std::chrono::milliseconds body_limit{30'000};  // then the answer's body
};

// The largest answer body read; a longer one counts as unreadable.
inline constexpr std::size_t kTokenAnswerLimit = 1 << 20;

// Posts the pairs, in their order, form-encoded to the origin's "/common/oauth2/v2.0/token".
// Unavailable at once, with nothing sent, when the endpoint has no client id; Unreachable when
// no answer head comes (connection, TLS, time limit); for 2xx the `Tokens`
// (Refused when the body cannot be read or parsed); for any other status `map_token_error` of
// the error answer (Refused when it cannot be read or parsed).
std::expected<Tokens, MicrosoftSignInError> exchange_microsoft_token(
    const std::vector<std::pair<std::string, std::string>>& pairs, const TokenEndpoint& endpoint = {});

// The pairs of the two grants, the client id and the scope included.
std::vector<std::pair<std::string, std::string>> authorization_code_pairs(std::string_view client_id,
                                                                          std::string_view code,
                                                                          std::uint16_t port,
                                                                          std::string_view verifier);
std::vector<std::pair<std::string, std::string>> refresh_token_pairs(std::string_view client_id,
                                                                     std::string_view refresh_token);

// The renewal of a stored refresh token through the token endpoint (the refresh grant): the
// access token, and the new refresh token when the platform rotated it.
MicrosoftRenewal microsoft_renewal(TokenEndpoint endpoint = {});

// Wipes the values of the pairs (the code, the verifier, a refresh token).
void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) noexcept;

}  // namespace tallyhand::mail
