// The label's answer to the home page's one question, sent to the maker's feedback service when
// the label chooses to: one compact JSON document POSTed over HTTPS, whose answer status alone
// is read. Nothing is stored on this computer here and nothing is retried; the page keeps the
// answer in the workspace and lets the label send it again.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

// Where feedback goes and whom it trusts. The program posts to the configured address
// (desktop/services/hosted_services.hpp) with the system's certificate authorities; test code points it
// at a loopback fake with its own.
struct FeedbackEndpoint {
  std::string url = default_feedback_endpoint();  // an "https://" address whose path is "/api/feedback"
  std::string trust_anchor_file;                  // test code only: a PEM file of the authorities trusted instead
  std::chrono::milliseconds limit{15'000};        // the whole request, connecting included

  static std::string default_feedback_endpoint();
};

// The five texts the page hands over, as it hands them.
struct Feedback {
  std::string answer;  // "not", "somewhat" or "very", byte for byte
  std::string period;
  std::string words;
  std::string label;
  std::string locale;
};

// {"answer","appVersion","label","locale","period","words"}: compact, keys in ascending byte
// order, every value a JSON string as given (an invalid UTF-8 sequence written as U+FFFD).
std::string feedback_body(const Feedback& feedback);

// "bad_input" for another answer (no connection is made); "relay_unreachable" when no answer
// status comes (no client, no connection, TLS, the time limit, an address that is not HTTPS);
// "message_rejected" for a status outside 200 to 299. Redirects are not followed. Blocking.
std::expected<void, ErrorCode> post_feedback(const Feedback& feedback, const FeedbackEndpoint& endpoint);

// The command: post_feedback on the pool for blocking work, null on success. No code is added to
// the recent error codes.
boost::asio::awaitable<CommandResult> send_feedback(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
