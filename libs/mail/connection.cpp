/*
 * Carries the bytes of a mail session over a socket, in plain text or through TLS. The socket
 * stays non-blocking throughout; each operation tries its call first and waits in poll only when
 * told to, against a deadline fixed once at its start. A connection is opened, may be upgraded
 * once by a handshake using a prepared TlsContext, and from then on reads and writes go through
 * the TLS object instead of the descriptor. Bytes received beyond the line handed out stay in the
 * connection's buffer for the next read.
 */
#include "mail/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mail/trust_anchors.hpp"

namespace tallyhand::mail {
namespace {

using Clock = std::chrono::steady_clock;

SSL_CTX* ctx_of(const TlsContext& context) { return static_cast<SSL_CTX*>(context.native()); }

// inet_pton needs a terminated string, hence the copy. The 16 bytes hold an IPv6 address, the
// larger of the two forms.
bool is_ip_literal(std::string_view host) {
  const std::string text(host);
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline becomes 0, with which poll looks once and returns; a negative number would
  // make it wait without limit. The upper bound keeps the count within int.
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits for the descriptor; false when the deadline passed first.
bool poll_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    // The time left is worked out anew on each turn, so signals that interrupt poll do not
    // lengthen the wait.
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    // Also taken when poll reports an error or a hang-up; the caller's next socket call then finds
    // out which.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the error
  }
}

// One non-blocking connection attempt within the limit.
std::expected<int, ConnectionFailure> connect_one(const addrinfo& address, std::chrono::milliseconds limit) {
  // The descriptor stays non-blocking after the connect, and read_some and write_all depend on
  // that to keep their deadlines. SOCK_CLOEXEC keeps it out of programs started by exec. On
  // success the caller owns the descriptor; every failure after this closes it.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return std::unexpected(ConnectionFailure::refused);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final for this
  // address.
  if (errno != EINPROGRESS) {
    ::close(fd);
    return std::unexpected(ConnectionFailure::refused);
  }
  if (!poll_for(fd, POLLOUT, Clock::now() + limit)) {
    ::close(fd);
    return std::unexpected(ConnectionFailure::timed_out);
  }
  // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
  // otherwise the error that stopped it.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    ::close(fd);
    return std::unexpected(ConnectionFailure::refused);
  }
  return fd;
}

}  // namespace

bool is_server_name(std::string_view host) {
  if (host.empty()) return false;
  // Literals are accepted before the DNS rules, which would refuse the colons of an IPv6 address.
  if (is_ip_literal(host)) return true;
  std::string_view name = host;
  // One final dot is allowed, so "mail.example." is checked as "mail.example"; a lone "." becomes
  // empty and is refused.
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  // Takes one label per turn. For "a.b" the first turn checks "a" and sets start to 2, the second
  // finds no further dot, checks "b" and stops. "a..b" yields an empty label and is refused.
  while (start <= name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      // Written as ASCII ranges, so the locale has no influence; underscores and non-ASCII letters
      // are refused.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

std::optional<TlsContext> TlsContext::prepare(const TrustAnchors& trust) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return std::nullopt;
  // Takes ownership at once, so each early return below frees the context.
  TlsContext owned(context);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
    return std::nullopt;
  }
  // With SSL_VERIFY_PEER a client handshake fails when the server's chain does not verify; the
  // null callback leaves that outcome as it is.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  {
    const std::string_view pem = trust.pem ? std::string_view(*trust.pem) : builtin_trust_anchors_pem();
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return std::nullopt;
    // The BIO reads the text in place without copying, so `pem` has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    int added = 0;
    while (bio != nullptr) {
      X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      // Null comes at the end of the text and also at a certificate that cannot be parsed; either
      // way reading stops and the certificates added so far are kept.
      if (certificate == nullptr) break;
      // The store takes its own reference, so the one held here is freed in either case.
      if (X509_STORE_add_cert(store, certificate) == 1) ++added;
      X509_free(certificate);
    }
    BIO_free(bio);
    // Reaching the end of the PEM text leaves an error in the thread's OpenSSL queue, which
    // SSL_get_error would later take for a failure of the connection.
    ERR_clear_error();
    if (added == 0) {
      X509_STORE_free(store);
      return std::nullopt;
    }
    // The context now owns the store, which is why only the failing path above frees it.
    SSL_CTX_set_cert_store(context, store);
  }
  return owned;
}

// Leaves null behind, so the destructor frees nothing and native() returns null from then on.
void* TlsContext::release() noexcept { return std::exchange(context_, nullptr); }

