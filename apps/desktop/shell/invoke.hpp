// The command interface between the page and the native side, as the window, the tests and the
// development command all call it.
//
// A call is a command name, one JSON object of arguments and a responder through which exactly
// one answer goes back. `CommandHandler::invoke` is what the window's shell calls on its main
// thread for every call of the page: it only matches the name and starts the call's task,
// answering whether the name was handled. `call_command` adds what the window's shell does
// around it (rejecting an unhandled name with its own text), so every caller gets the same
// answers.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyhand {

// One answer: either the call resolves with a JSON value, or it is rejected with a value that
// is {"code": <code>} for a command's failure and a text of the shell's for a call that could
// not start (unknown command, missing or ill-typed argument).
struct Answer {
  bool resolved = false;
  nlohmann::json value;

  static Answer resolve(nlohmann::json value) { return {true, std::move(value)}; }
  static Answer reject(nlohmann::json value) { return {false, std::move(value)}; }
};

// The code the page reads from a rejection: the "code" member of an object when it is a text,
// "unknown" for any other rejection. Empty for a resolved answer.
std::string answer_code(const Answer& answer);

// Called exactly once per handled call, from a thread of the runtime.
using Responder = std::function<void(Answer)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Starts the call's task and answers true for a name of the command table; answers false and
  // does nothing else for any other name. Never waits for the task.
  virtual bool invoke(std::string_view command, nlohmann::json arguments, Responder responder) = 0;
};

// As the window's shell: `handler.invoke`, and for a name it does not handle the rejection text
// "unknown command `NAME`" through the responder at once.
void call_command(CommandHandler& handler, std::string_view command, nlohmann::json arguments, Responder responder);

// Reads the JSON text of a call as the page or the development command sends it (a whole
// message, or one command's arguments). Read as strictly as an operation's input: a text in
// which an object gives a key twice, or that nests arrays and objects deeper than the JSON limit
// (base/json_text.hpp), is refused with the rejection {"code": "bad_input"}, so no command ever
// sees a value from which a repeated key was silently dropped; a text that is no JSON is refused
// with a text of the shell's ("the message is not JSON"), read by the page as "unknown".
std::expected<nlohmann::json, Answer> parse_call_text(std::string_view text);

// call_command, waiting for the answer on the calling thread (never call it from a thread of
// the runtime).
Answer call_command_and_wait(CommandHandler& handler, std::string_view command, nlohmann::json arguments);

}  // namespace tallyhand
