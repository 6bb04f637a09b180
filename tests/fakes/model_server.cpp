#include "tests/fakes/model_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace tallyhand::fakes {
namespace {

using nlohmann::json;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string task_of(const json& schema) {
  if (!schema.is_object() || !schema.contains("properties") || !schema["properties"].is_object()) return "";
  const json& properties = schema["properties"];
  if (properties.contains("royalty_rates")) return "extract_contract";
  if (properties.contains("vendor")) return "extract_invoice";
  if (properties.contains("is_request")) return "detect_request";
  if (properties.contains("language")) return "classify_document";
  return "";
}

// The service's rules, read here on their own terms.
void check_request(RecordedModelRequest& request) {
  auto& problems = request.problems;
  if (request.method != "POST") problems.push_back("method " + request.method);
  if (request.path != "/v1/messages") problems.push_back("path " + request.path);
  const auto header = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = request.headers.find(name);
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
  };
  if (!header("x-api-key") || header("x-api-key")->empty()) problems.push_back("no x-api-key");
  if (header("anthropic-version") != "2023-06-01") problems.push_back("anthropic-version");
  if (header("content-type") != "application/json") problems.push_back("content-type");
  if (header("authorization")) problems.push_back("an authorization header");

  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    problems.push_back("body is not a JSON object");
    return;
  }
  request.model = body.value("model", "");
  const bool haiku = request.model == "claude-haiku-4-5";
  const bool opus = request.model == "claude-opus-5";
  if (!haiku && !opus && request.model != "claude-sonnet-5") problems.push_back("model " + request.model);
  if (body.value("max_tokens", 0) != 16000) problems.push_back("max_tokens");
  const json& system = body.value("system", json());
  if (!system.is_array() || system.size() != 1 || system[0].value("type", "") != "text" ||
      !system[0].contains("text") || !system[0]["text"].is_string() ||
      system[0].value("cache_control", json()) != json{{"type", "ephemeral"}}) {
    problems.push_back("system");
  }
  const json& messages = body.value("messages", json());
  if (!messages.is_array() || messages.size() != 1 || messages[0].value("role", "") != "user" ||
      !messages[0].contains("content") || !messages[0]["content"].is_string()) {
    problems.push_back("messages");
  } else {
    const std::string content = messages[0]["content"].get<std::string>();
    const std::string open = "<document>\n";
    const std::string close = "\n</document>";
    if (content.size() < open.size() + close.size() || !content.starts_with(open) || !content.ends_with(close)) {
      problems.push_back("document wrapper");
    } else {
      request.document = content.substr(open.size(), content.size() - open.size() - close.size());
    }
  }
  const json& output = body.value("output_config", json());
  const json& format = output.is_object() ? output.value("format", json()) : json();
  if (!format.is_object() || format.value("type", "") != "json_schema" || !format.contains("schema")) {
    problems.push_back("output_config.format");
  } else {
    request.task = task_of(format["schema"]);
    if (request.task.empty()) problems.push_back("unknown answer schema");
  }
  const bool effort = output.is_object() && output.contains("effort");
  if (haiku == effort) problems.push_back("effort");
  if (!haiku && output.value("effort", "") != "medium") problems.push_back("effort value");
  if (haiku == body.contains("thinking")) problems.push_back("thinking");
  if (!haiku && body.value("thinking", json()) != json{{"type", "adaptive"}}) problems.push_back("thinking value");
  if (opus != body.contains("fallbacks")) problems.push_back("fallbacks");
  if (opus && body.value("fallbacks", "") != "default") problems.push_back("fallbacks value");
  if (opus != header("anthropic-beta").has_value()) problems.push_back("anthropic-beta");
  if (opus && header("anthropic-beta") != "server-side-fallback-2026-07-01") problems.push_back("anthropic-beta value");
  for (const auto& [key, value] : body.items()) {
    static const std::vector<std::string> known{"model",         "max_tokens", "system",   "messages",
                                                "output_config", "thinking",   "fallbacks"};
    if (std::find(known.begin(), known.end(), key) == known.end()) problems.push_back("member " + key);
  }
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(int fd, SSL_CTX* context) : fd_(fd) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (context != nullptr) {
      ssl_ = SSL_new(context);
      SSL_set_fd(ssl_, fd_);
      if (SSL_accept(ssl_) != 1) {
        ERR_clear_error();
        failed_ = true;
      }
    }
  }
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool failed() const { return failed_; }
  int fd() const { return fd_; }
  ssize_t receive(char* data, std::size_t size) {
    if (ssl_ == nullptr) return ::recv(fd_, data, size, 0);
    const int got = SSL_read(ssl_, data, static_cast<int>(size));
    if (got <= 0) ERR_clear_error();
    return got;
  }
  // False once the peer is gone.
  bool send_all(std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t put = ssl_ != nullptr ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
                                          : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) {
        ERR_clear_error();
        return false;
      }
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }
  void finish() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }
  // Resets the connection: no status, no orderly close.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

