// The workspace a subcommand works on: the folder named on its command line, opened with this
// user's keychain entry for the program.
#pragma once

#include <optional>
#include <string>

#include "workspace/open.hpp"

namespace tallyhand::dev {

// The open workspace; nothing, after the reason is printed on stderr, when it does not open.
std::optional<workspace::OpenWorkspace> open_workspace_in(const std::string& folder);

}  // namespace tallyhand::dev
