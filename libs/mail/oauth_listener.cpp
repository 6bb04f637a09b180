/*
 * Waits on loopback sockets for the browser's redirect after a sign-in and trades the
 * authorization code it carries for tokens. oauth_loopback_server drives the whole path:
 * wait_for_redirect accepts a connection, reads its request line, has it judged against the
 * expected state and answers it, and the resulting code goes into the token request. The listeners
 * are passed by value down this path, so the sockets close when the waiting ends, before the
 * exchange starts. Cancelling works through the shared counter, which is compared with the
 * caller's generation between rounds of accepting.
 */
#include "mail/oauth_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/utf8.hpp"
#include "mail/text.hpp"
#include "mail/wiped_text.hpp"

namespace tallyhand::mail {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stays at 0 once the deadline has passed, because poll
// takes a negative timeout as waiting forever. The upper bound keeps the cast to int in range.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : (left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left));
}

// When getpeername fails, the connection is treated like one from another address family and
// dropped without an answer.
bool from_ip_peer(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  return peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
}

// Bytes up to and including the first line feed, at most kRequestLineLimit of them, all within
// `limit`; what arrived when the reading ends otherwise.
std::string read_request_line(int fd, std::chrono::milliseconds limit) {
  // Fixed once for the whole connection, so a peer that sends one byte at a time gains no new time
  // with each byte.
  const auto deadline = Clock::now() + limit;
  std::string line;
  char chunk[1024];
  while (line.size() < kRequestLineLimit && line.find('\n') == std::string::npos) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Keeps the line within the limit: with 8000 bytes held, at most 192 more are read, although
    // the chunk has room for 1024.
    const std::size_t room = kRequestLineLimit - line.size();
    const ssize_t got = ::recv(fd, chunk, room < sizeof chunk ? room : sizeof chunk, 0);
    // The socket does not block, so recv can find nothing even after poll reported it ready; that
    // goes back to poll instead of ending the line.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  // Cuts off headers that came in the same chunk as the request line, and gives nothing when the
  // limit was reached without a line feed.
  std::string out = request_line_of(line);
  // The buffer may hold the authorization code from the redirect's query.
  wipe_string(line);
  return out;
}

// Sends first and polls only when the socket cannot take more, so the deadline is looked at only
// then. A timeout or a broken connection ends the writing without telling the caller, whose
// verdict on the request is already settled.
void write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, remaining_ms(deadline)) <= 0) return;
      continue;
    }
    return;
  }
}

}  // namespace

std::atomic<std::uint64_t>& sign_in_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::optional<LoopbackListeners> LoopbackListeners::open() {
  LoopbackListeners out;
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (v4 < 0) return std::nullopt;
  // Owned by out from here on, so the early return below closes the socket through the destructor.
  out.sockets_.push_back(v4);
  // The port stays 0, which lets the system choose a free one; getsockname then reports which it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(v4, 16) != 0 ||
      ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  out.port_ = ntohs(address.sin_port);
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (v6 >= 0) {
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    // The same port as on IPv4, since port() can name only one for both sockets.
    address6.sin6_port = htons(out.port_);
    const int only = 1;
    ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    // The socket joins the list only when both calls succeed; until then the destructor does not
    // know it, so a failure closes it by hand.
    if (::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 && ::listen(v6, 16) == 0) {
      out.sockets_.push_back(v6);
    } else {
      ::close(v6);
    }
  }
  return out;
}

// Taking the descriptors leaves the source with an empty list; otherwise its destructor would
// close sockets that now belong to the new object.
LoopbackListeners::LoopbackListeners(LoopbackListeners&& other) noexcept
    : sockets_(std::exchange(other.sockets_, {})), port_(other.port_) {}

LoopbackListeners& LoopbackListeners::operator=(LoopbackListeners&& other) noexcept {
  // Without this check a self-move would close the sockets and still go on listing them.
  if (this != &other) {
    for (const int fd : sockets_) ::close(fd);
    sockets_ = std::exchange(other.sockets_, {});
    port_ = other.port_;
  }
  return *this;
}

LoopbackListeners::~LoopbackListeners() {
  for (const int fd : sockets_) ::close(fd);
}

std::string request_line_of(std::string_view received) {
  const std::size_t newline = received.find('\n');
  // A line feed at index 8191 still counts and gives a line of 8192 bytes; one at index 8192 does
  // not, and the length check below then returns nothing.
  if (newline != std::string_view::npos && newline < kRequestLineLimit) return std::string(received.substr(0, newline + 1));
  // Longer than any redirect: not one (its start alone must not pass for a whole one).
  if (received.size() >= kRequestLineLimit) return {};
  return std::string(received);
}

