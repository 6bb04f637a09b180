// The command table: the 47 commands the page may call, their arguments in the order they are
// read, and the handler that matches a call's name and runs it as one task of the runtime.
//
// A call's task reads the arguments of its row (a missing or ill-typed one rejects the call with
// a text naming it, before the command's work starts), runs the command and sends its answer:
// the JSON value on success, {"code": <code>} on failure. An exception that escapes a command's
// work is answered "internal"; a lock held on the way out is left broken for its next taker.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/shell/error_codes.hpp"
#include "desktop/shell/invoke.hpp"
#include "desktop/shell/runtime.hpp"
#include "desktop/services/unrecoverable.hpp"

namespace tallyhand {

class Shell;

// The JSON types of arguments. An optional text may be absent or null; every other argument
// must be present with its type.
enum class ArgumentType {
  text,           // a JSON string
  optional_text,  // a JSON string or null
  value,          // any JSON value, passed on unchanged
  boolean,        // true or false
  port,           // a JSON integer from 0 to 65535
  date,           // a JSON array of three integers: year (signed 32-bit), month and day (0 to 255)
};

struct ArgumentSpec {
  std::string_view key;
  ArgumentType type;
};

struct Date {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

using ArgumentValue = std::variant<std::string, std::optional<std::string>, nlohmann::json, bool, std::uint16_t, Date>;

// A call's arguments, read and typed in the order of its row.
class Arguments {
 public:
  explicit Arguments(std::vector<ArgumentValue> values) : values_(std::move(values)) {}
  std::string& text(std::size_t i) { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string>& optional_text(std::size_t i) { return std::get<std::optional<std::string>>(values_.at(i)); }
  nlohmann::json& value(std::size_t i) { return std::get<nlohmann::json>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::uint16_t port(std::size_t i) const { return std::get<std::uint16_t>(values_.at(i)); }
  Date date(std::size_t i) const { return std::get<Date>(values_.at(i)); }

 private:
  std::vector<ArgumentValue> values_;
};

using CommandResult = std::expected<nlohmann::json, ErrorCode>;

struct CommandRow;

// A command's work: it gets the shell, its typed arguments and its row (for the area code of a
// blocking step).
using CommandBody = boost::asio::awaitable<CommandResult> (*)(Shell& shell, Arguments& arguments,
                                                              const CommandRow& row);

struct CommandRow {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;
  // The code answered when the command's blocking work cannot be joined; empty for the
  // commands that have no blocking step.
  std::string_view blocking_failure_code;
  // Null while the subsystem that does the command's work is not built: the command is
  // listed and its arguments are checked, and it answers "not_built".
  CommandBody body;
};

// The 47 rows in table order.
std::span<const CommandRow> command_table() noexcept;

// The row of a name: its length must be 3 to 20 and it must equal a name of the table byte for
// byte (no trimming, no case folding). Null otherwise.
const CommandRow* find_command(std::string_view name) noexcept;

// Reads a call's arguments for its row: the first missing or ill-typed argument gives the
// shell's rejection text, naming the key, the command and the type problem. Keys the row does
// not name are ignored.
std::expected<Arguments, std::string> read_arguments(const CommandRow& row, const nlohmann::json& arguments);

// The names of the commands whose work is not built yet, in table order.
std::vector<std::string_view> commands_not_built();

// Runs a command's blocking work on the runtime's pool for blocking work: the work's own result,
// or the row's area code when the work could not be joined (it ended by an exception there).
// Pass the work as a named object (std::move(work)): a lambda written inside the co_await
// expression, with a capture that owns memory, is destroyed twice by this compiler's coroutines.
template <typename Work>
boost::asio::awaitable<CommandResult> blocking_step(Runtime& runtime, const CommandRow& row, Work work) {
  auto joined = co_await run_blocking(runtime.blocking(), std::move(work));
  if (!joined) co_return std::unexpected(row.blocking_failure_code);
  co_return std::move(*joined);
}

// A command's blocking work that answers `on_throw` when it ends by an exception, after handing
// the exception to the crash log (desktop/services/unrecoverable.hpp).
template <typename Work>
auto guarded(ErrorCode on_throw, Work work) {
  return [on_throw, work = std::move(work)]() mutable -> CommandResult {
    try {
      return work();
    } catch (...) {
      pass_unrecoverable(std::current_exception());
      return std::unexpected(on_throw);
    }
  };
}

// The handler of the command table for one shell.
std::unique_ptr<CommandHandler> make_command_handler(Shell& shell);

}  // namespace tallyhand
