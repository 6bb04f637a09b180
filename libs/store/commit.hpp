// The local commit: every change this computer makes to the replicated tables is one call of
// `commit_changes`, which turns one action into one signed op.
//
// Inside one "BEGIN IMMEDIATE" transaction the commit
// 1. checks every change, in the caller's order, against the table registry and the rows as
//    they stand (store/registry.hpp); the first refusal ends the call with its WriteError;
// 2. takes the next step of this device's chain for the stream (local_chain: n from 1, and the
//    previous op's id as head, 32 zero bytes for the first);
// 3. builds the change entries, each recording the row's last_op as `seen`, and their payloads
//    with fresh salts and commitments (store/op.hpp);
// 4. encodes the skeleton, names the op by its BLAKE3 hash and signs the op id;
// 5. stores the op, its payloads and the rows it touches, replays each touched row once
//    (store/replay.hpp), queues the op for the relay (local_outbox) and advances the chain;
// and commits. Any refusal or failure rolls everything back: no op, payload, row change, outbox
// entry or chain step of the action remains.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/error.hpp"
#include "crypto/sign.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/op.hpp"
#include "store/read.hpp"
#include "store/transaction.hpp"

namespace tallyhand::store {

// One requested change of a row of a registry table.
struct RowChange {
  ChangeKind kind = ChangeKind::put;
  std::string table;
  std::string row_id;
  Groups groups;               // Put: group name -> JSON object of the group's columns
  ContentHash expected{};      // Freeze: the content hash of the row that the caller looked at
  std::string event_kind;      // Event: for example "replaced"
  nlohmann::json event_value;  // Event: any JSON value

  static RowChange put(std::string table, std::string row_id, Groups groups);
  static RowChange remove(std::string table, std::string row_id);  // a Delete
  static RowChange undelete(std::string table, std::string row_id);
  static RowChange freeze(std::string table, std::string row_id, const ContentHash& expected);
  static RowChange event(std::string table, std::string row_id, std::string kind, nlohmann::json value);
};

// Who made the action.
struct OpAuthor {
  enum class Kind { user, pipeline };
  Kind kind = Kind::user;
  std::string name;

  // The skeleton's word: "user" or "pipeline".
  std::string_view kind_word() const noexcept;
};

// What the open workspace supplies for signing its ops.
struct DeviceIdentity {
  crypto::SigningKey signing_key;
  Id16 workspace{};
  Id16 device{};
  Id16 incarnation{};
  std::array<std::uint8_t, 32> reserved{};  // every caller leaves it at 32 zero bytes
};

// A refusal of a commit; nothing was written.
class WriteError {
 public:
  // In this order; `number()` is the position.
  enum class Kind {
    no_such_table,  // 0 "no table is called {table}"
    no_such_group,  // 1 "table {table} has no column group {group}"
    not_an_object,  // 2 "a column group is a JSON object of its columns"
    row_frozen,     // 3 "the row is frozen: corrections are new rows"
    row_changed,    // 4 "the row changed since it was looked at: nothing was frozen"
    no_such_row,    // 5 "the row does not exist"
    wrong_kind,     // 6 "this kind of change does not apply to this table"
    no_change,      // 7 "an action changes at least one row"
    wrong_stream,   // 8 "column group {group} of {table} is not written from this stream"
    not_text,       // 9 "a text of the action is not valid UTF-8" (author, action, table, row id,
                    //   group, event kind, or a string or key inside a value)
  };

