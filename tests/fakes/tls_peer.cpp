/*
 * Carries the socket and TLS work under the fake servers. `LoopbackListener` accepts connections
 * on its own thread and hands each socket to a callback, which may wrap it in a `TlsPeer`; the
 * peer then owns the socket and closes it. The peer reads through one buffer that `line` and
 * `bytes` share, so a caller can read header lines and then a body of known length. The request
 * helpers build on that order: `read_request_head` first, then `read_request_body` with the head
 * it returned. Mismatches are gathered as text in the head's problems rather than thrown.
 */
#include "tests/fakes/tls_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tallyhand::fakes {

// The caller owns the returned context and must keep it alive while peers use it to start TLS.
SSL_CTX* server_tls_context(const std::string& certificate_pem, const std::string& key_pem) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (certificate == nullptr || key == nullptr || SSL_CTX_use_certificate(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1) {
    throw std::runtime_error("fake server: certificate or key");
  }
  // The context holds its own references to both, so the local ones are dropped.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

TlsPeer::TlsPeer(int fd, SSL_CTX* context, int receive_seconds) : fd_(fd), context_(context) {
  // The limit sits on the socket, so it also bounds the reads OpenSSL makes during the handshake
  // and in `SSL_read`. It applies to each read, not to a whole line or session.
  timeval limit{receive_seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

TlsPeer::~TlsPeer() {
  if (ssl_ != nullptr) {
    // The closing alert needs the open socket, so TLS ends first. `SSL_set_fd` does not hand over
    // the descriptor, which is why it is closed separately.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ::close(fd_);
}

bool TlsPeer::start_tls() {
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  if (SSL_accept(ssl_) != 1) {
    // OpenSSL's error queue belongs to the thread, which goes on to serve other connections;
    // entries left there could confuse a later call.
    ERR_clear_error();
    return false;
  }
  return true;
}

std::optional<std::string> TlsPeer::line() {
  while (true) {
    // The buffer is searched before reading, since one read may bring several lines. From "a\r\nb"
    // this returns "a" and keeps "b" for the next call; a tail that never gets its newline is not
    // returned.
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string out = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return out;
    }
    char chunk[4096];
    int got = 0;
    if (ssl_ != nullptr) {
      got = SSL_read(ssl_, chunk, sizeof chunk);
      if (got <= 0) ERR_clear_error();
    } else {
      got = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    }
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> TlsPeer::bytes(std::size_t count) {
  // Bytes that `line` read ahead count first, and a count of 0 returns an empty string without
  // reading. Anything beyond the count stays buffered.
  while (buffer_.size() < count) {
    char chunk[4096];
    int got = 0;
    if (ssl_ != nullptr) {
      got = SSL_read(ssl_, chunk, sizeof chunk);
      if (got <= 0) ERR_clear_error();
    } else {
      got = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    }
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  std::string out = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return out;
}

void TlsPeer::send(std::string_view text) {
  std::string out(text);
  out += "\r\n";
  send_raw(out);
}

void TlsPeer::send_raw(std::string_view bytes) {
  if (ssl_ != nullptr) {
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  } else {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

struct LoopbackListener::State {
  std::function<void(int)> serve;
  int listener = -1;
  // A pipe that ends the wait in `run`: `stop` writes a byte to the second end while the thread
  // polls the first.
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  int connections = 0;

  void run() {
    // OpenSSL writes to the socket with write(): a client that closed first must give EPIPE to
    // this thread, not SIGPIPE to the whole test program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (true) {
      // The wait has no time limit, so only a connection or the wake pipe ends it, apart from a
      // failed poll, which is retried.
      pollfd entries[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) continue;
      // The pipe is checked first, so a stop wins over a connection that is waiting at the same
      // moment.
      if (entries[1].revents != 0) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        // Counted before serving, so `connections` already includes the one in progress.
        std::lock_guard lock(mutex);
        ++connections;
      }
      // This runs on the accepting thread: further clients wait in the listen queue, and a stop
      // takes effect only once the callback returns.
      serve(fd);
    }
  }
};

LoopbackListener::LoopbackListener(std::function<void(int fd)> serve) : state_(std::make_unique<State>()) {
  state_->serve = std::move(serve);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which `getsockname` reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 8) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(state_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  // The thread starts last because it uses the callback, the listening socket and the pipe from
  // its first step.
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

LoopbackListener::~LoopbackListener() {
  stop();
  if (state_->listener >= 0) ::close(state_->listener);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
}

// The listening socket is closed with the thread: a stopped server refuses connections at once,
// where a socket left listening would queue them until the client's own time limit.
void LoopbackListener::stop() {
  // A second call finds no thread to join and returns, so the destructor can follow an explicit
  // stop.
  if (!state_->thread.joinable()) return;
  const char byte = 1;
  (void)::write(state_->wake[1], &byte, 1);
  // The join comes before the close, so the thread never polls a descriptor that is closed or
  // reused.
  state_->thread.join();
  if (state_->listener >= 0) ::close(state_->listener);
  // The reset keeps the destructor from closing the same number twice.
  state_->listener = -1;
}

std::uint16_t LoopbackListener::port() const noexcept { return state_->port; }

int LoopbackListener::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::optional<RequestHead> read_request_head(TlsPeer& peer) {
  const auto first = peer.line();
  if (!first) return std::nullopt;
  RequestHead head;
  const std::size_t space = first->find(' ');
  // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from 5,
  // "/a". Without a second space the target runs to the end of the line; without any, the whole
  // line is the method and the target stays empty.
  const std::size_t second = first->find(' ', space + 1);
  head.method = first->substr(0, space);
  if (space != std::string::npos) head.target = first->substr(space + 1, second - space - 1);
  while (true) {
    const auto line = peer.line();
    if (!line) return std::nullopt;
    if (line->empty()) return head;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) {
      head.problems.push_back("a header line without a colon");
      continue;
    }
    std::string name = line->substr(0, colon);
    // The cast matters because `tolower` is undefined for negative values, which a plain char can
    // hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line->substr(colon + 1);
    // A value of spaces only is erased whole, since the search then gives npos.
    value.erase(0, value.find_first_not_of(' '));
    // A repeated header keeps its last value.
    head.headers[name] = std::move(value);
  }
}

void check_post(RequestHead& head, std::string_view target, std::string_view content_type) {
  if (head.method != "POST") head.problems.push_back("method " + head.method);
  if (head.target != target) head.problems.push_back("target " + head.target);
  // Looking up a missing header adds it with an empty value, so its absence is noted as a mismatch
  // against a non-empty expected type.
  if (head.headers["content-type"] != content_type) head.problems.push_back("content type " + head.headers["content-type"]);
}

std::optional<std::string> read_request_body(TlsPeer& peer, RequestHead& head) {
  std::size_t length = 0;
  try {
    // A missing header and a value that is not a number both throw, and both end as the same
    // problem.
    length = std::stoul(head.headers.at("content-length"));
  } catch (...) {
    head.problems.push_back("no content length");
  }
  auto body = peer.bytes(length);
  if (!body) head.problems.push_back("the body was cut short");
  return body;
}

std::string write_temporary_pem(const std::string& stem, const std::string& pem) {
  std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  // `mkstemp` replaces the X characters in place, so `name` then holds the real path. The file
  // stays on disk for the caller to remove.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("no temporary file for " + stem);
  // A partial write counts as a failure, so a truncated PEM is never returned as good.
  const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + name);
  return name;
}

}  // namespace tallyhand::fakes
