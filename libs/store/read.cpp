/*
 * Answers the store's read queries: a row with its groups, the ids of live rows, a row's events
 * and the history of authored ops. A row is put together from its head, its cells and a hash
 * computed over those cells. History takes another path: stored skeletons are decoded by position,
 * then sorted and cut in memory, because the time they are sorted by is taken from the skeleton.
 * Statements come from the database's cache, and the first failure ends the call with its
 * StoreError.
 */
#include "store/read.hpp"

#include <algorithm>
#include <utility>

#include "base/blake3.hpp"
#include "base/canonical_cbor.hpp"
#include "base/canonical_json.hpp"
#include "base/json_text.hpp"
#include "store/op.hpp"

namespace tallyhand::store {
namespace {

// IS NOT NULL turns the frozen column into 0 or 1, so any stored value in it counts as frozen.
constexpr std::string_view kRowHead = "SELECT deleted, frozen IS NOT NULL FROM ws_row WHERE tbl = ?1 AND row_id = ?2";
constexpr std::string_view kCells = "SELECT grp, value FROM ws_cell WHERE tbl = ?1 AND row_id = ?2";
// Deleted rows are left out here, whereas read_row returns them with their flag set.
constexpr std::string_view kLiveRowIds = "SELECT row_id FROM ws_row WHERE tbl = ?1 AND deleted = 0 ORDER BY row_id";

// Joined on the first call and kept for the life of the program, so the returned reference stays
// valid. Ordering by e.change last puts several events of one op in sequence.
const std::string& events_query() {
  static const std::string sql = std::string(
                                     "SELECT e.kind, e.value FROM ws_event e JOIN ws_op o ON o.op_id = e.op_id"
                                     " WHERE e.tbl = ?1 AND e.row_id = ?2 ORDER BY ") +
                                 std::string(kCanonicalOpOrder) + ", e.change";
  return sql;
}

// The IN test gives each op once, even if ws_op_row names the row several times for it; a join
// would repeat the op.
constexpr std::string_view kAuthoredOpsOfRow =
    "SELECT o.op_id, o.device, o.skeleton FROM ws_op o WHERE o.stream = 'authored'"
    " AND o.op_id IN (SELECT op_id FROM ws_op_row WHERE tbl = ?1 AND row_id = ?2)";
constexpr std::string_view kAuthoredOps =
    "SELECT o.op_id, o.device, o.skeleton FROM ws_op o WHERE o.stream = 'authored'";

void feed_length(base::Blake3Hasher& hasher, std::uint64_t length) {
  std::uint8_t bytes[8];
  // Writes the length as eight bytes, highest first, whatever the machine's byte order: 300
  // becomes six zero bytes, then 1 and 44.
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(length >> (8 * (7 - k)));
  hasher.update(std::span<const std::uint8_t>(bytes, 8));
}

// The history entry of one stored authored op, or nothing when its skeleton lacks what the
// history shows.
std::optional<HistoryEntry> history_entry(std::span<const std::uint8_t> op_id, std::span<const std::uint8_t> device,
                                          std::span<const std::uint8_t> skeleton) {
  // The lengths are checked first because the copies below write as many bytes as they are given
  // into the entry's fields.
  if (op_id.size() != 32 || device.size() != 16) return std::nullopt;
  const auto view = SkeletonView::decode(skeleton);
  if (!view) return std::nullopt;
  const CborElements e = view->elements();
  const auto author = e.array_at(SkeletonAt::author);
  const std::string* author_name = author ? author->text_at(AuthorAt::name) : nullptr;
  const std::string* action = e.text_at(SkeletonAt::action);
  const auto time_ms = e.unsigned_at(SkeletonAt::time_ms);
  const auto changes = view->changes();
  if (author_name == nullptr || action == nullptr || !time_ms || !changes) return std::nullopt;

  HistoryEntry entry;
  std::ranges::copy(op_id, entry.op_id.begin());
  std::ranges::copy(device, entry.device.begin());
  entry.author = *author_name;
  entry.action = *action;
  entry.time_ms = *time_ms;
  for (const base::CborValue& change : changes->all()) {
    // A change of the wrong shape is skipped and the op stays in the history, while a missing
    // author name, action or time above drops the op. An op that changes one row twice lists it
    // twice.
    if (!change.is_array()) continue;
    const CborElements c(change.as_array());
    const std::string* table = c.text_at(ChangeAt::table);
    const std::string* row_id = c.text_at(ChangeAt::row_id);
    if (table != nullptr && row_id != nullptr) entry.rows.push_back({*table, *row_id});
  }
  return entry;
}

}  // namespace

nlohmann::json parse_stored_json(std::string_view text) {
  nlohmann::json value = base::parse_json_text(text);
  // Text that does not parse becomes JSON null, so one unreadable value does not fail the whole
  // read. Callers cannot tell it from a stored null.
  if (value.is_discarded()) return nullptr;
  return value;
}

std::expected<std::optional<RowView>, StoreError> read_row(WorkspaceDb& db, std::string_view table,
                                                           std::string_view row_id) {
  RowView row;
  {
    auto head = db.cached(kRowHead);
    if (!head) return std::unexpected(head.error());
    (*head)->bind_text(1, table).bind_text(2, row_id);
    auto found = (*head)->step();
    if (!found) return std::unexpected(found.error());
    // Without a ws_row entry the answer is nothing, and the cells are not queried. A deleted row
    // goes on and is returned with whatever cells it has.
    if (!*found) return std::nullopt;
    row.deleted = (*head)->column_int(0) != 0;
    row.frozen = (*head)->column_int(1) != 0;
  }
  auto groups = read_cells(db, table, row_id);
  if (!groups) return std::unexpected(groups.error());
  row.groups = std::move(*groups);
  // Hashed from the parsed groups, not the stored text, so spacing or key order in the database
  // does not affect it.
  row.content = content_hash(row.groups);
  return row;
}

std::expected<Groups, StoreError> read_cells(WorkspaceDb& db, std::string_view table, std::string_view row_id) {
  auto cells = db.cached(kCells);
  if (!cells) return std::unexpected(cells.error());
  (*cells)->bind_text(1, table).bind_text(2, row_id);
  Groups groups;
  while (true) {
    auto next = (*cells)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    groups.insert_or_assign(std::string((*cells)->column_text(0)), parse_stored_json((*cells)->column_text(1)));
  }
  return groups;
}

// Each name and each JSON text is preceded by its length, which fixes where it ends. Without the
// lengths, group "a1" with value 2 and group "a" with value 12 would both feed "a12" and share a
// hash. The result also depends on the order in which Groups is iterated.
ContentHash content_hash(const Groups& groups) {
  base::Blake3Hasher hasher;
  std::string json;
  for (const auto& [name, value] : groups) {
    // The canonical text is appended, so without this the earlier groups' text would be hashed
    // again.
    json.clear();
    base::append_canonical_json(json, value);
    feed_length(hasher, name.size());
    hasher.update(std::string_view(name));
    feed_length(hasher, json.size());
    hasher.update(std::string_view(json));
  }
  return hasher.finalize();
}

std::expected<std::vector<std::string>, StoreError> list_row_ids(WorkspaceDb& db, std::string_view table) {
  auto query = db.cached(kLiveRowIds);
  if (!query) return std::unexpected(query.error());
  (*query)->bind_text(1, table);
  std::vector<std::string> ids;
  while (true) {
    auto next = (*query)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) return ids;
    ids.emplace_back((*query)->column_text(0));
  }
}

