/*
 * Replays the log of one row in memory and writes the outcome to the derived tables. RowReplay
 * first deletes what is stored for the row, loads its op changes in canonical order, attaches the
 * decoded change entries from the memo, and applies the changes one by one. Events and conflicts
 * go to the database while the changes are applied, whereas the row and its cells are kept in
 * members and written at the end. Positions in the row's own list of changes, not in the whole
 * log, decide whether a put had seen the value it replaces.
 */
#include "store/replay.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/canonical_cbor.hpp"
#include "base/canonical_json.hpp"
#include "store/op.hpp"
#include "store/read.hpp"

namespace tallyhand::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kDeleteCells = "DELETE FROM ws_cell WHERE tbl = ?1 AND row_id = ?2";
constexpr std::string_view kDeleteRow = "DELETE FROM ws_row WHERE tbl = ?1 AND row_id = ?2";
constexpr std::string_view kDeleteEvents = "DELETE FROM ws_event WHERE tbl = ?1 AND row_id = ?2";
constexpr std::string_view kDeleteConflicts = "DELETE FROM ws_conflict WHERE tbl = ?1 AND row_id = ?2";
// The order by group matters to record_event: its inserts ignore duplicates, so the payload that
// comes first is the one that stays.
constexpr std::string_view kPayloads =
    "SELECT grp, value FROM ws_op_payload WHERE op_id = ?1 AND change = ?2 ORDER BY grp";
constexpr std::string_view kInsertEvent =
    "INSERT OR IGNORE INTO ws_event (tbl, row_id, op_id, change, kind, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertConflict =
    "INSERT OR IGNORE INTO ws_conflict (tbl, row_id, grp, kind, winner_op, loser_op, loser_value)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Only edit conflicts are cleared: the whole-row conflicts also carry a group (the empty one),
// and a put of a group of that name must not remove them.
constexpr std::string_view kClearConflicts =
    "DELETE FROM ws_conflict WHERE tbl = ?1 AND row_id = ?2 AND grp = ?3 AND kind = 'concurrent_edit'";
// A plain INSERT is enough here and for the cells, because run() deletes the row's old records
// before anything is written.
constexpr std::string_view kInsertRow =
    "INSERT INTO ws_row (tbl, row_id, deleted, frozen, created_op, last_op) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kSkeleton = "SELECT skeleton FROM ws_op WHERE op_id = ?1";
constexpr std::string_view kInsertCell =
    "INSERT INTO ws_cell (tbl, row_id, grp, value, op_id) VALUES (?1, ?2, ?3, ?4, ?5)";

// Builds the text once and keeps it for the life of the program. The change index comes last in
// the order, so several changes that one op makes to this row are applied in the sequence the op
// lists them.
const std::string& op_changes_query() {
  static const std::string sql =
      "SELECT r.op_id, r.change, o.device FROM ws_op_row r JOIN ws_op o ON o.op_id = r.op_id"
      " WHERE r.tbl = ?1 AND r.row_id = ?2 ORDER BY " +
      std::string(kCanonicalOpOrder) + ", r.change";
  return sql;
}

// A payload text that is no JSON, or nests deeper than the JSON limit, is replayed as null.
nlohmann::json payload_value(std::string_view text) { return parse_stored_json(text); }

// Makes an owned copy, since op ids and devices are kept in lists and maps long after the
// statement has stepped on.
Bytes to_bytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// What the replay takes from the change entry.
struct EntryView {
  std::string kind;  // empty when the entry has none
  // The op id that the change names as already seen; nothing when the entry holds no byte string
  // there.
  std::optional<Bytes> seen;
};

