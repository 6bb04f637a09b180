// The script injected into the page before any of its own scripts run: the internals object
// (`window.__TALLYHAND_INTERNALS__`) through which the page calls commands and receives its
// event callbacks, and the shell's handling of window drag regions.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

namespace tallyhand {

// For the window: calls go to the web view's message handler "tallyhand" as JSON text.
std::string window_internals_script();

// For the page's test server: calls are POST /__invoke/<command> with the token, events come
// from GET /__events as server-sent events.
std::string test_server_internals_script(std::string_view token);

// What the native side evaluates to hand one event to the page's callback `handler`;
// `message` is JSON text.
std::string page_callback_script(std::int64_t handler, std::string_view message);

}  // namespace tallyhand
