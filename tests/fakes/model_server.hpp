// A loopback fake of the hosted language-model service, for the AI tests: HTTP/1.1 on 127.0.0.1,
// plain or over TLS with a test certificate, answering POST "/v1/messages" with scripted replies
// per task and model, recording every request and checking each against the service's protocol
// with its own reading of it (headers, body members per model). Each connection is served on a thread of its own, so overlapping requests
// wait for their replies side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyhand::fakes {

// A body too large to hold, made as it is sent: `head`, `filler` repeated, `tail`.
struct GeneratedBody {
  std::string head;
  std::string filler;
  std::uint64_t repeats = 0;
  std::string tail;
  std::uint64_t size() const { return head.size() + filler.size() * repeats + tail.size(); }
};

struct ModelReply {
  int status = 200;
  std::string body;                             // sent as it is
  std::int64_t delay_ms = 0;                    // before the status line
  bool reset = false;                           // the connection is reset before any status
  std::optional<std::size_t> declared_length = std::nullopt;  // a Content-Length above the body's: cut short
  std::int64_t drip_ms = 0;                     // the body sent one byte at a time, this far apart
  std::optional<GeneratedBody> generated = std::nullopt;  // in place of `body`
};

struct RecordedModelRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string task;   // as the fake recognised it from the answer schema ("" when it could not)
  std::string model;  // the body's "model"
  std::string document;  // the user message's text between "<document>\n" and "\n</document>"
  std::vector<std::string> problems;  // every way the request departs from the protocol
};

// TLS for the fake: a server certificate and key (PEM); empty: plain HTTP.
struct ModelServerTls {
  std::string certificate_pem;
  std::string key_pem;
};

class FakeModelServer {
 public:
  explicit FakeModelServer(ModelServerTls tls = {});
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:PORT", or "https://127.0.0.1:PORT" with TLS.
  std::string base_url() const;

  // Queues a reply for requests of the task ("classify_document", ...) to the model
  // ("claude-sonnet-5", ...); "" matches any. Queued replies are used once each, in order, the
  // most specific queue first; with none left the default reply answers.
  void script(const std::string& task, const std::string& model, ModelReply reply);
  void set_default(ModelReply reply);
  // Asked before the queues for every request: a reply answers it, nothing leaves it to them.
  using Responder = std::function<std::optional<ModelReply>(const RecordedModelRequest&)>;
  void set_responder(Responder responder);

  std::vector<RecordedModelRequest> requests() const;
  std::size_t request_count() const;
  // Stops accepting, resets delayed replies and joins every connection's thread.
  void stop();

  // A 200 body: {"model", "content": [{"type": "text", "text"}], "stop_reason", "usage"}.
  static std::string answer_body(const std::string& answer_text, const std::string& model = "claude-haiku-4-5",
                                 std::uint64_t input_tokens = 10, std::uint64_t output_tokens = 5,
                                 std::uint64_t cache_read = 0, std::uint64_t cache_creation = 0,
                                 const std::string& stop_reason = "end_turn");

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallyhand::fakes