// The entries of a skeleton, each read once: nothing for an entry that is not an array.
std::vector<std::optional<EntryView>> read_entries(std::span<const std::uint8_t> skeleton) {
  std::vector<std::optional<EntryView>> entries;
  const auto view = SkeletonView::decode(skeleton);
  const auto changes = view ? view->changes() : std::nullopt;
  // An empty result makes read_entry find nothing for any change of this op, so an undecodable
  // skeleton is skipped and is not an error.
  if (!changes) return entries;
  entries.reserve(changes->size());
  for (std::size_t i = 0; i < changes->size(); ++i) {
    const base::CborValue& entry = *changes->at(i);
    if (!entry.is_array()) {
      // The placeholder keeps vector index and change index equal. With three changes of which the
      // second is no array, the result still has three elements and change 2 is found at index 2.
      entries.emplace_back();
      continue;
    }
    const CborElements e(entry.as_array());
    EntryView view_of_entry;
    if (const std::string* kind = e.text_at(ChangeAt::kind)) view_of_entry.kind = *kind;
    if (const std::vector<std::uint8_t>* seen = e.bytes_at(ChangeAt::seen)) view_of_entry.seen = *seen;
    entries.emplace_back(std::move(view_of_entry));
  }
  return entries;
}

// One op change of the row, as read from the log.
struct OpChange {
  Bytes op_id;
  std::int64_t change = 0;
  // Null until fill_entries has run, and read_entry dereferences it without a test. It points into
  // a std::map node, which later insertions into the memo do not move.
  const std::vector<std::optional<EntryView>>* entries = nullptr;  // the op's, from the memo
  Bytes device;
};

// The entry of the op change, or nothing when the skeleton cannot be used.
const EntryView* read_entry(const OpChange& op_change) {
  const auto& entries = *op_change.entries;
  // The change index comes from the database and may not fit the skeleton: with two entries, 0 and
  // 1 can resolve, while 2 or a negative number gives null.
  if (op_change.change < 0 || static_cast<std::uint64_t>(op_change.change) >= entries.size()) return nullptr;
  const auto& entry = entries[static_cast<std::size_t>(op_change.change)];
  return entry ? &*entry : nullptr;
}

}  // namespace

// Completes the type that the header only declares, which keeps EntryView private to this source.
// The base must remain a container whose elements keep their address on insertion, because
// OpChange holds pointers to the mapped vectors.
struct ReplayMemo::Entries : std::map<Bytes, std::vector<std::optional<EntryView>>> {};

namespace {

struct PayloadText {
  std::string group;
  std::string value;
};

// The current value of one group.
struct Cell {
  // Also the key into positions_, which tells how early the value was written.
  Bytes op;  // the op that wrote it
  nlohmann::json value;
  // Used both to compare two values and as the text stored in ws_cell, so the comparison and the
  // stored form cannot disagree.
  std::string text;  // its canonical JSON
  Bytes device;      // the device of that op
};

// Serves one run() only: the members start empty and are not reset. It holds references and string
// views, so the database, the memo and both names must outlive it.
class RowReplay {
 public:
  RowReplay(WorkspaceDb& db, std::string_view table, std::string_view row_id, ReplayMemo& memo)
      : db_(db), table_(table), row_id_(row_id), memo_(memo) {}

  std::expected<void, StoreError> run() {
    // Clearing comes first, because applying the changes already inserts events and conflicts that
    // a later delete would wipe out.
    for (std::string_view sql : {kDeleteCells, kDeleteRow, kDeleteEvents, kDeleteConflicts}) {
      if (auto done = run_for_row(sql); !done) return done;
    }
    auto op_changes = read_op_changes();
    if (!op_changes) return std::unexpected(op_changes.error());
    if (auto filled = fill_entries(*op_changes); !filled) return filled;
    for (std::size_t position = 0; position < op_changes->size(); ++position) {
      if (auto done = apply((*op_changes)[position], position); !done) return done;
    }
    // A row with nothing but events, or with a delete and no put, never comes to exist and gets no
    // ws_row record; its events stay recorded.
    return exists_ ? write_row() : std::expected<void, StoreError>{};
  }

 private:
  std::expected<void, StoreError> run_for_row(std::string_view sql) {
    auto statement = db_.cached(sql);
    if (!statement) return std::unexpected(statement.error());
    (*statement)->bind_text(1, table_).bind_text(2, row_id_);
    return (*statement)->run();
  }

