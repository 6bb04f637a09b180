// Every call of the page, as the window and the page's test server both answer it: the
// permission table decides first; the shell's module commands that the page may call (the open
// dialog, opening a link, event subscriptions, window moves and the full-screen question) are
// answered here through a `PageHost`; the program's own commands go to the command handler.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app/events.hpp"
#include "desktop/app/permissions.hpp"
#include "desktop/shell/invoke.hpp"

namespace tallyhand {

// What the open dialog is asked for: one file with an optional filter, or one folder.
struct OpenDialogRequest {
  bool directory = false;
  std::string filter_name;
  std::vector<std::string> extensions;
};

// What the module commands ask of the system around the page: the window's GTK side, or the test
// server's recording stand-ins.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Shows the open dialog; `done` gets the chosen path, or nothing when the user cancelled. A
  // dialog that cannot be shown calls `done` with the error text instead.
  virtual void open_dialog(const OpenDialogRequest& request,
                           std::function<void(std::expected<std::optional<std::string>, std::string>)> done) = 0;
  // Hands a link (already allowed by the scope) to the system.
  virtual std::expected<void, std::string> open_link(std::string_view url) = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_fullscreen() = 0;
};

// The page's event subscriptions: which handler of the page gets which event. Safe to use from
// any thread.
class PageListeners {
 public:
  struct Listener {
    std::uint64_t id = 0;
    std::int64_t handler = 0;
  };
  std::uint64_t listen(std::string event, std::int64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  std::vector<Listener> listeners_of(std::string_view event) const;
  // Forgets every subscription (the page was loaded again).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::vector<std::pair<std::string, Listener>> entries_;
};

// One event for one handler of the page: what the transport hands to the page's callback.
struct PageDelivery {
  std::int64_t handler = 0;
  // {"event", "id", "payload"} as JSON text, the payload written as it came.
  std::string message;
};

// Delivers an event to every handler the page registered for its name at that moment.
class ListenerEventSink final : public EventSink {
 public:
  ListenerEventSink(PageListeners& listeners, std::function<void(PageDelivery)> transport)
      : listeners_(listeners), transport_(std::move(transport)) {}
  std::expected<void, std::string> deliver(std::string_view name, std::string_view payload) override;

 private:
  PageListeners& listeners_;
  std::function<void(PageDelivery)> transport_;
};

struct PageCallContext {
  const CommandPermissionTable& permissions;
  CommandHandler* commands = nullptr;  // null while the shell is not set up
  PageHost& host;
  PageListeners& listeners;
};

// Answers one call of the page from `window` (`local` when the page is of the program's own
// origin). Exactly one answer goes through `responder`, possibly later (the open dialog).
void answer_page_call(PageCallContext& context, bool local, std::string_view window, std::string_view command,
                      nlohmann::json arguments, Responder responder);

}  // namespace tallyhand