  static WriteError no_such_table(std::string table);
  static WriteError no_such_group(std::string table, std::string group);
  static WriteError wrong_stream(std::string table, std::string group);
  explicit WriteError(Kind kind) : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  int number() const noexcept { return static_cast<int>(kind_); }
  // no_such_table, no_such_group, wrong_stream: the table; no_such_group, wrong_stream: the group.
  const std::string& table() const noexcept { return table_; }
  const std::string& group() const noexcept { return group_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string table_;
  std::string group_;
};

// Why a commit failed: a refusal of the action, or the database or random source (StoreError;
// a failed random source is its Crypto kind, "the system could not provide random bytes").
using CommitError = std::variant<WriteError, StoreError>;

std::string message(const CommitError& error);

// Fills the buffer with random bytes; the commit draws every salt from one. Tests pass their
// own to fix the salts.
using RandomSource = std::function<std::expected<void, crypto::CryptoError>(std::span<std::uint8_t>)>;

// Commits `changes` (at least one) as one op of `stream` and returns its id. `time_ms` is the
// action's time, as the caller's clock gives it. The connection must not be inside a
// transaction. Salts come from the system's random source.
std::expected<OpId, CommitError> commit_changes(WorkspaceDb& db, const DeviceIdentity& identity, Stream stream,
                                                const OpAuthor& author, std::string_view action, std::uint64_t time_ms,
                                                std::span<const RowChange> changes);

// The same, with salts drawn from `random`.
std::expected<OpId, CommitError> commit_changes(WorkspaceDb& db, const DeviceIdentity& identity, Stream stream,
                                                const OpAuthor& author, std::string_view action, std::uint64_t time_ms,
                                                std::span<const RowChange> changes, const RandomSource& random);

// One action of `commit_actions`: its name and its changes (at least one).
struct Action {
  std::string_view action;
  std::span<const RowChange> changes;
};

// Commits several actions in one write transaction: each becomes its own signed op, in the
// given order, with the next steps of this device's chain, and each is checked against the rows
// as the actions before it left them. Either every op is stored or none is: the first refusal
// or failure rolls all of them back. This is for a service whose record only makes sense whole
// (a record put and then frozen, say), so that a failure between the two can never leave the
// first op behind. Peers still receive ordinary ops, one per action.
std::expected<std::vector<OpId>, CommitError> commit_actions(WorkspaceDb& db, const DeviceIdentity& identity,
                                                             Stream stream, const OpAuthor& author,
                                                             std::uint64_t time_ms, std::span<const Action> actions);

// The same, with salts drawn from `random`.
std::expected<std::vector<OpId>, CommitError> commit_actions(WorkspaceDb& db, const DeviceIdentity& identity,
                                                             Stream stream, const OpAuthor& author,
                                                             std::uint64_t time_ms, std::span<const Action> actions,
                                                             const RandomSource& random);

// The actions of `commit_actions` committed inside `transaction`, a write transaction the caller
// began and commits itself. This is for a service whose checks guard its commit (no second report
// of one file, no track in two contracts): made after "BEGIN IMMEDIATE" and before this call, they
// see every row another writer committed, and no writer can commit between them and the ops. A
// refusal or failure leaves the transaction open for the caller, whose transaction then rolls
// everything back; nothing is committed before the caller commits the transaction.
std::expected<std::vector<OpId>, CommitError> commit_actions_in(WriteTransaction& transaction,
                                                                const DeviceIdentity& identity, Stream stream,
                                                                const OpAuthor& author, std::uint64_t time_ms,
                                                                std::span<const Action> actions);

// The same, with salts drawn from `random`.
std::expected<std::vector<OpId>, CommitError> commit_actions_in(WriteTransaction& transaction,
                                                                const DeviceIdentity& identity, Stream stream,
                                                                const OpAuthor& author, std::uint64_t time_ms,
                                                                std::span<const Action> actions,
                                                                const RandomSource& random);

// A fault injected into commits, for tests of what a failed commit leaves behind. While a
// ScopedCommitFault lives, every commit on this thread asks it, once its op is written but
// before the transaction commits, whether the action (by name) fails; an error it returns
// rolls the commit back and is the commit's failure. Scopes nest; the innermost one answers.
using CommitFault = std::function<std::optional<StoreError>(std::string_view action)>;

class ScopedCommitFault {
 public:
  explicit ScopedCommitFault(CommitFault fault);
  ~ScopedCommitFault();
  ScopedCommitFault(const ScopedCommitFault&) = delete;
  ScopedCommitFault& operator=(const ScopedCommitFault&) = delete;

 private:
  CommitFault fault_;
  const CommitFault* previous_;
};

}  // namespace tallyhand::store