  std::expected<std::vector<OpChange>, StoreError> read_op_changes() {
    auto query = db_.cached(op_changes_query());
    if (!query) return std::unexpected(query.error());
    (*query)->bind_text(1, table_).bind_text(2, row_id_);
    std::vector<OpChange> out;
    while (true) {
      auto next = (*query)->step();
      if (!next) return std::unexpected(next.error());
      if (!*next) return out;
      out.push_back({to_bytes((*query)->column_blob(0)), (*query)->column_int(1), nullptr,
                     to_bytes((*query)->column_blob(2))});
    }
  }

  // The change entries of the op, its skeleton read and decoded once per memo however many of
  // its rows are replayed.
  std::expected<const std::vector<std::optional<EntryView>>*, StoreError> entries_of(const Bytes& op_id) {
    // A hit avoids both the query and the decoding, which pays off when one op names many rows.
    auto known = memo_.entries().find(op_id);
    if (known != memo_.entries().end()) return &known->second;
    auto query = db_.cached(kSkeleton);
    if (!query) return std::unexpected(query.error());
    (*query)->bind_blob(1, op_id);
    auto next = (*query)->step();
    if (!next) return std::unexpected(next.error());
    // Stays empty when the log has no such op, and that empty result is remembered too.
    std::vector<std::optional<EntryView>> entries;
    if (*next) entries = read_entries((*query)->column_blob(0));
    (*query)->reset();
    return &memo_.entries().emplace(op_id, std::move(entries)).first->second;
  }

  std::expected<void, StoreError> fill_entries(std::vector<OpChange>& op_changes) {
    for (OpChange& op_change : op_changes) {
      auto entries = entries_of(op_change.op_id);
      if (!entries) return std::unexpected(entries.error());
      op_change.entries = *entries;
    }
    return {};
  }

  std::expected<std::vector<PayloadText>, StoreError> read_payloads(const OpChange& op_change) {
    auto query = db_.cached(kPayloads);
    if (!query) return std::unexpected(query.error());
    (*query)->bind_blob(1, op_change.op_id).bind_int(2, op_change.change);
    std::vector<PayloadText> out;
    while (true) {
      auto next = (*query)->step();
      if (!next) return std::unexpected(next.error());
      if (!*next) return out;
      out.push_back({std::string((*query)->column_text(0)), std::string((*query)->column_text(1))});
    }
  }

  std::expected<void, StoreError> apply(const OpChange& op_change, std::size_t position) {
    // Registered before the entry is examined, so that a later change can name this op as seen
    // even when its skeleton is unusable. When one op changes the row several times, the first
    // position is kept.
    positions_.try_emplace(op_change.op_id, position);
    const EntryView* entry = read_entry(op_change);
    if (entry == nullptr) return {};
    auto payloads = read_payloads(op_change);
    if (!payloads) return std::unexpected(payloads.error());

    // Tested before the freeze, so events are still recorded for a frozen row.
    if (entry->kind == change_kind_word(ChangeKind::event)) return record_event(op_change, *payloads);
    if (frozen_by_) return record_conflict("", kAfterFreeze, *frozen_by_, op_change.op_id, std::nullopt);

    std::optional<std::size_t> seen_position;
    if (entry->seen) {
      // Only ops already met among this row's changes are found. For any other op seen_position
      // stays empty, and apply_put treats the put as having seen nothing.
      if (auto found = positions_.find(*entry->seen); found != positions_.end()) seen_position = found->second;
    }
    const auto kind = change_kind_from_word(entry->kind);
    if (!kind) return {};
    switch (*kind) {
      case ChangeKind::put:
        if (auto done = apply_put(op_change, position, seen_position, *payloads); !done) return done;
        // A put on a deleted row brings it back to life, even if the put carries no payloads.
        deleted_ = false;
        touch(op_change.op_id);
        return {};
      case ChangeKind::delete_:
      case ChangeKind::undelete:
        // Without an earlier put there is nothing to flag, and the change leaves no trace in the
        // row's state.
        if (exists_) {
          deleted_ = *kind == ChangeKind::delete_;
          touch(op_change.op_id);
        }
        return {};
      case ChangeKind::freeze:
        // A deleted row still exists in this sense and can be frozen; its deleted flag is kept.
        return exists_ ? apply_freeze(op_change, *payloads) : std::expected<void, StoreError>{};
      case ChangeKind::event: return {};  // handled above
    }
    return {};
  }

