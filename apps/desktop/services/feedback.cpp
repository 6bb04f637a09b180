/*
 * Packs one feedback answer into a JSON document and posts it with libcurl, telling success from
 * failure by the HTTP status. The command takes its texts from the arguments and the endpoint from
 * the shell, then gives both to a closure that blocking_step runs. Inside it, post_feedback checks
 * the answer and the address before it creates a handle, so refused input costs no connection.
 */
#include "desktop/services/feedback.hpp"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "desktop/services/hosted_services.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/version.hpp"

namespace tallyhand {
namespace {

// Built as a function-local static in post_feedback, so the language runs curl_global_init once,
// even when the first calls come from several threads.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The answer's body is not read.
std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool known_answer(const std::string& answer) { return answer == "not" || answer == "somewhat" || answer == "very"; }

}  // namespace

std::string FeedbackEndpoint::default_feedback_endpoint() { return built_in_services().feedback_address; }

std::string feedback_body(const Feedback& feedback) {
  // nlohmann's object keeps its keys in ascending byte order.
  const nlohmann::json body = {{"answer", feedback.answer}, {"appVersion", std::string(kProgramVersion)},
                               {"label", feedback.label},   {"locale", feedback.locale},
                               {"period", feedback.period}, {"words", feedback.words}};
  // The default error handler throws on invalid UTF-8; this one substitutes, so a damaged text
  // cannot abort the command.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, ErrorCode> post_feedback(const Feedback& feedback, const FeedbackEndpoint& endpoint) {
  static const CurlGlobal global;
  if (!known_answer(feedback.answer)) return std::unexpected(ErrorCode("bad_input"));
  if (!endpoint.url.starts_with("https://")) return std::unexpected(ErrorCode("relay_unreachable"));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(ErrorCode("relay_unreachable"));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" removes the header libcurl may add to larger posts, which would make it
  // wait for a 100 Continue.
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  if (headers == nullptr) {
    curl_easy_cleanup(curl);
    return std::unexpected(ErrorCode("relay_unreachable"));
  }
  const std::string body = feedback_body(feedback);
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect's own status is the result: 302 ends as "message_rejected".
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!endpoint.trust_anchor_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint.trust_anchor_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint.limit.count()));
  // This limit includes connecting, so 15000 ms bounds the whole request at 15 seconds, not 30.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.limit.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must stay alive and unchanged until curl_easy_perform
  // returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // Has to be read before the handle is cleaned up; it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // A status that came counts, even when the connection ended before the body was read.
  if (status == 0) return std::unexpected(ErrorCode("relay_unreachable"));
  (void)result;
  if (status >= 200 && status <= 299) return {};
  return std::unexpected(ErrorCode("message_rejected"));
}

boost::asio::awaitable<CommandResult> send_feedback(Shell& shell, Arguments& arguments, const CommandRow& row) {
  Feedback feedback{std::move(arguments.text(0)), std::move(arguments.text(1)), std::move(arguments.text(2)),
                    std::move(arguments.text(3)), std::move(arguments.text(4))};
  FeedbackEndpoint endpoint = shell.feedback_endpoint();
  // The closure owns both values, so the worker thread reads neither the shell nor the arguments.
  auto work = [feedback = std::move(feedback), endpoint = std::move(endpoint)]() -> CommandResult {
    if (auto sent = post_feedback(feedback, endpoint); !sent) return std::unexpected(sent.error());
    return nlohmann::json(nullptr);
  };
  co_return co_await blocking_step(shell.runtime(), row, std::move(work));
}

}  // namespace tallyhand
