// The one way a person's action is written: a single signed op of the authored stream; and, for
// the services that read the workspace before they write, the workspace with who writes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::periods {

// Who writes, and when: the device that signs, the acting user, the time in ms since 1970.
struct Authoring {
  const store::DeviceIdentity& identity;
  const store::OpAuthor& author;
  std::uint64_t time_ms = 0;
};

// Everything a write needs from the workspace: the database, the identity that signs this
// computer's ops, the author of the action (the acting user) and the request time in ms.
struct Writer {
  store::WorkspaceDb& db;
  const store::DeviceIdentity& identity;
  const store::OpAuthor& author;
  std::uint64_t time_ms = 0;
};

// Commits `changes` as one signed op of the authored stream under `action`, in one immediate
// transaction. A refusal of the store is `Write`, any other failure `Store`; nothing of the
// action remains after either.
std::expected<void, PeriodsError> commit_authored(store::WorkspaceDb& db, const Authoring& authoring,
                                                  std::string_view action, std::span<const store::RowChange> changes);

}  // namespace tallyhand::periods
