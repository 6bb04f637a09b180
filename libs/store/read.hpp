// Readers of the replicated records: rows with their column groups, the live row ids of a table,
// the events about an entity, and the history of authored actions.
//
// They read only what the replay maintains (ws_row, ws_cell, ws_event) and the op log (ws_op,
// ws_op_row), never write, and open no transaction: each statement sees the last committed
// state, commits of other handles included. Stored data that does not decode is never an error:
// a cell or event value that is not JSON reads as null, and a skeleton that does not have the
// shape the history needs is left out of it. The only failure is a database error.
//
// The statements are taken from the connection's statement cache, because domain code calls
// these once per record, often for every row of a table.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The full header: rows and events hold JSON values, which every caller reads.
#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "store/error.hpp"
#include "store/op.hpp"

namespace tallyhand::store {

// A row's column groups, by group name in ascending byte order.
using Groups = std::map<std::string, nlohmann::json>;

// A row as read.
struct RowView {
  Groups groups;
  ContentHash content{};  // content_hash(groups)
  bool deleted = false;
  bool frozen = false;  // frozen at a content hash
};

// One event about an entity.
struct Event {
  std::string kind;
  nlohmann::json value;
};

// A (table, row id) pair, ordered by table name, then row id, both bytewise.
struct RowRef {
  std::string table;
  std::string row_id;

  friend auto operator<=>(const RowRef&, const RowRef&) = default;
  friend bool operator==(const RowRef&, const RowRef&) = default;
};

// One authored action of the history.
struct HistoryEntry {
  OpId op_id{};
  Id16 device{};
  std::string author;  // the author's name
  std::string action;
  std::uint64_t time_ms = 0;
  std::vector<RowRef> rows;  // one per change entry of the op, in change order
};

// The canonical op order of the whole store, as an SQL ORDER BY list over the ws_op table
// aliased "o": ops that the relay numbered first, by that number; then those not yet pushed;
// then device id, incarnation id (bytewise) and chain position n; then, for an authored and a
// derived op of one device that agree on all of these, stream and op id. Callers append the
// change index to order the changes within one op.
inline constexpr std::string_view kCanonicalOpOrder =
    "o.seq IS NULL, o.seq, o.device, o.incarnation, o.n, o.stream, o.op_id";

// The row, or nothing when ws_row has none of that table and id (also for a table name that is
// not in the registry). A deleted row is still returned, with deleted set.
std::expected<std::optional<RowView>, StoreError> read_row(WorkspaceDb& db, std::string_view table,
                                                           std::string_view row_id);

// The row's column groups; empty when it has none (or does not exist).
std::expected<Groups, StoreError> read_cells(WorkspaceDb& db, std::string_view table, std::string_view row_id);

// The 32-byte BLAKE3 fingerprint of the groups: for each group in ascending name order, the
// name's length (8 bytes, big-endian), the name, the length of the value's canonical JSON
// (8 bytes, big-endian) and that JSON. No groups hash the empty input. Deleted and frozen flags
// and the row id are not part of it. Cannot fail.
ContentHash content_hash(const Groups& groups);

// The ids of the table's rows that are not deleted, in ascending byte order.
std::expected<std::vector<std::string>, StoreError> list_row_ids(WorkspaceDb& db, std::string_view table);

// The events about the row, in canonical op order and, within one op, by change index.
std::expected<std::vector<Event>, StoreError> read_events(WorkspaceDb& db, std::string_view table,
                                                          std::string_view row_id);

// At most `limit` authored actions, newest first (equal times: the greater op id first); only
// those touching `row` when it is given. Derived ops never appear. An op that touched several
// rows lists all of them, whichever one was asked for. Sorting happens before the limit, so the
// newest entries survive whatever the storage order.
std::expected<std::vector<HistoryEntry>, StoreError> read_authored_ops(WorkspaceDb& db, const std::optional<RowRef>& row,
                                                                       std::size_t limit);

// A stored JSON text as a value: null when the text is not exactly one JSON value (surrounding
// whitespace allowed) or nests arrays and objects deeper than base/json_text.hpp allows.
nlohmann::json parse_stored_json(std::string_view text);

}  // namespace tallyhand::store
