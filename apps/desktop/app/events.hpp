// The three events the native side pushes to the page, and how an event is sent.
//
// Payloads are JSON objects whose members keep the documented order, so each payload is built as
// JSON text here and handed to the window as text (the page parses it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand {

// Where events go: the window delivers the text to every listener the page has registered for
// the name at that moment. Implementations may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is JSON text. An error text when the event could not be delivered.
  virtual std::expected<void, std::string> deliver(std::string_view name, std::string_view payload) = 0;
};

// The names an event may carry: 1 to 64 characters, letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) noexcept;

// Checks the name and delivers the payload. A refused name or a failed delivery is returned;
// emitters ignore it and nothing is retried.
std::expected<void, std::string> emit_event(EventSink& sink, std::string_view name, std::string_view payload);

// {"mailbox", "state", "retry_in"}: retry_in is the whole seconds before the next attempt for
// "offline" and null for every other state.
std::string mail_state_payload(std::string_view mailbox, std::string_view state,
                               std::optional<std::uint64_t> retry_in);

// The outcome of one sync pass as the sync thread reports it.
struct SyncOutcome {
  bool ok = false;
  std::string code;           // the pass's error code when not ok
  std::uint64_t received = 0;  // operations received
  std::uint64_t conflicts = 0;
};

// {"ok", "code", "received", "conflicts"}: code null when ok; both counts 0 when not ok.
std::string sync_state_payload(const SyncOutcome& outcome);

// Emits "mail:state" (the caller ignores a failure).
std::expected<void, std::string> emit_mail_state(EventSink& sink, std::string_view mailbox, std::string_view state,
                                                 std::optional<std::uint64_t> retry_in);

// Emits "tallyhand://drag-drop" with {"paths": [...]}: the files dropped on the window, in the
// order the system gave them (the caller ignores a failure).
std::expected<void, std::string> emit_file_drop(EventSink& sink, const std::vector<std::string>& paths);

}  // namespace tallyhand
