/*
 * Reads a RelayFailure for its callers: one function turns either alternative into text, the other
 * exposes the SyncError alone when present.
 */
#include "relay/failure.hpp"

namespace tallyhand::relay {

std::string failure_message(const RelayFailure& failure) {
  if (const auto* sync = std::get_if<sync::SyncError>(&failure)) return sync->message();
  return std::get<workspace::WorkspaceError>(failure).describe();
}

const sync::SyncError* sync_error_of(const RelayFailure& failure) noexcept {
  // The pointer is null for a workspace error and otherwise points into `failure`, so it lives
  // only as long as that does.
  return std::get_if<sync::SyncError>(&failure);
}

}  // namespace tallyhand::relay
