/*
 * Turns a command's name and JSON arguments into a running coroutine and one answer for the page.
 * The handler looks the name up in a constant table and starts `run_call` on the runtime's
 * workers, which types the arguments by the row's list, wipes the JSON, awaits the row's body and
 * hands the result to the responder. Bodies fetch their arguments by position, so a row's argument
 * list and its body have to change together. The table and its index by name length are only read
 * once built, so calls share them without a lock.
 */
#include "desktop/commands/commands.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/core.h>

#include "desktop/commands/ai_commands.hpp"
#include "desktop/commands/backup_commands.hpp"
#include "desktop/commands/device_commands.hpp"
#include "desktop/services/diagnostics.hpp"
#include "desktop/commands/document_commands.hpp"
#include "desktop/services/feedback.hpp"
#include "desktop/commands/mail_commands.hpp"
#include "desktop/commands/mailbox_commands.hpp"
#include "desktop/services/notify.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/commands/portal_commands.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/commands/sync_commands.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "desktop/services/updater.hpp"
#include "desktop/commands/workspace_commands.hpp"

namespace tallyhand {
namespace {

using T = ArgumentType;

// Argument lists of the table, in the order in which they are read.
constexpr ArgumentSpec kRead[] = {{"name", T::text}, {"arguments", T::value}};
// `act_command` takes these by position: 0 the name, 1 the arguments, 2 the user. A new entry put
// before the end would shift what the body reads.
constexpr ArgumentSpec kAct[] = {{"name", T::text}, {"arguments", T::value}, {"user", T::text}};
constexpr ArgumentSpec kRestore[] = {{"path", T::text}, {"words", T::text}};
constexpr ArgumentSpec kId[] = {{"id", T::text}};
// Keys are matched exactly as written here, "issuedOn" included. All seven must be present, since
// only an `optional_text` may be left out.
constexpr ArgumentSpec kDraft[] = {{"account", T::text}, {"from", T::text},       {"to", T::text},
                                   {"currency", T::text}, {"language", T::text}, {"issuedOn", T::date},
                                   {"example", T::boolean}};
constexpr ArgumentSpec kPath[] = {{"path", T::text}};
constexpr ArgumentSpec kHash[] = {{"hash", T::text}};
constexpr ArgumentSpec kFeedback[] = {
    {"answer", T::text}, {"period", T::text}, {"words", T::text}, {"label", T::text}, {"locale", T::text}};
constexpr ArgumentSpec kOn[] = {{"on", T::boolean}};
// The port has to be a JSON number: 993 is taken, the text "993" is refused before the body runs.
constexpr ArgumentSpec kConnect[] = {
    {"host", T::text}, {"port", T::port}, {"username", T::text}, {"password", T::text}, {"user", T::text}};
constexpr ArgumentSpec kRemoveMailbox[] = {{"mailbox", T::text}, {"user", T::text}};
constexpr ArgumentSpec kMicrosoft[] = {{"language", T::text}, {"user", T::text}};
constexpr ArgumentSpec kSending[] = {{"mailbox", T::text},  {"host", T::text},     {"port", T::port},
                                     {"username", T::text}, {"password", T::text}, {"user", T::text}};
constexpr ArgumentSpec kSend[] = {{"mailbox", T::text}, {"statement", T::text}, {"to", T::text},
                                  {"subject", T::text}, {"text", T::text},      {"user", T::text}};
constexpr ArgumentSpec kConsent[] = {{"mailbox", T::text}, {"accepted", T::boolean}, {"user", T::text}};
// The one list whose key may be absent. Absent and null both become an empty optional, while ""
// stays a text of no bytes, so the body can tell these two cases apart.
constexpr ArgumentSpec kKey[] = {{"key", T::optional_text}};
constexpr ArgumentSpec kInvite[] = {{"role", T::text}, {"name", T::text}};
constexpr ArgumentSpec kUser[] = {{"user", T::text}};
constexpr ArgumentSpec kWords[] = {{"words", T::text}};
constexpr ArgumentSpec kSetRole[] = {{"device", T::text}, {"role", T::text}};
constexpr ArgumentSpec kDevice[] = {{"device", T::text}};
// "today" is a text here, not a `T::date`, so reading the arguments does not check its form.
constexpr ArgumentSpec kPublish[] = {{"account", T::text}, {"language", T::text}, {"today", T::text}, {"user", T::text}};
constexpr ArgumentSpec kUnpublish[] = {{"account", T::text}, {"today", T::text}, {"user", T::text}};

// The files a row names and this computer lacks, fetched from the relay on the pool for blocking
// work for a command that found one missing: how many arrived within `wait`.
boost::asio::awaitable<std::uint64_t> fetch_missing_files_for(Shell& shell, const CommandRow& row,
                                                              std::chrono::milliseconds wait = kOnDemandFetchWait) {
  auto work = [&shell, wait]() -> CommandResult { return nlohmann::json(fetch_missing_files(shell, wait)); };
  auto fetched = co_await blocking_step(shell.runtime(), row, std::move(work));
  // A failed step counts as 0 files, which the callers treat as nothing having arrived. The step's
  // code is dropped here, which is why the rows "read" and "act" can carry an empty one.
  co_return fetched && fetched->is_number_unsigned() ? fetched->get<std::uint64_t>() : 0;
}

// A read that finds a file missing (made on another computer, not here yet) fetches the missing
// files and is read again as soon as any arrived, within the fetch's wait in all: a read that
// needs one file of many answers once that file is here, not once every file is.
boost::asio::awaitable<CommandResult> read_command(Shell& shell, Arguments& arguments, const CommandRow& row) {
  // Copied before the first read moves the arguments away; a repeated read needs them again.
  const nlohmann::json given = arguments.value(1);
  auto answer = read_operation(shell.operation_environment(), arguments.text(0), std::move(arguments.value(1)));
  // The time starts after the first read, so a slow first read takes nothing from the fetch's
  // wait.
  const auto until = std::chrono::steady_clock::now() + kOnDemandFetchWait;
  while (!answer && answer.error() == tools::kMissingFileCode) {
    // Each round gets only what is left of the wait: were it 10000 ms and the first round took
    // 4000, the next fetch would get 6000. Less than a whole millisecond rounds down to 0 and ends
    // the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The time is tested first, so no fetch starts once it is used up. Leaving here keeps the last
    // read's missing-file code as the answer.
    if (left.count() <= 0 || co_await fetch_missing_files_for(shell, row, left) == 0) break;
    // Reads from a fresh copy, because another round may need `given` once more.
    answer = read_operation(shell.operation_environment(), arguments.text(0), nlohmann::json(given));
  }
  co_return answer;
}

// An action that finds a file missing fetches the missing files too, and answers "missing_file":
// it is not run twice, and the page's next try finds the files here.
boost::asio::awaitable<CommandResult> act_command(Shell& shell, Arguments& arguments, const CommandRow& row) {
  auto answer = act_operation(shell.operation_environment(), arguments.text(0), std::move(arguments.value(1)),
                              std::move(arguments.text(2)));
  // The number of files fetched is ignored, and the answer goes back only after the fetch has
  // ended or its wait has run out.
  if (!answer && answer.error() == tools::kMissingFileCode) co_await fetch_missing_files_for(shell, row);
  co_return answer;
}

// This wrapper and the similar ones below give plain functions the signature the table needs. They
// have no await, so the function runs to its end on the runtime's worker.
boost::asio::awaitable<CommandResult> workspace_state_command(Shell& shell, Arguments&, const CommandRow&) {
  co_return workspace_state(shell);
}

boost::asio::awaitable<CommandResult> create_workspace_command(Shell& shell, Arguments&, const CommandRow&) {
  co_return create_workspace(shell);
}

boost::asio::awaitable<CommandResult> recovery_words_command(Shell& shell, Arguments&, const CommandRow&) {
  co_return recovery_words(shell);
}

boost::asio::awaitable<CommandResult> recovery_words_seen_command(Shell& shell, Arguments&, const CommandRow&) {
  co_return recovery_words_seen(shell);
}

boost::asio::awaitable<CommandResult> open_workspace_command(Shell& shell, Arguments&, const CommandRow&) {
  co_return open_workspace(shell);
}

boost::asio::awaitable<CommandResult> restore_workspace_command(Shell& shell, Arguments& arguments,
                                                                const CommandRow&) {
  co_return restore_workspace(shell, arguments.text(0), arguments.text(1));
}

boost::asio::awaitable<CommandResult> back_up_now_command(Shell& shell, Arguments&, const CommandRow& row) {
  co_return co_await back_up_now(shell, row);
}

boost::asio::awaitable<CommandResult> open_statement_command(Shell& shell, Arguments& arguments, const CommandRow& row) {
  // The text can be moved out because `run_call` owns the arguments and does not read them again
  // after the body.
  co_return co_await open_statement(shell, std::move(arguments.text(0)), row);
}

boost::asio::awaitable<CommandResult> open_draft_statement_command(Shell& shell, Arguments& arguments,
                                                                   const CommandRow& row) {
  // Passed by reference across the await: the arguments live in the frame of `run_call`, which
  // waits for this body to end.
  co_return co_await open_draft_statement(shell, arguments, row);
}

boost::asio::awaitable<CommandResult> open_temp_file_command(Shell& shell, Arguments& arguments, const CommandRow& row) {
  co_return co_await open_temp_file(shell, std::move(arguments.text(0)), row);
}

boost::asio::awaitable<CommandResult> open_document_command(Shell& shell, Arguments& arguments, const CommandRow& row) {
  co_return co_await open_document(shell, std::move(arguments.text(0)), row);
}

boost::asio::awaitable<CommandResult> last_backup_command(Shell&, Arguments&, const CommandRow&) {
  co_return last_backup();
}

boost::asio::awaitable<CommandResult> show_backups_command(Shell& shell, Arguments&, const CommandRow& row) {
  co_return co_await show_backups(shell, row);
}

// The table. Rows with a blocking step carry the code answered when that step cannot be joined.
const CommandRow kTable[] = {
    {"read", kRead, "", read_command},
    {"act", kAct, "", act_command},
    {"workspace_state", {}, "", workspace_state_command},
    {"create_workspace", {}, "", create_workspace_command},
    {"recovery_words", {}, "", recovery_words_command},
    {"recovery_words_seen", {}, "", recovery_words_seen_command},
    {"open_workspace", {}, "", open_workspace_command},
    {"restore_workspace", kRestore, "", restore_workspace_command},
    {"open_statement", kId, "internal", open_statement_command},
    {"open_draft_statement", kDraft, "internal", open_draft_statement_command},
    {"open_temp_file", kPath, "internal", open_temp_file_command},
    {"open_document", kHash, "internal", open_document_command},
    {"back_up_now", {}, "backup_failed", back_up_now_command},
    {"last_backup", {}, "", last_backup_command},
    {"show_backups", {}, "cannot_open", show_backups_command},
    {"send_feedback", kFeedback, "relay_unreachable", send_feedback},
    {"diagnostics", {}, "internal", diagnostics},
    {"set_notifications", kOn, "storage", set_notifications},
    {"notifications_state", {}, "storage", notifications_state},
    {"mail_states", {}, "", mail_states},
    {"connect_mailbox", kConnect, "", connect_mailbox},
    {"microsoft_available", {}, "", microsoft_available},
    {"connect_microsoft", kMicrosoft, "", connect_microsoft},
    {"cancel_microsoft", {}, "", cancel_microsoft},
    {"remove_mailbox", kRemoveMailbox, "", remove_mailbox},
    {"set_sending", kSending, "", save_sending_settings},
    {"send_statement", kSend, "message_rejected", deliver_statement},
    {"ai_key_state", {}, "", ai_key_state},
    {"ai_key_problem", {}, "", ai_key_problem},
    {"ai_access", {}, "sync_failed", ai_access},
    {"set_ai_consent", kConsent, "", set_ai_consent},
    {"set_ai_key", kKey, "", set_ai_key},
    {"restart_to_update", {}, "update_failed", restart_to_update},
    {"set_update_checks", kOn, "storage", set_update_checks},
    {"check_for_updates", {}, "", check_for_updates},
    {"update_state", {}, "", update_state},
    {"invite_device", kInvite, "sync_failed", invite_device},
    {"invite_waiting", {}, "sync_failed", invite_waiting},
    {"invite_confirm", kUser, "sync_failed", invite_confirm},
    {"join_start", kWords, "sync_failed", join_start},
    {"join_finish", {}, "sync_failed", join_finish},
    {"list_devices", {}, "sync_failed", list_devices},
    {"my_role", {}, "storage", my_role},
    {"set_role", kSetRole, "sync_failed", set_role},
    {"remove_device", kDevice, "sync_failed", remove_device},
    {"sync_health", {}, "", sync_health},
    {"sync_now", {}, "sync_failed", sync_now},
    {"portal_publish", kPublish, "sync_failed", portal_publish},
    {"portal_unpublish", kUnpublish, "sync_failed", portal_unpublish},
    {"portal_questions", {}, "sync_failed", portal_questions},
};

// The length of "act". A shorter name in the table would be indexed but never found, since
// `find_command` turns it away by its length.
constexpr std::size_t kShortestName = 3;
// The length of "open_draft_statement". `ByLength` uses a name's length as an index without a
// check, so this has to be raised before a longer name enters the table.
constexpr std::size_t kLongestName = 20;

// The rows by name length, so that matching compares a name with only the names of its length.
struct ByLength {
  // Slot n holds the rows whose names have n characters, hence one slot more than the longest
  // length. The pointers stay valid because the table is never changed or moved.
  std::array<std::vector<const CommandRow*>, kLongestName + 1> rows;
  ByLength() {
    for (const CommandRow& row : kTable) rows[row.name.size()].push_back(&row);
  }
};

// Built by the first call and only read afterwards. The language lets one thread build a local
// static while others wait, so the first calls may come from several threads at once.
const ByLength& by_length() {
  static const ByLength index;
  return index;
}

// The words that follow "expected" in a refusal, as in "invalid args `on` for command
// `set_notifications`: expected a boolean".
std::string_view type_name(ArgumentType type) {
  switch (type) {
    case T::text: return "a string";
    case T::optional_text: return "a string or null";
    case T::value: return "a JSON value";
    case T::boolean: return "a boolean";
    case T::port: return "an integer from 0 to 65535";
    case T::date: return "an array of three integers [year, month, day]";
  }
  return "a value";
}

// Gives the number only when `Int` can hold it, never a wrapped value: for a 16-bit unsigned port
// 65535 passes, while 70000 and -1 give nothing. Fractions give nothing either, even 1.0, because
// the JSON library keeps it as a floating-point number.
template <typename Int>
std::optional<Int> integer_in_range(const nlohmann::json& value) {
  // Has to come before the signed test: the library's `is_number_integer` is true for unsigned
  // numbers too, and one above the signed 64-bit maximum would be changed by reading it as signed.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        number > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return std::nullopt;
    }
    return static_cast<Int>(number);
  }
  return std::nullopt;
}

