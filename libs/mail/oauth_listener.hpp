// The sign-in's redirect listener: loopback listeners on 127.0.0.1 (and ::1 on the same port when
// it can be bound), polled without blocking every cycle until the browser's redirect with the
// expected state arrives, the sign-in is cancelled (the process-wide counter moves) or the time
// limit passes. Each connection is bounded: its request line is read through at most 8 KiB and
// within one limit for the whole connection, so a peer that never sends a line feed cannot hold
// the listener (a line still without a line feed after 8 KiB counts as no request; one cut short
// by the limit or the peer counts as what arrived). A request without the right state gets the 404 answer; the right state gets the
// 200 answer with the page, whatever follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "mail/microsoft.hpp"
#include "mail/token_client.hpp"

namespace tallyhand::mail {

// The generation counter of sign-ins: a new sign-in and a cancellation increase it by one.
std::atomic<std::uint64_t>& sign_in_counter();

inline constexpr std::size_t kRequestLineLimit = 8192;

// The limits of the listener. The program uses the defaults; tests shrink them.
struct ListenerTimings {
  std::chrono::milliseconds cycle{200};          // the sleep between accept cycles
  std::chrono::milliseconds limit{300'000};      // no right redirect for longer: TimedOut
  std::chrono::milliseconds connection{10'000};  // all the reading of one connection
};

// The listening sockets (non-blocking, close-on-exec; 127.0.0.1 first) and their port. Closed
// when released.
class LoopbackListeners {
 public:
  // Nothing when 127.0.0.1 cannot be bound or set up; ::1 is left out when it cannot be.
  static std::optional<LoopbackListeners> open();
  LoopbackListeners(LoopbackListeners&&) noexcept;
  LoopbackListeners& operator=(LoopbackListeners&&) noexcept;
  ~LoopbackListeners();
  const std::vector<int>& sockets() const noexcept { return sockets_; }
  std::uint16_t port() const noexcept { return port_; }

 private:
  LoopbackListeners() = default;
  std::vector<int> sockets_;
  std::uint16_t port_ = 0;
};

// The request line in the bytes received on one connection: up to and including the first line
// feed when it is within kRequestLineLimit bytes; nothing when kRequestLineLimit bytes hold no
// line feed; else all of them (the connection ended or its time ran out first).
std::string request_line_of(std::string_view received);

// What one request line says, judged against the expected state.
struct RedirectVerdict {
  enum class Kind { not_ours, refused, code } kind = Kind::not_ours;
  MicrosoftSignInError error = MicrosoftSignInError::refused;  // refused: the kind
  std::string code;                                            // code: never empty
};
// The request target is the line's second word, the query what follows its first "?"; no
// "state", or another one (compared exactly): not ours. Else an "error" gives
// `map_token_error` of it and "error_description"; else a non-empty "code" is the outcome; else
// Refused. A line that is not UTF-8 counts as empty.
RedirectVerdict judge_redirect(std::string_view request_line, std::string_view expected_state);

// The bytes of the two answers.
std::string not_found_answer();
std::string page_answer(std::string_view page);

// Waits for the redirect: the authorization code, or Cancelled (the counter moved away from
// `generation`), TimedOut (more than the limit since the start; exactly the limit still waits),
// or the error the redirect carries. The listeners are closed when it returns.
std::expected<base::Secret, MicrosoftSignInError> wait_for_redirect(LoopbackListeners listeners,
                                                                   std::string_view expected_state,
                                                                   std::string_view page, std::uint64_t generation,
                                                                   const ListenerTimings& timings = {});

// The listener task: waits for the redirect, then exchanges its code for tokens with the
// verifier and the redirect URI formed again from the listeners' port. The code, the verifier
// and the request's pairs are wiped on every path; the listeners are closed when it returns.
std::expected<Tokens, MicrosoftSignInError> oauth_loopback_server(LoopbackListeners listeners,
                                                                  std::string_view expected_state,
                                                                  std::string_view page, base::Secret verifier,
                                                                  std::uint64_t generation,
                                                                  const TokenEndpoint& endpoint = {},
                                                                  const ListenerTimings& timings = {});

}  // namespace tallyhand::mail