RedirectVerdict judge_redirect(std::string_view request_line, std::string_view expected_state) {
  RedirectVerdict verdict;
  // An empty line has no words, so no state is found and the verdict stays not_ours.
  if (!base::valid_utf8(request_line)) request_line = {};
  const auto words = white_space_words(request_line);
  // For example "GET /?state=s1&code=abc HTTP/1.1" gives the target "/?state=s1&code=abc" and the
  // query "state=s1&code=abc". A line of one word, or a target without a question mark, leaves the
  // query empty.
  const std::string_view target = words.size() >= 2 ? words[1] : std::string_view();
  const std::size_t mark = target.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  auto parameters = parse_form(query);
  const auto state = parameters.find("state");
  // Checked before error and code, so that a request without the right state cannot end the
  // sign-in, not even by reporting an error.
  if (state == parameters.end() || state->second != expected_state) return verdict;
  if (const auto error = parameters.find("error"); error != parameters.end()) {
    const auto description = parameters.find("error_description");
    verdict.kind = RedirectVerdict::Kind::refused;
    verdict.error = map_token_error(error->second, description == parameters.end() ? "" : description->second);
  } else if (const auto code = parameters.find("code"); code != parameters.end() && !code->second.empty()) {
    verdict.kind = RedirectVerdict::Kind::code;
    verdict.code = code->second;
    // The parsed form still holds the code after the copy above.
    wipe_string(code->second);
  } else {
    // The state was right but there is no usable code. This is still a final verdict, so the
    // listener stops waiting instead of answering 404.
    verdict.kind = RedirectVerdict::Kind::refused;
    verdict.error = MicrosoftSignInError::refused;
  }
  return verdict;
}

std::string not_found_answer() { return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string page_answer(std::string_view page) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, which is what size gives for UTF-8 text, not characters.
  out += std::to_string(page.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

// Each cycle takes at most one connection from each listener, then looks at the counter and the
// time limit and sleeps. A redirect with the right state that is accepted in a cycle therefore
// wins over a cancellation noticed at its end. Connections are served one after another on this
// thread, so with the default limits a slow one can delay that check by about 20 seconds: 10 for
// reading and 10 for writing.
std::expected<base::Secret, MicrosoftSignInError> wait_for_redirect(LoopbackListeners listeners,
                                                                   std::string_view expected_state,
                                                                   std::string_view page, std::uint64_t generation,
                                                                   const ListenerTimings& timings) {
  const auto start = Clock::now();
  const std::string found = not_found_answer();
  const std::string shown = page_answer(page);
  while (true) {
    for (const int listener : listeners.sockets()) {
      int fd = -1;
      do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      } while (fd < 0 && errno == EINTR);
      // With a non-blocking listener this is the normal case of nobody waiting; other accept
      // errors are passed over in the same way.
      if (fd < 0) continue;
      if (!from_ip_peer(fd)) {
        ::close(fd);
        continue;
      }
      WipedText line;
      line.text() = read_request_line(fd, timings.connection);
      RedirectVerdict verdict = judge_redirect(line.text(), expected_state);
      line.wipe();
      if (verdict.kind == RedirectVerdict::Kind::not_ours) {
        write_all(fd, found, timings.connection);
        ::close(fd);
        continue;
      }
      // The browser gets the page for a refusal as well as for a code; the outcome goes to the
      // caller afterwards.
      write_all(fd, shown, timings.connection);
      ::close(fd);
      if (verdict.kind == RedirectVerdict::Kind::refused) return std::unexpected(verdict.error);
      base::Secret code = base::Secret::copy_of(std::string_view(verdict.code));
      wipe_string(verdict.code);
      return code;
    }
    if (sign_in_counter().load() != generation) return std::unexpected(MicrosoftSignInError::cancelled);
    if (Clock::now() - start > timings.limit) return std::unexpected(MicrosoftSignInError::timed_out);
    std::this_thread::sleep_for(timings.cycle);
  }
}

std::expected<Tokens, MicrosoftSignInError> oauth_loopback_server(LoopbackListeners listeners,
                                                                  std::string_view expected_state,
                                                                  std::string_view page, base::Secret verifier,
                                                                  std::uint64_t generation,
                                                                  const TokenEndpoint& endpoint,
                                                                  const ListenerTimings& timings) {
  // Read before the listeners are moved away, because the token request must repeat the redirect
  // address the browser was sent to, port included.
  const std::uint16_t port = listeners.port();
  std::expected<base::Secret, MicrosoftSignInError> code =
      wait_for_redirect(std::move(listeners), expected_state, page, generation, timings);
  if (!code) return std::unexpected(code.error());
  // Views the secret's bytes without copying them, so a view may be used only until its secret is
  // cleared.
  const auto text = [](const base::Secret& secret) {
    return std::string_view(reinterpret_cast<const char*>(secret.bytes().data()), secret.size());
  };
  std::vector<std::pair<std::string, std::string>> pairs = authorization_code_pairs(endpoint.client_id, text(*code), port, text(verifier));
  // The pairs own their strings, so both secrets can be cleared before the exchange goes over the
  // network.
  code->clear();
  verifier.clear();
  std::expected<Tokens, MicrosoftSignInError> tokens = exchange_microsoft_token(pairs, endpoint);
  // Comes before the result is returned or looked at, so a failed exchange wipes the pairs too.
  wipe_pairs(pairs);
  return tokens;
}

}  // namespace tallyhand::mail
