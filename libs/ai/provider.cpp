#include "ai/provider.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace tallyhand::ai {
namespace {

using nlohmann::json;

constexpr std::string_view kMessagesPath = "/v1/messages";
constexpr std::string_view kFallbackBeta = "server-side-fallback-2026-07-01";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_header_value(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Whether the base URL parses and may carry the key: HTTPS, or plain HTTP to this computer.
std::optional<bool> checked_base_url(const std::string& base_url) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<bool> result;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base_url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string_view s = scheme;
    if (s == "https") {
      result = false;
    } else if (s == "http" && loopback_host(host)) {
      result = true;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(url);
  return result;
}

// The body as it arrives, dropped (the transfer stopped) once it would pass the limit.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * count > kAnswerByteLimit) return 0;
  body->append(data, size * count);
  return size * count;
}

// Counts the values of a JSON text without building them, stopping past the limit.
class ValueCounter final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return counted(); }
  bool boolean(bool) override { return counted(); }
  bool number_integer(number_integer_t) override { return counted(); }
  bool number_unsigned(number_unsigned_t) override { return counted(); }
  bool number_float(number_float_t, const string_t&) override { return counted(); }
  bool string(string_t&) override { return counted(); }
  bool binary(binary_t&) override { return counted(); }
  bool start_object(std::size_t) override { return counted(); }
  bool key(string_t&) override { return counted(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return counted(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool over() const { return values_ > kAnswerValueLimit; }

 private:
  bool counted() { return ++values_ <= kAnswerValueLimit; }
  std::size_t values_ = 0;
};

bool too_many_values(std::string_view body) {
  ValueCounter counter;
  (void)json::sax_parse(body.begin(), body.end(), &counter, json::input_format_t::json, false);
  return counter.over();
}

bool within_token_bounds(const TokenUsage& usage) {
  if (usage.output_tokens > kMaxOutputTokens) return false;
  if (usage.input_tokens > kInputTokenLimit || usage.cache_read_input_tokens > kInputTokenLimit ||
      usage.cache_creation_input_tokens > kInputTokenLimit) {
    return false;
  }
  return usage.input_tokens + usage.cache_read_input_tokens + usage.cache_creation_input_tokens <= kInputTokenLimit;
}

std::uint64_t token_count(const json& usage, const char* key) {
  if (!usage.is_object()) return 0;
  const auto found = usage.find(key);
  if (found == usage.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

class MessagesApiProvider final : public AiProvider {
 public:
  MessagesApiProvider(base::Secret api_key, ProviderOptions options)
      : api_key_(std::move(api_key)), options_(std::move(options)) {}

  PendingAnswer send(const AiRequest& request) const override {
    return PendingAnswer([this, request] { return exchange(request); });
  }

 private:
  AiResult exchange(const AiRequest& request) const {
    if (!valid_header_value(api_key_.bytes())) return std::unexpected(AiError(AiError::Kind::unavailable));
    const std::optional<bool> plain = checked_base_url(options_.base_url);
    if (!plain) return std::unexpected(AiError(AiError::Kind::unavailable));

    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(AiError(AiError::Kind::unavailable));
    const std::string url = options_.base_url + std::string(kMessagesPath);
    const std::string body = messages_request_body(request);

    std::string key_header = "x-api-key: ";
    key_header.append(reinterpret_cast<const char*>(api_key_.bytes().data()), api_key_.size());
    curl_slist* headers = curl_slist_append(nullptr, key_header.c_str());
    std::fill(key_header.begin(), key_header.end(), '\0');
    headers = curl_slist_append(headers, "anthropic-version: 2023-06-01");
    headers = curl_slist_append(headers, "content-type: application/json");
    if (request.model == AiModel::claude_opus_5) {
      headers = curl_slist_append(headers, fmt::format("anthropic-beta: {}", kFallbackBeta).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");

    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, *plain ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout_ms));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    if (*plain) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (!options_.trust_anchor_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.trust_anchor_file.c_str());

    const CURLcode done = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (status == 0) {
      return std::unexpected(AiError(done == CURLE_OPERATION_TIMEDOUT ? AiError::Kind::timeout : AiError::Kind::unavailable));
    }
    if (status == 401 || status == 403) return std::unexpected(AiError(AiError::Kind::bad_key));
    if (status == 429) return std::unexpected(AiError(AiError::Kind::rate_limited));
    if (status >= 500 && status <= 599) return std::unexpected(AiError(AiError::Kind::unavailable));
    if (status != 200) return std::unexpected(AiError::unexpected_status(static_cast<std::uint16_t>(status)));
    if (done != CURLE_OK) return std::unexpected(AiError(AiError::Kind::bad_answer));
    return read_messages_response(response, request.model);
  }

  base::Secret api_key_;
  ProviderOptions options_;
};

}  // namespace

const AiResult& PendingAnswer::get() {
  if (!result_) {
    result_ = exchange_();
    exchange_ = nullptr;
  }
  return *result_;
}

std::string AiProvider::model_label(AiModel model) const { return fmt::format("anthropic/{}", model_id(model)); }

std::string_view AiError::job_code() const noexcept {
  switch (kind_) {
    case Kind::no_consent: return "no_consent";
    case Kind::over_budget: return "over_budget";
    case Kind::bad_key: return "bad_key";
    case Kind::rate_limited: return "rate_limited";
    case Kind::unavailable: return "unavailable";
    case Kind::timeout: return "timeout";
    case Kind::unexpected_status: return "unavailable";
    case Kind::refused: return "refused";
    case Kind::truncated: return "truncated";
    case Kind::bad_answer: return "bad_answer";
  }
  return "unavailable";
}

std::string AiError::message() const {
  switch (kind_) {
    case Kind::no_consent: return "the mailbox's owner has not accepted AI use";
    case Kind::over_budget: return "this month's AI spending has reached its cap";
    case Kind::bad_key: return "the AI service refused the key";
    case Kind::rate_limited: return "the AI service asks to slow down";
    case Kind::unavailable: return "the AI service cannot be reached";
    case Kind::timeout: return "the AI service did not answer in time";
    case Kind::unexpected_status: return fmt::format("the AI service answered with HTTP status {}", status_);
    case Kind::refused: return "the AI model refused to answer";
    case Kind::truncated: return "the AI model's answer was cut short";
    case Kind::bad_answer: return "the AI service's answer cannot be read";
  }
  return "the AI service cannot be reached";
}

std::string ai_base_url_of_this_device() {
  const char* value = std::getenv("TALLYHAND_AI_BASE_URL");
  if (value != nullptr && *value != '\0') return value;
  return std::string(kDefaultAiBaseUrl);
}

std::expected<std::shared_ptr<const AiProvider>, AiError> new_ai_provider(base::Secret api_key,
                                                                          ProviderOptions options) {
  init_curl_once();
  try {
    return std::make_shared<const MessagesApiProvider>(std::move(api_key), std::move(options));
  } catch (const std::bad_alloc&) {
    return std::unexpected(AiError(AiError::Kind::unavailable));
  }
}

std::string messages_request_body(const AiRequest& request) {
  json body = json::object();
  body["model"] = std::string(model_id(request.model));
  body["max_tokens"] = kMaxOutputTokens;
  body["system"] = json::array({json{{"type", "text"},
                                     {"text", std::string(system_prompt(request.task))},
                                     {"cache_control", json{{"type", "ephemeral"}}}}});
  std::string content = "<document>\n";
  content.append(request.text);
  content.append("\n</document>");
  body["messages"] = json::array({json{{"role", "user"}, {"content", std::move(content)}}});
  json output = json{{"format", json{{"type", "json_schema"}, {"schema", answer_schema(request.task)}}}};
  if (request.model != AiModel::claude_haiku_4_5) {
    output["effort"] = "medium";
    body["thinking"] = json{{"type", "adaptive"}};
  }
  body["output_config"] = std::move(output);
  if (request.model == AiModel::claude_opus_5) body["fallbacks"] = "default";
  // Document texts that are not UTF-8 are sent with the bad bytes replaced, never refused.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

AiResult read_messages_response(std::string_view body, AiModel requested) {
  if (body.size() > kAnswerByteLimit || too_many_values(body)) return std::unexpected(AiError(AiError::Kind::bad_answer));
  const json value = base::parse_json_text(body);
  if (value.is_discarded()) return std::unexpected(AiError(AiError::Kind::bad_answer));
  if (value.is_object()) {
    const auto stop = value.find("stop_reason");
    if (stop != value.end() && stop->is_string()) {
      if (*stop == "max_tokens") return std::unexpected(AiError(AiError::Kind::truncated));
      if (*stop == "refusal") return std::unexpected(AiError(AiError::Kind::refused));
    }
  }
  if (!value.is_object()) return std::unexpected(AiError(AiError::Kind::bad_answer));
  const auto content = value.find("content");
  if (content == value.end() || !content->is_array() || content->empty()) {
    return std::unexpected(AiError(AiError::Kind::bad_answer));
  }
  const json* block = nullptr;
  for (const json& element : *content) {
    if (element.is_object()) {
      const auto type = element.find("type");
      if (type != element.end() && type->is_string() && *type == "text") {
        block = &element;
        break;
      }
    }
  }
  if (block == nullptr) return std::unexpected(AiError(AiError::Kind::bad_answer));
  const auto text = block->find("text");
  if (text == block->end() || !text->is_string()) return std::unexpected(AiError(AiError::Kind::bad_answer));

  AiAnswer answer;
  answer.text = text->get<std::string>();
  const json usage = value.contains("usage") ? value["usage"] : json();
  answer.usage = TokenUsage{token_count(usage, "input_tokens"), token_count(usage, "output_tokens"),
                            token_count(usage, "cache_read_input_tokens"),
                            token_count(usage, "cache_creation_input_tokens")};
  if (!within_token_bounds(answer.usage)) return std::unexpected(AiError(AiError::Kind::bad_answer));
  const auto model = value.find("model");
  answer.model = model != value.end() && model->is_string() ? model->get<std::string>() : std::string(model_id(requested));
  return answer;
}

}  // namespace tallyhand::ai
