#include "desktop/app/page_internals.hpp"

#include <cstdint>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tallyhand {

namespace {

// The part common to both transports: `post(command, args)` is defined before it and settles
// with the answer or rejects with the failure value.
constexpr std::string_view kCommon = R"js(
  const callbacks = new Map();
  let nextCallback = 1;
  const internals = {
    invoke(command, args) {
      return post(String(command), args === undefined ? {} : args);
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, message) {
      const callback = callbacks.get(id);
      if (callback) callback(message);
    },
  };
  Object.defineProperty(window, "__TALLYHAND_INTERNALS__", { value: Object.freeze(internals) });
  // A press of the left button on an element marked as a drag region moves the window; a double
  // click on one zooms or unzooms it.
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-drag-region")) return;
    if (event.detail === 2) {
      post("plugin:window|internal_toggle_maximize", { label: "main" }).catch(() => undefined);
    } else if (event.detail === 1) {
      post("plugin:window|start_dragging", { label: "main" }).catch(() => undefined);
    }
  }, true);
)js";

constexpr std::string_view kWindowPost = R"js(
  const failure = (error) => {
    const text = String(error && error.message !== undefined ? error.message : error);
    try { return JSON.parse(text); } catch { return text; }
  };
  const post = (command, args) =>
    window.webkit.messageHandlers.tallyhand.postMessage(JSON.stringify({ command, args })).then(
      (text) => JSON.parse(text),
      (error) => { throw failure(error); });
)js";

constexpr std::string_view kTestPost = R"js(
  const post = async (command, args) => {
    const response = await fetch("/__invoke/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "content-type": "application/json", "x-tallyhand-token": token },
      body: JSON.stringify(args),
    });
    const value = await response.json();
    if (response.ok) return value;
    throw value;
  };
  const stream = new EventSource("/__events?token=" + encodeURIComponent(token));
  stream.onmessage = (event) => {
    const delivery = JSON.parse(event.data);
    window.__TALLYHAND_INTERNALS__.runCallback(delivery.handler, delivery.message);
  };
)js";

}  // namespace

std::string window_internals_script() {
  return fmt::format("(() => {{\n{}{}}})();\n", kWindowPost, kCommon);
}

std::string test_server_internals_script(std::string_view token) {
  return fmt::format("(() => {{\n  const token = {};\n{}{}}})();\n", nlohmann::json(std::string(token)).dump(),
                     kTestPost, kCommon);
}

std::string page_callback_script(std::int64_t handler, std::string_view message) {
  return fmt::format(
      "window.__TALLYHAND_INTERNALS__ && window.__TALLYHAND_INTERNALS__.runCallback({}, JSON.parse({}));", handler,
      nlohmann::json(std::string(message)).dump());
}

}  // namespace tallyhand
