#include "desktop/app/events.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand {

bool valid_event_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> emit_event(EventSink& sink, std::string_view name, std::string_view payload) {
  if (!valid_event_name(name)) return std::unexpected("the event name is not valid: " + std::string(name));
  return sink.deliver(name, payload);
}

std::string mail_state_payload(std::string_view mailbox, std::string_view state,
                               std::optional<std::uint64_t> retry_in) {
  nlohmann::ordered_json payload;
  payload["mailbox"] = mailbox;
  payload["state"] = state;
  payload["retry_in"] = state == "offline" && retry_in ? nlohmann::ordered_json(*retry_in) : nullptr;
  return payload.dump();
}

std::string sync_state_payload(const SyncOutcome& outcome) {
  nlohmann::ordered_json payload;
  payload["ok"] = outcome.ok;
  payload["code"] = outcome.ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.code);
  payload["received"] = outcome.ok ? outcome.received : 0;
  payload["conflicts"] = outcome.ok ? outcome.conflicts : 0;
  return payload.dump();
}

std::expected<void, std::string> emit_mail_state(EventSink& sink, std::string_view mailbox, std::string_view state,
                                                 std::optional<std::uint64_t> retry_in) {
  return emit_event(sink, "mail:state", mail_state_payload(mailbox, state, retry_in));
}

std::expected<void, std::string> emit_file_drop(EventSink& sink, const std::vector<std::string>& paths) {
  nlohmann::ordered_json payload;
  payload["paths"] = paths;
  return emit_event(sink, "tallyhand://drag-drop", payload.dump());
}

}  // namespace tallyhand
