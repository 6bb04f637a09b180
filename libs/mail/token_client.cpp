#include "mail/token_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "mail/wiped_text.hpp"

namespace tallyhand::mail {
namespace {

using Clock = std::chrono::steady_clock;

// What one exchange gathers while curl runs: the answer's status and body, and when its head
// ended (the body's time limit starts then).
struct Exchange {
  Clock::time_point start = Clock::now();
  std::chrono::milliseconds head_limit{};
  std::chrono::milliseconds body_limit{};
  long status = 0;
  bool head_done = false;
  Clock::time_point head_time{};
  bool too_long = false;
  WipedText body;
};

// The answer's head, one line at a time: the status line gives the status; the empty line ends
// the head unless it closed an interim (1xx) answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    }
    exchange.status = status;
  } else if ((line == "\r\n" || line == "\n") && !(exchange.status >= 100 && exchange.status < 200)) {
    exchange.head_done = true;
    exchange.head_time = Clock::now();
  }
  return size * count;
}

// The body grows into a fresh buffer and the old one is wiped, so no reallocation leaves a copy
// of a token behind.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string& body = exchange.body.text();
  if (body.size() + length > kTokenAnswerLimit) {
    exchange.too_long = true;
    return 0;
  }
  if (body.size() + length > body.capacity()) {
    WipedText grown;
    grown.text().reserve(std::max(2 * body.capacity(), body.size() + length));
    grown.text() = body;
    exchange.body.wipe();
    std::swap(exchange.body.text(), grown.text());
  }
  body.append(data, length);
  return length;
}

// Gives up when the head has not come within its limit, or the body within its own after it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (!exchange.head_done) return now - exchange.start > exchange.head_limit ? 1 : 0;
  return now - exchange.head_time > exchange.body_limit ? 1 : 0;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::expected<Tokens, MicrosoftSignInError> exchange_microsoft_token(
    const std::vector<std::pair<std::string, std::string>>& pairs, const TokenEndpoint& endpoint) {
  static const CurlGlobal global;
  if (endpoint.client_id.empty()) return std::unexpected(MicrosoftSignInError::unavailable);
  if (!endpoint.origin.starts_with("https://")) return std::unexpected(MicrosoftSignInError::unreachable);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(MicrosoftSignInError::unreachable);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // No "Expect: 100-continue" wait for bodies holding a long refresh token.
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  if (headers == nullptr) {
    curl_easy_cleanup(curl);
    return std::unexpected(MicrosoftSignInError::unreachable);
  }

  WipedText body;
  body.text() = form_urlencode(pairs);
  const std::string url = endpoint.origin + std::string(kMicrosoftTokenPath);

  Exchange exchange;
  exchange.head_limit = endpoint.head_limit;
  exchange.body_limit = endpoint.body_limit;
  exchange.body.text().reserve(16 * 1024);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The installed libcurl takes its anchors from a file only: the system's bundle (Debian's
  // ca-certificates), or the test's authority in its place; no directory of further anchors.
  if (!endpoint.trust_anchor_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint.trust_anchor_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint.head_limit.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(endpoint.head_limit.count() + endpoint.body_limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.text().data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.text().size()));

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  body.wipe();

  if (!exchange.head_done) return std::unexpected(MicrosoftSignInError::unreachable);
  // The head came but the body did not (cut off, too long or too slow): unreadable.
  if (result != CURLE_OK || exchange.too_long) return std::unexpected(MicrosoftSignInError::refused);
  if (status >= 200 && status <= 299) {
    std::optional<Tokens> tokens = parse_tokens(exchange.body.text());
    if (!tokens) return std::unexpected(MicrosoftSignInError::refused);
    return std::move(*tokens);
  }
  const std::optional<TokenError> error = parse_token_error(exchange.body.text());
  if (!error) return std::unexpected(MicrosoftSignInError::refused);
  return std::unexpected(map_token_error(error->error, error->description));
}

std::vector<std::pair<std::string, std::string>> authorization_code_pairs(std::string_view client_id,
                                                                          std::string_view code,
                                                                          std::uint16_t port,
                                                                          std::string_view verifier) {
  return {{"client_id", std::string(client_id)},
          {"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"redirect_uri", "http://localhost:" + std::to_string(port)},
          {"code_verifier", std::string(verifier)},
          {"scope", microsoft_scope()}};
}

std::vector<std::pair<std::string, std::string>> refresh_token_pairs(std::string_view client_id,
                                                                     std::string_view refresh_token) {
  return {{"client_id", std::string(client_id)},
          {"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)},
          {"scope", microsoft_scope()}};
}

MicrosoftRenewal microsoft_renewal(TokenEndpoint endpoint) {
  return [endpoint = std::move(endpoint)](const base::Secret& refresh) -> std::expected<RenewedTokens, MicrosoftSignInError> {
    auto pairs = refresh_token_pairs(
        endpoint.client_id, std::string_view(reinterpret_cast<const char*>(refresh.bytes().data()), refresh.size()));
    std::expected<Tokens, MicrosoftSignInError> tokens = exchange_microsoft_token(pairs, endpoint);
    wipe_pairs(pairs);
    if (!tokens) return std::unexpected(tokens.error());
    return RenewedTokens{std::move(tokens->access_token), std::move(tokens->refresh_token)};
  };
}

void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) noexcept {
  for (auto& pair : pairs) wipe_string(pair.second);
}

}  // namespace tallyhand::mail
