#include "tests/fakes/smtp_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tallyhand::fakes {
namespace {

SSL_CTX* server_context(const SmtpScript& script) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(script.certificate_pem.data(), static_cast<int>(script.certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(script.key_pem.data(), static_cast<int>(script.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (certificate == nullptr || key == nullptr || SSL_CTX_use_certificate(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1) {
    throw std::runtime_error("fake SMTP server: certificate or key");
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

// One client connection, plain or TLS, blocking with a receive limit.
class Peer {
 public:
  Peer(int fd, SSL_CTX* context) : fd_(fd), context_(context) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Peer() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  bool start_tls() {
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  std::optional<std::string> line() {
    while (true) {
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
  void send(const std::string& text) {
    const std::string out = text + "\r\n";
    if (ssl_ != nullptr) {
      SSL_write(ssl_, out.data(), static_cast<int>(out.size()));
    } else {
      (void)::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

 private:
  int fd_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::string upper_verb(const std::string& line) {
  std::string verb = line.substr(0, line.find(' '));
  for (char& c : verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return verb;
}

}  // namespace

struct FakeSmtpServer::State {
  SmtpScript script;
  SSL_CTX* context = nullptr;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  int connections = 0;
  std::vector<std::string> commands;
  std::vector<std::string> messages;

  std::string reply(const std::string& key, const std::string& fallback) const {
    const auto found = script.replies.find(key);
    return found == script.replies.end() ? fallback : found->second;
  }
  void record(const std::string& line) {
    std::lock_guard lock(mutex);
    commands.push_back(line);
  }
  // Sends the reply unless it is "none"; false then.
  bool answer(Peer& peer, const std::string& key, const std::string& fallback) const {
    const std::string text = reply(key, fallback);
    if (text == "none") return false;
    peer.send(text);
    return true;
  }

  void serve(int fd) {
    Peer peer(fd, context);
    if (script.implicit_tls && !peer.start_tls()) return;
    bool secure = script.implicit_tls;
    if (!answer(peer, "GREETING", "220 fake.test ESMTP")) {
      while (peer.line()) {
      }
      return;
    }
    while (auto line = peer.line()) {
      record(*line);
      const std::string verb = upper_verb(*line);
      if (verb == "EHLO") {
        std::vector<std::string> lines = {"fake.test"};
        if (!secure && script.offer_starttls) lines.push_back("STARTTLS");
        for (const std::string& extension : script.extensions) lines.push_back(extension);
        const std::string custom = reply("EHLO", "");
        if (!custom.empty()) {
          peer.send(custom);
          continue;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) peer.send("250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i]);
      } else if (verb == "STARTTLS") {
        if (!answer(peer, "STARTTLS", "220 2.0.0 ready")) return;
        if (!peer.start_tls()) return;
        secure = true;
      } else if (verb == "AUTH") {
        const std::string rest = line->size() > 5 ? line->substr(5) : "";
        if (upper_verb(rest) == "LOGIN") {
          peer.send("334 VXNlcm5hbWU6");
          auto user = peer.line();
          if (!user) return;
          record(*user);
          peer.send("334 UGFzc3dvcmQ6");
          auto password = peer.line();
          if (!password) return;
          record(*password);
        }
        if (!answer(peer, "AUTH", "235 2.7.0 signed in")) return;
      } else if (verb == "MAIL") {
        if (!answer(peer, "MAIL", "250 2.1.0 ok")) return;
      } else if (verb == "RCPT") {
        if (!answer(peer, "RCPT", "250 2.1.5 ok")) return;
      } else if (verb == "DATA") {
        const std::string go = reply("DATA", "354 go ahead");
        peer.send(go);
        if (go[0] != '3') continue;
        std::string message;
        while (auto data = peer.line()) {
          if (*data == ".") break;
          message += (!data->empty() && (*data)[0] == '.') ? data->substr(1) : *data;
          message += "\r\n";
        }
        {
          std::lock_guard lock(mutex);
          messages.push_back(std::move(message));
        }
        if (!answer(peer, "END", "250 2.0.0 queued")) return;
      } else if (verb == "QUIT") {
        peer.send("221 2.0.0 bye");
        return;
      } else {
        peer.send("502 5.5.2 unknown command");
      }
    }
  }

  void run() {
    while (true) {
      pollfd entries[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) continue;
      if (entries[1].revents != 0) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      serve(fd);
    }
  }
};

FakeSmtpServer::FakeSmtpServer(SmtpScript script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  state_->context = server_context(state_->script);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 8) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(state_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake SMTP server: cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  stop();
  if (state_->listener >= 0) ::close(state_->listener);
  for (int fd : state_->wake) {
    if (fd >= 0) ::close(fd);
  }
  SSL_CTX_free(state_->context);
}

void FakeSmtpServer::stop() {
  if (!state_->thread.joinable()) return;
  const char byte = 1;
  (void)::write(state_->wake[1], &byte, 1);
  state_->thread.join();
}

std::uint16_t FakeSmtpServer::port() const noexcept { return state_->port; }

int FakeSmtpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::vector<std::string> FakeSmtpServer::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

std::vector<std::string> FakeSmtpServer::messages() const {
  std::lock_guard lock(state_->mutex);
  return state_->messages;
}

}  // namespace tallyhand::fakes