// Has to run before the handshake, which both checks the certificate against the name and sends
// it. An IP literal is compared with the certificate's IP addresses and is not sent, as server
// name indication carries only DNS names.
bool expect_server_name(void* ssl_object, std::string_view host) {
  SSL* ssl = static_cast<SSL*>(ssl_object);
  const std::string name(host);
  if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  std::string bare = name;
  // Certificates carry names without the final dot, so it is taken off before both the comparison
  // and the indication.
  if (!bare.empty() && bare.back() == '.') bare.pop_back();
  // A wildcard may stand for a whole label, as in "*.example.org", but not for part of one, as in
  // "m*.example.org".
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, bare.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, bare.c_str()) == 1;
}

TlsContext::TlsContext(TlsContext&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
TlsContext& TlsContext::operator=(TlsContext&& other) noexcept {
  // Without this test a self-move would free the context and then keep the pointer to it.
  if (this != &other) {
    if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}
TlsContext::~TlsContext() {
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::expected<Connection, ConnectionFailure> Connection::open(std::string_view host, std::uint16_t port,
                                                              std::chrono::milliseconds connect_limit) {
  // Checked before the lookup, so a malformed name never reaches the resolver.
  if (!is_server_name(host)) return std::unexpected(ConnectionFailure::bad_host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return std::unexpected(ConnectionFailure::unresolved);
  }
  // Only the failure of the last address tried is reported: when the first times out and the
  // second refuses, the result is `refused`.
  ConnectionFailure last = ConnectionFailure::refused;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // Every address gets the full limit, so three addresses at 10 seconds each can take 30. The
    // name lookup before the loop is not covered by it.
    auto fd = connect_one(*address, connect_limit);
    if (fd) {
      ::freeaddrinfo(found);
      return Connection(*fd);
    }
    last = fd.error();
  }
  ::freeaddrinfo(found);
  return std::unexpected(last);
}

// The source is left with -1 and null, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ssl_(std::exchange(other.ssl_, nullptr)), buffer_(std::move(other.buffer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Ends the connection held so far before the other is taken over, or its descriptor and TLS
    // object would leak.
    close();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Can be called repeatedly, as both members are reset. SSL_free does not close a descriptor given
// through SSL_set_fd, so that is closed separately, after the object that refers to it.
void Connection::close() noexcept {
  if (ssl_ != nullptr) {
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Connection::wait(bool read, Clock::time_point deadline) const {
  return poll_for(fd_, read ? POLLIN : POLLOUT, deadline);
}

std::expected<void, ConnectionFailure> Connection::start_tls(const TlsContext& context, std::string_view host,
                                                             std::chrono::milliseconds limit) {
  // Works once per connection: a second call, or one on a closed connection, fails without
  // touching what is there.
  if (ssl_ != nullptr || fd_ < 0) return std::unexpected(ConnectionFailure::tls);
  SSL* ssl = SSL_new(ctx_of(context));
  if (ssl == nullptr) return std::unexpected(ConnectionFailure::tls);
  // Stored before the remaining steps, so that on each failing return below close() still frees
  // the object. Whether the handshake succeeded is told by the result of this method, as secure()
  // only looks at whether the pointer is set.
  ssl_ = ssl;
  if (!expect_server_name(ssl, host)) return std::unexpected(ConnectionFailure::tls);
  if (SSL_set_fd(ssl, fd_) != 1) return std::unexpected(ConnectionFailure::tls);
  // Bytes the server sent before the handshake would be read as TLS: refuse them.
  if (!buffer_.empty()) return std::unexpected(ConnectionFailure::tls);
  // One deadline for the whole handshake, however many round trips it takes.
  const auto deadline = Clock::now() + limit;
  while (true) {
    const int done = SSL_connect(ssl);
    if (done == 1) break;
    // Must come before ERR_clear_error, because it consults the error queue to classify the
    // failure.
    const int error = SSL_get_error(ssl, done);
    // OpenSSL names the direction it is waiting for; once the socket is ready, the same call is
    // repeated and continues where it stopped.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait(error == SSL_ERROR_WANT_READ, deadline)) {
        ERR_clear_error();
        return std::unexpected(ConnectionFailure::timed_out);
      }
      continue;
    }
    ERR_clear_error();
    return std::unexpected(ConnectionFailure::tls);
  }
  if (SSL_get_verify_result(ssl) != X509_V_OK) return std::unexpected(ConnectionFailure::tls);
  return {};
}

// Returns as soon as some bytes are there, which may be fewer than `size`. An orderly end by the
// peer and an I/O error both come back as `closed`.
std::expected<std::size_t, ConnectionFailure> Connection::read_some(char* out, std::size_t size,
                                                                    Clock::time_point deadline) {
  while (true) {
    if (ssl_ != nullptr) {
      SSL* ssl = static_cast<SSL*>(ssl_);
      std::size_t got = 0;
      // Reading is tried before waiting because OpenSSL may already hold decrypted bytes, which
      // poll on the socket cannot see.
      const int done = SSL_read_ex(ssl, out, size, &got);
      if (done == 1) return got;
      const int error = SSL_get_error(ssl, done);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // A TLS read can also need to write, for protocol messages of its own, so the direction
        // comes from the error and not from the operation.
        if (!wait(error == SSL_ERROR_WANT_READ, deadline)) return std::unexpected(ConnectionFailure::timed_out);
        continue;
      }
      return std::unexpected(ConnectionFailure::closed);
    }
    const ssize_t got = ::recv(fd_, out, size, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return std::unexpected(ConnectionFailure::closed);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait(true, deadline)) return std::unexpected(ConnectionFailure::timed_out);
      continue;
    }
    return std::unexpected(ConnectionFailure::closed);
  }
}