  std::expected<void, StoreError> apply_put(const OpChange& op_change, std::size_t position,
                                            std::optional<std::size_t> seen_position,
                                            const std::vector<PayloadText>& payloads) {
    for (const PayloadText& payload : payloads) {
      Cell cell{op_change.op_id, payload_value(payload.value), {}, op_change.device};
      cell.text = base::canonical_json(cell.value);
      if (auto current = cells_.find(payload.group); current != cells_.end()) {
        const Cell& old = current->second;
        // The lookup cannot fail, since apply registers each op before any of its values reach
        // cells_.
        const std::size_t written_at = positions_.at(old.op);
        // If the old value was written at position 4, a put that saw position 2 missed it, while
        // one that saw position 4 or later knew it.
        const bool unseen = !seen_position || *seen_position < written_at;
        if (unseen && old.device != op_change.device && old.text != cell.text) {
          // Has to run before the cell is replaced below, because old refers to the value still in
          // the map.
          if (auto done = record_conflict(payload.group, kConcurrentEdit, op_change.op_id, old.op, old.text); !done) {
            return done;
          }
          // Overwrites an earlier position, so a put must have seen the latest conflict of the
          // group to clear it.
          open_conflicts_[payload.group] = position;
        } else if (auto open = open_conflicts_.find(payload.group);
                   seen_position && open != open_conflicts_.end() && open->second <= *seen_position) {
          // With the conflict at position 5, a put that saw 5 or 6 removes the group's edit
          // conflicts, and one that saw only 4 leaves them.
          if (auto done = clear_conflicts(payload.group); !done) return done;
          open_conflicts_.erase(open);
        }
      }
      // Runs with or without a conflict: the order of the log alone decides the winner.
      cells_.insert_or_assign(payload.group, std::move(cell));
    }
    return {};
  }

  std::expected<void, StoreError> apply_freeze(const OpChange& op_change, const std::vector<PayloadText>& payloads) {
    // Stays empty when no payload has the frozen group; it then matches no hash and the freeze
    // counts as stale. It views the text in payloads, which the caller keeps alive.
    std::string_view expected;
    for (const PayloadText& payload : payloads) {
      if (payload.group == kFrozenGroup) {
        expected = payload.value;
        break;
      }
    }
    // Hashes the values as replayed up to this change, so a put that sorts before the freeze but
    // was unknown to its author changes the hash and makes the freeze stale.
    Groups groups;
    for (const auto& [name, cell] : cells_) groups.emplace(name, cell.value);
    const ContentHash hash = content_hash(groups);
    if (expected != frozen_payload_value(hash)) {
      // last_op_ is set here, because apply calls this only for an existing row and touch sets
      // both together.
      return record_conflict("", kStaleFreeze, *last_op_, op_change.op_id, std::nullopt);
    }
    frozen_ = hash;
    // From here on apply refuses every change that is not an event.
    frozen_by_ = op_change.op_id;
    touch(op_change.op_id);
    return {};
  }

  // Called only for changes that took effect. Refused and ignored ones do not become the row's
  // last op.
  void touch(const Bytes& op) {
    if (!created_op_) created_op_ = op;
    last_op_ = op;
    exists_ = true;
  }

  // Stores the payload text as it is, not as canonical JSON, and does not touch the row. An event
  // without payloads records nothing.
  std::expected<void, StoreError> record_event(const OpChange& op_change, const std::vector<PayloadText>& payloads) {
    for (const PayloadText& payload : payloads) {
      auto insert = db_.cached(kInsertEvent);
      if (!insert) return std::unexpected(insert.error());
      (*insert)
          ->bind_text(1, table_)
          .bind_text(2, row_id_)
          .bind_blob(3, op_change.op_id)
          .bind_int(4, op_change.change)
          .bind_text(5, payload.group)
          .bind_text(6, payload.value);
      if (auto done = (*insert)->run(); !done) return done;
    }
    return {};
  }

