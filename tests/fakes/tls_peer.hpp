// What the scripted loopback servers share: a server TLS context from PEM texts, one client
// connection (plain until `start_tls`, then TLS) read line by line with a receive limit, and a
// listener on 127.0.0.1 that serves one connection at a time on a thread of its own.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::fakes {

// Throws when the certificate or the key cannot be read.
SSL_CTX* server_tls_context(const std::string& certificate_pem, const std::string& key_pem);

class TlsPeer {
 public:
  // Waits at most `receive_seconds` for each read.
  TlsPeer(int fd, SSL_CTX* context, int receive_seconds = 10);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  bool start_tls();
  // One line without its CRLF (or LF); nothing on end of stream, error or time limit.
  std::optional<std::string> line();
  // Exactly `count` bytes (after what `line` left buffered); nothing when they do not all come.
  std::optional<std::string> bytes(std::size_t count);
  // The text and CRLF.
  void send(std::string_view text);
  // The bytes as they are.
  void send_raw(std::string_view bytes);

 private:
  int fd_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// A request's line and header lines, as the loopback HTTPS fakes read them.
struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case, values without leading spaces
  std::vector<std::string> problems;           // one per header line without a colon
};

// Reads up to the empty line that ends a request's head; nothing when the connection ends first.
std::optional<RequestHead> read_request_head(TlsPeer& peer);

// Notes in the head's problems another method than POST, another target or another content type.
void check_post(RequestHead& head, std::string_view target, std::string_view content_type);

// The body the head's Content-Length announces; nothing, with the problem noted in the head, when
// it announces none or the body is cut short.
std::optional<std::string> read_request_body(TlsPeer& peer, RequestHead& head);

// Writes a PEM text to a new file of the temporary folder whose name starts with `stem`; its path.
// Throws when it cannot.
std::string write_temporary_pem(const std::string& stem, const std::string& pem);

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at a free port and calls `serve` with each accepted socket, which it
  // owns, one after the other on the listener's thread.
  explicit LoopbackListener(std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const noexcept;
  int connections() const;
  // Stops accepting, joins the thread once the connection being served has ended and closes the
  // listening socket: later connections are refused.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
