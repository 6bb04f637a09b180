// The device commands of the page: inviting a computer (invite_device, invite_waiting,
// invite_confirm), joining from a new one (join_start, join_finish), the computers of the
// workspace (list_devices, my_role, set_role, remove_device) and the sync health of the settings
// page (sync_health).
//
// Every command but my_role, sync_health and the joining pair holds the workspace lock for its
// whole work, relay requests included; the invitation's fields of devices::Linking follow it in
// their declared order. join_finish holds its own field for its whole work and takes the
// workspace lock only to install the joined workspace. Failures of the relay and the chain are
// answered through relay_error_code, which also records them.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/commands.hpp"

namespace tallyhand {

class Shell;

boost::asio::awaitable<CommandResult> invite_device(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> invite_waiting(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> invite_confirm(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> join_start(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> join_finish(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> list_devices(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> my_role(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> set_role(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> remove_device(Shell& shell, Arguments& arguments, const CommandRow& row);
boost::asio::awaitable<CommandResult> sync_health(Shell& shell, Arguments& arguments, const CommandRow& row);

}  // namespace tallyhand
