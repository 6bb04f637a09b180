#include "desktop/app/page_calls.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/json_text.hpp"

namespace tallyhand {

std::uint64_t PageListeners::listen(std::string event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_++;
  entries_.emplace_back(std::move(event), Listener{id, handler});
  return id;
}

void PageListeners::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == event && entry.second.id == id; });
}

std::vector<PageListeners::Listener> PageListeners::listeners_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const auto& [name, listener] : entries_) {
    if (name == event) out.push_back(listener);
  }
  return out;
}

void PageListeners::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::expected<void, std::string> ListenerEventSink::deliver(std::string_view name, std::string_view payload) {
  auto parsed = base::parse_json_text(payload);
  if (parsed.is_discarded()) return std::unexpected("the payload is not JSON");
  for (const auto& listener : listeners_.listeners_of(name)) {
    // The payload goes in as parsed JSON, so nothing in it can become code on the page.
    nlohmann::ordered_json message;
    message["event"] = std::string(name);
    message["id"] = listener.id;
    message["payload"] = nlohmann::ordered_json::parse(payload);
    transport_(PageDelivery{listener.handler, message.dump()});
  }
  return {};
}

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Answer bad_argument(std::string_view command, std::string_view key) {
  return Answer::reject(fmt::format("invalid args `{}` for command `{}`", key, command));
}

void listen_command(PageCallContext& context, const nlohmann::json& arguments, const Responder& responder) {
  const auto* event = member(arguments, "event");
  const auto* handler = member(arguments, "handler");
  if (event == nullptr || !event->is_string() || !valid_event_name(event->get<std::string>())) {
    return responder(bad_argument("plugin:event|listen", "event"));
  }
  if (handler == nullptr || !handler->is_number_integer()) return responder(bad_argument("plugin:event|listen", "handler"));
  responder(Answer::resolve(context.listeners.listen(event->get<std::string>(), handler->get<std::int64_t>())));
}

void unlisten_command(PageCallContext& context, const nlohmann::json& arguments, const Responder& responder) {
  const auto* event = member(arguments, "event");
  const auto* id = member(arguments, "eventId");
  if (event == nullptr || !event->is_string()) return responder(bad_argument("plugin:event|unlisten", "event"));
  if (id == nullptr || !id->is_number_unsigned()) return responder(bad_argument("plugin:event|unlisten", "eventId"));
  context.listeners.unlisten(event->get<std::string>(), id->get<std::uint64_t>());
  responder(Answer::resolve(nullptr));
}

std::optional<OpenDialogRequest> dialog_request(const nlohmann::json& arguments) {
  OpenDialogRequest request;
  const auto* options = member(arguments, "options");
  if (options == nullptr) return request;
  if (!options->is_object()) return std::nullopt;
  if (const auto* directory = member(*options, "directory")) {
    if (!directory->is_boolean()) return std::nullopt;
    request.directory = directory->get<bool>();
  }
  if (const auto* filters = member(*options, "filters"); filters != nullptr && filters->is_array() && !filters->empty()) {
    const auto& first = filters->front();
    const auto* name = member(first, "name");
    const auto* extensions = member(first, "extensions");
    if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) return std::nullopt;
    request.filter_name = name->get<std::string>();
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return std::nullopt;
      request.extensions.push_back(extension.get<std::string>());
    }
  }
  return request;
}

void open_dialog_command(PageCallContext& context, const nlohmann::json& arguments, Responder responder) {
  const auto request = dialog_request(arguments);
  if (!request) return responder(bad_argument("plugin:dialog|open", "options"));
  context.host.open_dialog(*request, [responder = std::move(responder)](auto chosen) {
    if (!chosen) return responder(Answer::reject(chosen.error()));
    responder(Answer::resolve(chosen->has_value() ? nlohmann::json(**chosen) : nlohmann::json(nullptr)));
  });
}

void open_url_command(PageCallContext& context, const UrlScope* scope, const nlohmann::json& arguments,
                      const Responder& responder) {
  const auto* url = member(arguments, "url");
  if (url == nullptr || !url->is_string()) return responder(bad_argument("plugin:opener|open_url", "url"));
  const auto link = url->get<std::string>();
  if (scope == nullptr || !scope->permits(link)) {
    return responder(Answer::reject(fmt::format("Not allowed to open url {}", link)));
  }
  if (auto opened = context.host.open_link(link); !opened) return responder(Answer::reject(opened.error()));
  responder(Answer::resolve(nullptr));
}

void module_command(PageCallContext& context, const UrlScope* scope, std::string_view command,
                    const nlohmann::json& arguments, Responder responder) {
  if (command == kEventListen) return listen_command(context, arguments, responder);
  if (command == kEventUnlisten) return unlisten_command(context, arguments, responder);
  if (command == kDialogOpen) return open_dialog_command(context, arguments, std::move(responder));
  if (command == kOpenerOpenUrl) return open_url_command(context, scope, arguments, responder);
  if (command == kWindowStartDragging) {
    context.host.start_dragging();
    return responder(Answer::resolve(nullptr));
  }
  if (command == kWindowToggleMaximize) {
    context.host.toggle_maximize();
    return responder(Answer::resolve(nullptr));
  }
  if (command == kWindowIsFullscreen) return responder(Answer::resolve(context.host.is_fullscreen()));
  responder(Answer::reject(fmt::format("unknown command `{}`", command)));
}

}  // namespace

void answer_page_call(PageCallContext& context, bool local, std::string_view window, std::string_view command,
                      nlohmann::json arguments, Responder responder) {
  const auto decision = decide_call(context.permissions, local, window, command);
  if (!decision.allowed) return responder(Answer::reject(refusal_text(command)));
  if (is_module_command(command)) return module_command(context, decision.scope, command, arguments, std::move(responder));
  if (context.commands == nullptr) return responder(Answer::reject(fmt::format("unknown command `{}`", command)));
  call_command(*context.commands, command, std::move(arguments), std::move(responder));
}

}  // namespace tallyhand
