// One blocking connection to a mail server, for the blocking pool: TCP to each resolved address
// in turn, TLS from the first byte or after an upgrade, and reads and writes that each have a
// time limit. TLS verifies the server's chain against the trust anchors and its name against the
// host (a DNS name, or an IP address literal), with TLS 1.2 or 1.3 and no client certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhand::mail {

// Why a step of the connection failed.
enum class ConnectionFailure {
  bad_host,       // not a valid server name
  unresolved,     // no address for the name
  refused,        // no address accepted the connection (refused, reset, unreachable)
  timed_out,      // a connection attempt, a read or a write passed its limit
  tls,            // the handshake failed or the certificate was refused
  closed,         // the peer closed the connection or an I/O error happened
  line_too_long,  // a line longer than the reader keeps
};

// Whether the text is a server name a connection can be made to: an IPv4 or IPv6 address
// literal (no brackets), or a DNS name of letters, digits and inner hyphens in labels of 1 to 63
// characters, at most 253 characters in all (a final dot allowed).
bool is_server_name(std::string_view host);

// The first line of `buffer` taken out of it, without its LF and a CR before it: nothing while
// no LF has arrived and the bytes are still within a line; line_too_long once more than
// `max_length` + 1 bytes (a line of `max_length` and its CR) come before the LF, or are buffered
// without one. The reader of Connection::read_line.
std::optional<std::expected<std::string, ConnectionFailure>> take_line(std::string& buffer, std::size_t max_length);

// The trust of TLS connections: the certificate authorities built into the program
// (mail/trust_anchors.hpp), or (test code only) the certificates of a PEM text in their place.
struct TrustAnchors {
  std::optional<std::string> pem;
};

// A client TLS context for `host` as described above; nothing when it cannot be prepared
// (a trust text without certificates included).
class TlsContext {
 public:
  static std::optional<TlsContext> prepare(const TrustAnchors& trust);
  // Gives up the OpenSSL context (SSL_CTX*) to a new owner, which frees it.
  void* release() noexcept;
  TlsContext(TlsContext&&) noexcept;
  TlsContext& operator=(TlsContext&&) noexcept;
  ~TlsContext();
  void* native() const noexcept { return context_; }

 private:
  explicit TlsContext(void* context) : context_(context) {}
  void* context_ = nullptr;
};

// Sets up the OpenSSL connection object (SSL*) to check the server's certificate against
// `host` (an IP address literal, or a DNS name without partial wildcards) and to send the name
// as server name indication when it is a DNS name; false when that cannot be done.
bool expect_server_name(void* ssl, std::string_view host);

class Connection {
 public:
  // Resolves `host` and connects to each address in order, each attempt within `connect_limit`.
  static std::expected<Connection, ConnectionFailure> open(std::string_view host, std::uint16_t port,
                                                           std::chrono::milliseconds connect_limit);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // The TLS handshake on the open connection, checking the certificate against `host`.
  std::expected<void, ConnectionFailure> start_tls(const TlsContext& context, std::string_view host,
                                                   std::chrono::milliseconds limit);
  bool secure() const noexcept { return ssl_ != nullptr; }

  // One line without its CRLF (or LF), read within `limit`; lines longer than `max_length`
  // bytes are refused.
  std::expected<std::string, ConnectionFailure> read_line(std::chrono::milliseconds limit, std::size_t max_length);
  // All the bytes, written within `limit`.
  std::expected<void, ConnectionFailure> write_all(std::string_view bytes, std::chrono::milliseconds limit);

  // Whether bytes arrived that were not read yet (a server that answers before it may).
  bool has_buffered() const noexcept { return !buffer_.empty(); }

 private:
  explicit Connection(int fd) : fd_(fd) {}
  void close() noexcept;
  // Waits until the socket is readable (`read`) or writable, or the deadline passes.
  bool wait(bool read, std::chrono::steady_clock::time_point deadline) const;
  std::expected<std::size_t, ConnectionFailure> read_some(char* out, std::size_t size,
                                                          std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  void* ssl_ = nullptr;
  std::string buffer_;
};

}  // namespace tallyhand::mail
