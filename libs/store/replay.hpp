// Row replay: rebuilds the derived state of one row (its ws_row, ws_cell, ws_event and
// ws_conflict rows) from every op change in the log that names it.
//
// The op changes of the row are taken in canonical op order (store/read.hpp: relay-numbered ops
// first by number, then unpushed ones; then device, incarnation, chain position; ties by stream
// and op id; then the change index) and applied one after another:
// - an event change records one ws_event row (the first of its payloads in group order),
//   whatever the state of the row;
// - once the row is frozen, every other change is refused and recorded as an "after_freeze"
//   conflict (empty group; winner the freezing op, loser the refused op);
// - a put writes its groups and makes the row live. When it replaces a group value that it had
//   not seen (its `seen` op comes before the value's writer in canonical order, or it has no
//   `seen`), written by another device, with a different value, it records a "concurrent_edit"
//   conflict (winner the put, loser the replaced value's op, with that value's canonical JSON).
//   The later put always wins. A later put of the group that records no conflict and has seen
//   the group's latest conflict clears the group's conflicts;
// - a delete or an undelete sets the deleted flag of a row that exists;
// - a freeze freezes an existing row when its "frozen" payload is exactly the lower-case hex
//   content hash of the groups replayed so far, and otherwise records a "stale_freeze" conflict
//   (empty group; winner the row's last op, loser the freeze);
// - an op change whose skeleton cannot be read, and a change of an unknown kind, do nothing.
// Values are compared, and written to ws_cell, as canonical JSON: 1 and 1.0 are different
// values, objects that differ only in member order are equal. A payload that is not one JSON
// value, or that nests arrays and objects 128 or more levels deep, is the value null.
//
// The replay reads nothing but the row's part of the log (no clock, settings or table
// registry), so replaying again changes nothing, and every computer that holds the same ops with
// the same relay numbers derives the same rows. It is the only writer of the four derived
// tables.
//
// Cost: every call reads all op changes of the row and decodes the skeleton of each op not yet in
// the memo; the work grows with the number of ops on the row, not with the size of the log, and
// the replays of the rows of one op decode its skeleton once.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// What the replays of one transaction share: the change entries of every op they met, each op's
// skeleton decoded once. An action of many rows is one op that names every row; without the
// memo each row's replay would decode the whole skeleton again. An op's skeleton never changes
// (the op id is its hash), so a memo may serve any number of replays of one database.
class ReplayMemo {
 public:
  ReplayMemo();
  ~ReplayMemo();
  ReplayMemo(const ReplayMemo&) = delete;
  ReplayMemo& operator=(const ReplayMemo&) = delete;

  struct Entries;
  Entries& entries() { return *entries_; }

 private:
  std::unique_ptr<Entries> entries_;
};

// Rebuilds the row `row_id` of `table` from the log. Must run inside a write transaction that
// the caller opened (the caller's commit or rollback decides what stays); it opens none itself.
// Fails only when a statement fails, leaving the row half rebuilt: the caller rolls back.
std::expected<void, StoreError> replay_row(WorkspaceDb& db, std::string_view table, std::string_view row_id);
// The same, with the skeletons met kept in `memo` for the next replays.
std::expected<void, StoreError> replay_row(WorkspaceDb& db, std::string_view table, std::string_view row_id,
                                           ReplayMemo& memo);

// The conflict kinds that the replay records.
inline constexpr std::string_view kConcurrentEdit = "concurrent_edit";
inline constexpr std::string_view kAfterFreeze = "after_freeze";
inline constexpr std::string_view kStaleFreeze = "stale_freeze";

}  // namespace tallyhand::store
