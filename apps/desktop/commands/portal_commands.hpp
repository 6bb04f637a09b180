// The artist portal's commands: portal_publish seals an account's portal document under a key
// that only the artist's link carries and uploads it; portal_unpublish withdraws it;
// portal_questions collects the questions artists sealed back and records them as requests.
//
// Each first asks the action gate (a read-only computer never reaches the relay), then holds the
// workspace lock for its whole work, relay requests included. A failure after the relay client
// was made is answered "sync_failed" and recorded, whatever the relay said, except the fetch and
// the acknowledgement of questions, which answer their relay code. The link's key travels in
// the link's fragment and the portal row only: it is never logged or put into an error.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

// The artist's link: origin + "/p/" + portal id + "#" + the link key's 64 hex digits.
std::string portal_link(std::string_view origin, std::string_view portal_id, std::string_view link_key_hex);

// The work of portal_publish: {"id", "link"} or a code.
CommandResult publish_to_portal(Shell& shell, const std::string& account, const std::string& today,
                                const std::string& user, std::uint64_t time_ms, bool english);

boost::asio::awaitable<CommandResult> portal_publish(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> portal_unpublish(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> portal_questions(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