  // Conflicts about the whole row pass an empty group and no loser value, which is stored as NULL,
  // distinct from the JSON text "null".
  std::expected<void, StoreError> record_conflict(std::string_view group, std::string_view kind, const Bytes& winner,
                                                  const Bytes& loser, std::optional<std::string_view> loser_value) {
    auto insert = db_.cached(kInsertConflict);
    if (!insert) return std::unexpected(insert.error());
    (*insert)
        ->bind_text(1, table_)
        .bind_text(2, row_id_)
        .bind_text(3, group)
        .bind_text(4, kind)
        .bind_blob(5, winner)
        .bind_blob(6, loser);
    if (loser_value) {
      (*insert)->bind_text(7, *loser_value);
    } else {
      (*insert)->bind_null(7);
    }
    return (*insert)->run();
  }

  std::expected<void, StoreError> clear_conflicts(std::string_view group) {
    auto clear = db_.cached(kClearConflicts);
    if (!clear) return std::unexpected(clear.error());
    (*clear)->bind_text(1, table_).bind_text(2, row_id_).bind_text(3, group);
    return (*clear)->run();
  }

  // Requires exists_, which guarantees that created_op_ and last_op_ hold a value.
  std::expected<void, StoreError> write_row() {
    {
      auto insert = db_.cached(kInsertRow);
      if (!insert) return std::unexpected(insert.error());
      (*insert)->bind_text(1, table_).bind_text(2, row_id_).bind_int(3, deleted_ ? 1 : 0);
      if (frozen_) {
        (*insert)->bind_blob(4, *frozen_);
      } else {
        (*insert)->bind_null(4);
      }
      (*insert)->bind_blob(5, *created_op_).bind_blob(6, *last_op_);
      if (auto done = (*insert)->run(); !done) return done;
    }
    // Cells of a deleted row are written as well, so an undelete finds its content again. Each
    // cell names the op that wrote it, which can be older than the row's last op.
    for (const auto& [group, cell] : cells_) {
      auto insert = db_.cached(kInsertCell);
      if (!insert) return std::unexpected(insert.error());
      (*insert)->bind_text(1, table_).bind_text(2, row_id_).bind_text(3, group).bind_text(4, cell.text).bind_blob(5, cell.op);
      if (auto done = (*insert)->run(); !done) return done;
    }
    return {};
  }

  WorkspaceDb& db_;
  std::string_view table_;
  std::string_view row_id_;
  ReplayMemo& memo_;

  // For each op met so far, the index of its first change in this row's list.
  std::map<Bytes, std::size_t> positions_;
  std::map<std::string, Cell> cells_;
  // For each group with an uncleared edit conflict, the position of the put that caused the latest
  // one.
  std::map<std::string, std::size_t> open_conflicts_;
  // Once true it stays true; deletion is tracked separately in deleted_.
  bool exists_ = false;
  bool deleted_ = false;
  // Set together with frozen_by_: the hash goes into ws_row, the op id is named as winner in later
  // conflicts.
  std::optional<ContentHash> frozen_;
  std::optional<Bytes> frozen_by_;
  std::optional<Bytes> created_op_;
  std::optional<Bytes> last_op_;
};

}  // namespace

ReplayMemo::ReplayMemo() : entries_(std::make_unique<Entries>()) {}
// Defined here, where Entries is complete, because unique_ptr needs the full type to destroy it.
ReplayMemo::~ReplayMemo() = default;

std::expected<void, StoreError> replay_row(WorkspaceDb& db, std::string_view table, std::string_view row_id) {
  // Lives for this one call; callers that replay several rows share skeletons by passing their own
  // memo to the other overload.
  ReplayMemo memo;
  return replay_row(db, table, row_id, memo);
}

std::expected<void, StoreError> replay_row(WorkspaceDb& db, std::string_view table, std::string_view row_id,
                                           ReplayMemo& memo) {
  return RowReplay(db, table, row_id, memo).run();
}

}  // namespace tallyhand::store
