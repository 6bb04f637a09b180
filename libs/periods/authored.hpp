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
#include "store/transaction.hpp"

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

// The write transaction in which a service makes the checks that guard its commit ("BEGIN
// IMMEDIATE": the checks see every row another writer committed before, and no writer commits
// until this one is done). A failure to begin is `Store`.
std::expected<store::WriteTransaction, PeriodsError> begin_guarded_write(store::WorkspaceDb& db);

// Commits `actions` (one signed op of the authored stream each) inside `transaction`, then the
// transaction itself. A refusal of the store is `Write`, any other failure `Store`; nothing of
// the transaction remains after either.
std::expected<void, PeriodsError> commit_authored_in(store::WriteTransaction transaction, const Authoring& authoring,
                                                     std::span<const store::Action> actions);

// The same for one action.
std::expected<void, PeriodsError> commit_authored_in(store::WriteTransaction transaction, const Authoring& authoring,
                                                     std::string_view action, std::span<const store::RowChange> changes);

}  // namespace tallyhand::periods