std::expected<std::vector<Event>, StoreError> read_events(WorkspaceDb& db, std::string_view table,
                                                          std::string_view row_id) {
  auto query = db.cached(events_query());
  if (!query) return std::unexpected(query.error());
  (*query)->bind_text(1, table).bind_text(2, row_id);
  std::vector<Event> events;
  while (true) {
    auto next = (*query)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) return events;
    events.push_back({std::string((*query)->column_text(0)), parse_stored_json((*query)->column_text(1))});
  }
}

std::expected<std::vector<HistoryEntry>, StoreError> read_authored_ops(WorkspaceDb& db, const std::optional<RowRef>& row,
                                                                       std::size_t limit) {
  auto query = db.cached(row ? kAuthoredOpsOfRow : kAuthoredOps);
  if (!query) return std::unexpected(query.error());
  // Only the query for a single row has parameters to bind.
  if (row) (*query)->bind_text(1, row->table).bind_text(2, row->row_id);
  std::vector<HistoryEntry> entries;
  while (true) {
    auto next = (*query)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    auto entry = history_entry((*query)->column_blob(0), (*query)->column_blob(1), (*query)->column_blob(2));
    // Ops without a readable entry are dropped before the limit is applied, so they take up none
    // of its places.
    if (entry) entries.push_back(std::move(*entry));
  }
  // Newest first, with the larger op id first among equal times. The queries set no order, so this
  // tie-break is what makes the list, and the cut after it, the same on each call.
  std::ranges::sort(entries, [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
    return a.op_id > b.op_id;
  });
  // The cut has to follow the sort, or it would keep arbitrary ops instead of the newest. For
  // times 5, 9 and 7 with a limit of 2, those at 9 and 7 remain.
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

}  // namespace tallyhand::store