SSL_CTX* server_context(const ModelServerTls& tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(tls.certificate_pem.data(), static_cast<int>(tls.certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (certificate == nullptr || key == nullptr || SSL_CTX_use_certificate(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1) {
    throw std::runtime_error("fake model server: certificate or key");
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

std::optional<RecordedModelRequest> read_request(Connection& connection) {
  std::string data;
  char chunk[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = connection.receive(chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  RecordedModelRequest request;
  const std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t space1 = request_line.find(' ');
  const std::size_t space2 = request_line.find(' ', space1 + 1);
  request.method = request_line.substr(0, space1);
  request.path = request_line.substr(space1 + 1, space2 - space1 - 1);
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
    length = std::stoul(found->second);
  }
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    const ssize_t got = connection.receive(chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    request.body.append(chunk, static_cast<std::size_t>(got));
  }
  return request;
}

}  // namespace

struct FakeModelServer::State {
  int listener = -1;
  std::uint16_t port = 0;
  SSL_CTX* tls = nullptr;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::thread> connections;
  std::map<std::pair<std::string, std::string>, std::deque<ModelReply>> scripted;
  ModelReply fallback{200, answer_body("{}")};
  std::vector<RecordedModelRequest> recorded;
  Responder responder;

  ModelReply next_reply(const RecordedModelRequest& request) {
    if (responder) {
      if (auto reply = responder(request)) return std::move(*reply);
    }
    for (const auto& key : {std::pair{request.task, request.model}, std::pair{request.task, std::string()},
                            std::pair{std::string(), request.model}, std::pair{std::string(), std::string()}}) {
      auto found = scripted.find(key);
      if (found != scripted.end() && !found->second.empty()) {
        ModelReply reply = std::move(found->second.front());
        found->second.pop_front();
        return reply;
      }
    }
    return fallback;
  }

  void serve(int fd) {
    Connection connection(fd, tls);
    if (connection.failed()) return;
    std::optional<RecordedModelRequest> request = read_request(connection);
    if (!request) return;
    check_request(*request);
    ModelReply reply;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(*request);
      reply = request->method == "POST" && request->path == "/v1/messages" ? next_reply(*request)
                                                                           : ModelReply{404, "{}"};
    }
    if (reply.delay_ms > 0) {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, std::chrono::milliseconds(reply.delay_ms), [&] { return stopping.load(); });
      if (stopping) {
        lock.unlock();
        connection.reset();
        return;
      }
    }
    if (reply.reset) {
      connection.reset();
      return;
    }
    const std::uint64_t length =
        reply.generated ? reply.generated->size() : reply.declared_length.value_or(reply.body.size());
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (reply.generated) {
      send_generated(connection, head, *reply.generated);
    } else if (reply.drip_ms > 0) {
      drip(connection, head, reply.body, reply.drip_ms);
    } else {
      connection.send_all(head + reply.body);
    }
    connection.finish();
  }

  void send_generated(Connection& connection, const std::string& head, const GeneratedBody& body) {
    if (!connection.send_all(head + body.head)) return;
    std::string pieces;
    const std::uint64_t per_piece = std::max<std::uint64_t>(1, (1u << 16) / std::max<std::size_t>(body.filler.size(), 1));
    for (std::uint64_t i = 0; i < per_piece; ++i) pieces += body.filler;
    for (std::uint64_t sent = 0; sent < body.repeats && !stopping;) {
      const std::uint64_t now = std::min(per_piece, body.repeats - sent);
      if (!connection.send_all(std::string_view(pieces).substr(0, now * body.filler.size()))) return;
      sent += now;
    }
    connection.send_all(body.tail);
  }

  void drip(Connection& connection, const std::string& head, const std::string& body, std::int64_t every_ms) {
    if (!connection.send_all(head)) return;
    for (const char c : body) {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, std::chrono::milliseconds(every_ms), [&] { return stopping.load(); })) return;
      lock.unlock();
      if (!connection.send_all(std::string_view(&c, 1))) return;
    }
  }
};

FakeModelServer::FakeModelServer(ModelServerTls tls) : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (!tls.certificate_pem.empty()) state.tls = server_context(tls);
  state.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (state.listener < 0 || ::bind(state.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state.listener, 16) != 0) {
    throw std::runtime_error("fake model server: cannot listen on loopback");
  }
  socklen_t size = sizeof address;
  ::getsockname(state.listener, reinterpret_cast<sockaddr*>(&address), &size);
  state.port = ntohs(address.sin_port);
  state.acceptor = std::thread([&state] {
    while (!state.stopping) {
      pollfd waiting{state.listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept4(state.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(state.mutex);
      state.connections.emplace_back([&state, fd] { state.serve(fd); });
    }
  });
}

FakeModelServer::~FakeModelServer() { stop(); }

std::uint16_t FakeModelServer::port() const noexcept { return state_->port; }

std::string FakeModelServer::base_url() const {
  if (state_->tls != nullptr) return "https://127.0.0.1:" + std::to_string(state_->port);
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeModelServer::script(const std::string& task, const std::string& model, ModelReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[{task, model}].push_back(std::move(reply));
}

void FakeModelServer::set_default(ModelReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

void FakeModelServer::set_responder(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

std::vector<RecordedModelRequest> FakeModelServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::size_t FakeModelServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded.size();
}

void FakeModelServer::stop() {
  State& state = *state_;
  if (state.listener < 0) return;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
  }
  state.wake.notify_all();
  if (state.acceptor.joinable()) state.acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state.mutex);
    connections.swap(state.connections);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(state.listener);
  state.listener = -1;
  if (state.tls != nullptr) SSL_CTX_free(state.tls);
  state.tls = nullptr;
}

std::string FakeModelServer::answer_body(const std::string& answer_text, const std::string& model,
                                         std::uint64_t input_tokens, std::uint64_t output_tokens,
                                         std::uint64_t cache_read, std::uint64_t cache_creation,
                                         const std::string& stop_reason) {
  json body = {{"model", model},
               {"content", json::array({json{{"type", "text"}, {"text", answer_text}}})},
               {"stop_reason", stop_reason},
               {"usage", json{{"input_tokens", input_tokens},
                              {"output_tokens", output_tokens},
                              {"cache_read_input_tokens", cache_read},
                              {"cache_creation_input_tokens", cache_creation}}}};
  return body.dump();
}

}  // namespace tallyhand::fakes