// Accepts a value only in the JSON type asked for and converts nothing: the text "true" is no
// boolean. An empty result becomes the "invalid args" message in `read_arguments`.
std::optional<ArgumentValue> typed(ArgumentType type, const nlohmann::json& value) {
  switch (type) {
    case T::text:
      if (value.is_string()) return ArgumentValue(value.get<std::string>());
      return std::nullopt;
    case T::optional_text:
      if (value.is_null()) return ArgumentValue(std::optional<std::string>());
      if (value.is_string()) return ArgumentValue(std::optional<std::string>(value.get<std::string>()));
      return std::nullopt;
    case T::value:
      // Anything passes, also null; only an absent key is refused, by `read_arguments`.
      return ArgumentValue(value);
    case T::boolean:
      if (value.is_boolean()) return ArgumentValue(value.get<bool>());
      return std::nullopt;
    case T::port:
      if (auto port = integer_in_range<std::uint16_t>(value)) return ArgumentValue(*port);
      return std::nullopt;
    case T::date: {
      if (!value.is_array() || value.size() != 3) return std::nullopt;
      const auto year = integer_in_range<std::int32_t>(value[0]);
      const auto month = integer_in_range<std::uint8_t>(value[1]);
      const auto day = integer_in_range<std::uint8_t>(value[2]);
      // Checks only that the numbers fit their fields: [2024, 300, 1] is refused, but [2024, 13,
      // 0] passes. A body that needs a real calendar day must check it itself.
      if (!year || !month || !day) return std::nullopt;
      return ArgumentValue(Date{*year, *month, *day});
    }
  }
  return std::nullopt;
}

