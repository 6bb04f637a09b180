// What a relay operation on an open workspace fails with: a SyncError of the relay, the chain or
// the logs, or a WorkspaceError of the folder (vault, keychain, database) around them. The page's
// code is made from it by the desktop (relay_error_code).
#pragma once

#include <string>
#include <variant>

#include "sync/error.hpp"
#include "workspace/error.hpp"

namespace tallyhand::relay {

using RelayFailure = std::variant<sync::SyncError, workspace::WorkspaceError>;

// The carried error's message (the workspace error's full description).
std::string failure_message(const RelayFailure& failure);

// The SyncError when the failure is one.
const sync::SyncError* sync_error_of(const RelayFailure& failure) noexcept;

}  // namespace tallyhand::relay