std::optional<std::expected<std::string, ConnectionFailure>> take_line(std::string& buffer, std::size_t max_length) {
  const std::size_t end = buffer.find('\n');
  if (end != std::string::npos) {
    // The extra 1 leaves room for the CR. With `max_length` 5, "hello\r\n" has its LF at 6 and
    // passes; with "hello!\r\n" it is at 7 and the line is refused. A refusal leaves the buffer as
    // it was, so another call gives the same answer.
    if (end > max_length + 1) return std::unexpected(ConnectionFailure::line_too_long);
    std::string line = buffer.substr(0, end);
    // Removes the line and its LF; whatever follows stays for the next call.
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Applies the same bound while no LF has come, so a peer that never ends its line cannot make
  // the buffer grow without limit.
  if (buffer.size() > max_length + 1) return std::unexpected(ConnectionFailure::line_too_long);
  return std::nullopt;
}

std::expected<std::string, ConnectionFailure> Connection::read_line(std::chrono::milliseconds limit,
                                                                   std::size_t max_length) {
  if (fd_ < 0) return std::unexpected(ConnectionFailure::closed);
  // Fixed once for the whole line, so a peer sending one byte at a time does not renew the limit.
  const auto deadline = Clock::now() + limit;
  while (true) {
    // The buffer is asked first, since one earlier chunk may have brought several lines; those are
    // returned without touching the socket. The value taken is either the line or `line_too_long`.
    if (auto line = take_line(buffer_, max_length)) return std::move(*line);
    char chunk[4096];
    auto got = read_some(chunk, sizeof chunk, deadline);
    if (!got) return std::unexpected(got.error());
    // A chunk may end in the middle of a line. If the deadline then passes, the part received
    // stays buffered.
    buffer_.append(chunk, *got);
  }
}

// `bytes` shrinks from the front as parts are accepted, and the loop ends when nothing is left;
// empty input on an open connection succeeds at once. After a failure, part of the data may
// already have been sent.
std::expected<void, ConnectionFailure> Connection::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::unexpected(ConnectionFailure::closed);
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    if (ssl_ != nullptr) {
      SSL* ssl = static_cast<SSL*>(ssl_);
      std::size_t written = 0;
      // When OpenSSL asks for a retry, it expects the same data again. That holds here because
      // `bytes` is shortened only after a successful write.
      const int done = SSL_write_ex(ssl, bytes.data(), bytes.size(), &written);
      if (done == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      const int error = SSL_get_error(ssl, done);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (!wait(error == SSL_ERROR_WANT_READ, deadline)) return std::unexpected(ConnectionFailure::timed_out);
        continue;
      }
      return std::unexpected(ConnectionFailure::closed);
    }
    // MSG_NOSIGNAL turns a write to a connection closed by the peer into an error return; without
    // it SIGPIPE would by default end the process.
    const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written > 0) {
      // send may take only part of the data when the socket buffer is nearly full; the rest goes
      // out on the next turn.
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait(false, deadline)) return std::unexpected(ConnectionFailure::timed_out);
      continue;
    }
    return std::unexpected(ConnectionFailure::closed);
  }
  return {};
}

}  // namespace tallyhand::mail