// Stands in for a row whose body is null, so that such a command answers a code instead of calling
// through a null pointer.
boost::asio::awaitable<CommandResult> not_built(Shell&, Arguments&, const CommandRow&) {
  co_return std::unexpected(ErrorCode("not_built"));
}

// A success value goes back as the JSON text the page receives; a value that cannot be written
// (a text that is not UTF-8) is sent as a rejection carrying the writer's error.
Answer answer_of(CommandResult result) {
  if (!result) return Answer::reject(error_json(result.error()));
  // A trial only: the text is dropped and the value itself goes on. The library's default dump is
  // strict and throws on invalid UTF-8.
  try {
    (void)result->dump();
  } catch (const std::exception& error) {
    return Answer::reject(std::string(error.what()));
  }
  return Answer::resolve(std::move(*result));
}

// Overwrites every text inside a call's arguments before they are released: a password the page
// sent leaves no copy behind in freed memory.
void wipe_texts(nlohmann::json& value) noexcept {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Covers the capacity and not just the size, since an earlier, longer content may have left
    // bytes behind the end. `sodium_memzero` is used because a compiler may drop a plain memset on
    // memory about to be freed.
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_texts(item);
  }
}

// One call, from its arguments to its answer.
boost::asio::awaitable<void> run_call(Shell& shell, const CommandRow& row, nlohmann::json arguments,
                                      Responder responder) {
  // The typed values are copies, so this has to come before the wipe, and the body still gets its
  // texts. The row may be held by reference across the awaits because the table lives as long as
  // the program.
  auto typed_arguments = read_arguments(row, arguments);
  wipe_texts(arguments);
  // Released now, after the wipe, and not kept through a body that may run for long.
  arguments = nlohmann::json();
  if (!typed_arguments) {
    // A refusal here carries a plain message, whereas a failed command is rejected with the JSON
    // of its code.
    responder(Answer::reject(std::move(typed_arguments.error())));
    co_return;
  }
  CommandResult result = std::unexpected(ErrorCode("internal"));
  try {
    // `typed_arguments` stays in this frame until the body ends, so a body may keep using the
    // reference after it was suspended.
    result = co_await (row.body != nullptr ? row.body : not_built)(shell, *typed_arguments, row);
  } catch (...) {
    // The work was abandoned by an exception; the locks it held were marked broken as it
    // unwound, and their next takers repair what they guard. The error leaves its crash line.
    pass_unrecoverable(std::current_exception());
    result = std::unexpected(ErrorCode("internal"));
  }
  responder(answer_of(std::move(result)));
}

