// The device commands of the page: inviting a computer (invite_device, invite_waiting,
// invite_confirm), joining from a new one (join_start, join_finish), the computers of the
// workspace (list_devices, my_role, set_role, remove_device) and the sync health of the settings
// page (sync_health).
//
// No command holds the workspace lock while it talks to the relay, so that a relay that is slow
// or does not answer holds no other page: list_devices, invite_device, invite_confirm, set_role
// and remove_device do their relay work on a handle of their own on the workspace folder (as a
// sync round does), taking the lock only to see that a workspace is open and for the local
// writes after the relay's answer (the new computer's name, the note "role"); invite_waiting
// makes its client under the lock and asks the relay after releasing it. The page's reads
// (list_devices, invite_waiting) give the relay the page's silence limit; the changes keep the
// requests' usual limit. The invitation's fields of devices::Linking are taken in their declared
// order. join_finish holds its own field for its whole work and takes the workspace lock only to
// install the joined workspace. Failures of the relay and the chain are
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
