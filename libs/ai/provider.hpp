// The one client of the hosted language-model service: one ask becomes one HTTPS POST to
// "/v1/messages" carrying a task's system prompt, the (already masked) document text and the
// task's answer schema; what comes back is the answer text with the model's name and token
// counts, or one failure kind. Nothing here retries, logs or shows anything: the callers decide.
//
// Guards: the key goes only into the "x-api-key" header and never into an error; redirects are
// never followed (a 3xx is `UnexpectedStatus`); a base URL that is not HTTPS is accepted only
// for a loopback host (127.0.0.0/8, localhost, [::1]), and such a base URL bypasses proxies.
// What a hostile or broken service can send is bounded: the whole exchange has a deadline
// (`timeout_ms`, connecting to the last byte: an answer that drips ends there), an answer body
// larger than kAnswerByteLimit is dropped as it arrives, a body of more than kAnswerValueLimit
// JSON values is not built, and token counts beyond what one request can use (kMaxOutputTokens
// out, kInputTokenLimit in) make the answer `bad_answer`, which costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/tasks.hpp"
#include "base/secret.hpp"

namespace tallyhand::ai {

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct AiAnswer {
  std::string text;   // the answer block's text, not parsed here
  std::string model;  // as the service reports it, else the requested model id
  TokenUsage usage;
};

class AiError {
 public:
  enum class Kind : std::uint8_t {
    no_consent = 0,   // made by the job
    over_budget = 1,  // made by the ask
    bad_key = 2,      // 401, 403
    rate_limited = 3, // 429
    unavailable = 4,  // 500 to 599, a transport failure, a request or client that cannot be built
    timeout = 5,      // a time-out before the response status
    unexpected_status = 6,
    refused = 7,      // stop_reason "refusal"
    truncated = 8,    // stop_reason "max_tokens"
    bad_answer = 9,   // a 200 body that cannot be read, or an answer text that is no record
  };

  constexpr AiError(Kind kind, std::uint16_t status = 0) noexcept : kind_(kind), status_(status) {}
  static constexpr AiError unexpected_status(std::uint16_t status) noexcept {
    return AiError(Kind::unexpected_status, status);
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // The HTTP status of `unexpected_status`, else 0.
  constexpr std::uint16_t status() const noexcept { return status_; }
  // The job queue's code: "no_consent", "over_budget", "bad_key", "rate_limited", "unavailable"
  // (also for an unexpected status), "timeout", "refused", "truncated", "bad_answer".
  std::string_view job_code() const noexcept;
  // A fixed English text naming the kind (and the status); never the server's own words.
  std::string message() const;

  friend bool operator==(const AiError&, const AiError&) = default;

 private:
  Kind kind_;
  std::uint16_t status_;
};

// The most the service may answer with: 4 MiB, far above the largest answer of the four tasks
// (16,000 tokens of output, thinking included).
inline constexpr std::size_t kAnswerByteLimit = std::size_t{4} << 20;
// The JSON values (every string, number, array, object and key) an answer body may hold; a real
// one holds a few dozen.
inline constexpr std::size_t kAnswerValueLimit = 10'000;
// A request's "max_tokens": no answer counts more output tokens.
inline constexpr std::uint64_t kMaxOutputTokens = 16'000;
// The most input tokens (plain, cache read and cache written together) an answer may count:
// twice the largest context window of the models asked.
inline constexpr std::uint64_t kInputTokenLimit = 2'000'000;

// One request: the text exactly as it is sent (masked by the caller), the task and the model.
struct AiRequest {
  std::string_view text;
  AiTask task = AiTask::classify_document;
  AiModel model = AiModel::claude_haiku_4_5;
};

using AiResult = std::expected<AiAnswer, AiError>;

// A request not yet sent: the exchange runs when `get` is first called, on the calling thread,
// and its result is kept for later calls. Dropping it before `get` sends nothing. It borrows the
// provider and the request's text until it completes.
class PendingAnswer {
 public:
  explicit PendingAnswer(std::function<AiResult()> exchange) : exchange_(std::move(exchange)) {}
  const AiResult& get();

 private:
  std::function<AiResult()> exchange_;
  std::optional<AiResult> result_;
};

class AiProvider {
 public:
  virtual ~AiProvider() = default;
  // Starts one request; nothing is sent before the result is first asked for.
  virtual PendingAnswer send(const AiRequest& request) const = 0;
  // "anthropic/" followed by the model id: the label of caches and records, never sent.
  std::string model_label(AiModel model) const;
};

// The service's public endpoint, the base URL unless the device says otherwise.
inline constexpr std::string_view kDefaultAiBaseUrl = "https://api.anthropic.com";

// The base URL this computer uses: the environment variable "TALLYHAND_AI_BASE_URL" when set and
// not empty (a device-local override, for tests and development), else the default.
std::string ai_base_url_of_this_device();

struct ProviderOptions {
  std::string base_url = std::string(kDefaultAiBaseUrl);  // without a trailing slash
  std::int64_t timeout_ms = 300'000;                       // each request, whole
  // A PEM file of certificate authorities trusted in place of the system's, for tests against a
  // loopback server with a test certificate; the program leaves it empty.
  std::string trust_anchor_file = {};
};

// The client of the service with the user's key. Fails with `unavailable` when the HTTPS client
// cannot be built (the key is then dropped). The base URL is checked when a request is built.
std::expected<std::shared_ptr<const AiProvider>, AiError> new_ai_provider(base::Secret api_key,
                                                                          ProviderOptions options = {});

// The compact JSON body of one request (also what the fake service is checked against).
std::string messages_request_body(const AiRequest& request);

// Reads a 200 response's body as the answer, for the requested model.
AiResult read_messages_response(std::string_view body, AiModel requested);

}  // namespace tallyhand::ai
