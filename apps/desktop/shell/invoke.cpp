/*
 * Takes a command call from JSON text to its one answer: the text is parsed strictly, the handler
 * gets the call, a name it declines is rejected here, and the waiting form runs that same path
 * with a promise behind the responder.
 */
#include "desktop/shell/invoke.hpp"

#include <future>
#include <memory>

#include <fmt/core.h>

#include "base/record_reader.hpp"

namespace tallyhand {

std::string answer_code(const Answer& answer) {
  if (answer.resolved) return {};
  if (answer.value.is_object()) {
    const auto code = answer.value.find("code");
    // A code that is not a text falls through: {"code": 5} gives "unknown", as does a plain text
    // rejection.
    if (code != answer.value.end() && code->is_string()) return code->get<std::string>();
  }
  return "unknown";
}

void call_command(CommandHandler& handler, std::string_view command, nlohmann::json arguments, Responder responder) {
  // The responder is shared so that it is still here to answer when the handler declines.
  auto shared = std::make_shared<Responder>(std::move(responder));
  if (handler.invoke(command, std::move(arguments), [shared](Answer answer) { (*shared)(std::move(answer)); })) return;
  (*shared)(Answer::reject(fmt::format("unknown command `{}`", command)));
}

std::expected<nlohmann::json, Answer> parse_call_text(std::string_view text) {
  auto parsed = base::parse_json_refusing_repeated_keys(text);
  if (parsed) return std::move(*parsed);
  if (parsed.error().kind == base::JsonRefusal::Kind::not_json) {
    return std::unexpected(Answer::reject("the message is not JSON"));
  }
  return std::unexpected(Answer::reject(nlohmann::json{{"code", "bad_input"}}));
}

Answer call_command_and_wait(CommandHandler& handler, std::string_view command, nlohmann::json arguments) {
  // std::function needs a copyable target and a promise can only be moved, so the responder
  // captures a shared pointer to it.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  call_command(handler, command, std::move(arguments),
               [promise](Answer given) { promise->set_value(std::move(given)); });
  return answer.get();
}

}  // namespace tallyhand