// Connects the page's calls to the table. It keeps only a reference to the shell, which the calls
// it starts use too, so the shell has to outlive the handler and every call still running.
class TableHandler final : public CommandHandler {
 public:
  explicit TableHandler(Shell& shell) : shell_(shell) {}

  bool invoke(std::string_view command, nlohmann::json arguments, Responder responder) override {
    const CommandRow* row = find_command(command);
    // The responder has not been called when this answers false, so answering an unknown command
    // is left to the caller.
    if (row == nullptr) return false;
    // `detached` drops the coroutine's outcome, so the page hears of a result only through the
    // responder. True therefore means that the call was started, not that it succeeded.
    boost::asio::co_spawn(shell_.runtime().workers(),
                          run_call(shell_, *row, std::move(arguments), std::move(responder)),
                          boost::asio::detached);
    return true;
  }

 private:
  Shell& shell_;
};

}  // namespace

std::span<const CommandRow> command_table() noexcept { return kTable; }

const CommandRow* find_command(std::string_view name) noexcept {
  // Keeps the length within the index's slots before it is used there; an empty name and one of 21
  // characters both end here.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // Only names of equal length are compared: "sync_now" meets "set_role" and then itself. Were a
  // name in the table twice, the earlier row would win.
  for (const CommandRow* row : by_length().rows[name.size()]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

// Reads the keys in the row's order, so that position n of the result belongs to entry n of its
// list, and stops at the first one that is missing or of the wrong type. Keys the row does not
// list are ignored.
std::expected<Arguments, std::string> read_arguments(const CommandRow& row, const nlohmann::json& arguments) {
  std::vector<ArgumentValue> values;
  values.reserve(row.arguments.size());
  for (const ArgumentSpec& argument : row.arguments) {
    const nlohmann::json* given = nullptr;
    // Arguments that are no object count as having no keys: a row without a list accepts them, and
    // one with a required key reports that key as missing.
    if (arguments.is_object()) {
      if (const auto found = arguments.find(argument.key); found != arguments.end()) given = &*found;
    }
    if (given == nullptr) {
      // Handles only the absent key; a null that was given goes through `typed` and ends as the
      // same empty optional.
      if (argument.type == T::optional_text) {
        values.emplace_back(std::optional<std::string>());
        continue;
      }
      // For example "command open_document missing required key hash".
      return std::unexpected(fmt::format("command {} missing required key {}", row.name, argument.key));
    }
    auto value = typed(argument.type, *given);
    if (!value) {
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: expected {}", argument.key, row.name,
                      type_name(argument.type)));
    }
    values.push_back(std::move(*value));
  }
  return Arguments(std::move(values));
}

std::vector<std::string_view> commands_not_built() {
  std::vector<std::string_view> names;
  for (const CommandRow& row : kTable) {
    // The same test `run_call` makes before it falls back to `not_built`, so the names listed are
    // exactly those that answer "not_built".
    if (row.body == nullptr) names.push_back(row.name);
  }
  return names;
}

std::unique_ptr<CommandHandler> make_command_handler(Shell& shell) { return std::make_unique<TableHandler>(shell); }

}  // namespace tallyhand
