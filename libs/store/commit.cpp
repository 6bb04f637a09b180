/*
 * Turns a list of row changes into one signed op on this device's chain for a stream, and brings
 * the changed rows up to date with it. The commit functions lead to Commit::run_inside, which
 * checks every change against the stored rows, builds the op's skeleton with a salted commitment
 * to each payload, hashes and signs it, and stores it before replaying the rows it touches. Each
 * action's checks come before its first write, and an error after that must end in a rollback.
 * commit_actions puts several actions, an op each, under a single transaction.
 */
#include "store/commit.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/canonical_json.hpp"
#include "crypto/random.hpp"
#include "store/registry.hpp"
#include "store/replay.hpp"
#include "store/transaction.hpp"
#include "store/unicode.hpp"

namespace tallyhand::store {
namespace {

// read_head takes these columns by position, the frozen flag as column 1 and the last op as column
// 2, so the order of the list matters.
constexpr std::string_view kRowHead =
    "SELECT deleted, frozen IS NOT NULL, last_op FROM ws_row WHERE tbl = ?1 AND row_id = ?2";
constexpr std::string_view kChainStep = "SELECT n, head FROM local_chain WHERE stream = ?1";
constexpr std::string_view kInsertOp =
    "INSERT INTO ws_op (op_id, stream, device, incarnation, n, skeleton, signature)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kInsertPayload =
    "INSERT INTO ws_op_payload (op_id, change, grp, salt, value) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertOpRow = "INSERT INTO ws_op_row (op_id, change, tbl, row_id) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertOutbox = "INSERT INTO local_outbox (op_id) VALUES (?1)";
// The first op of a stream inserts its row and each later one overwrites it, so the table keeps
// just the newest number and head per stream.
constexpr std::string_view kAdvanceChain =
    "INSERT INTO local_chain (stream, n, head) VALUES (?1, ?2, ?3)"
    " ON CONFLICT (stream) DO UPDATE SET n = excluded.n, head = excluded.head";

// The row as the checks and the change entries see it.
struct RowHead {
  bool frozen = false;
  OpId last_op{};
};

using Refusal = std::optional<WriteError>;

// Points into the innermost live ScopedCommitFault of this thread; commits on other threads do not
// see it.
thread_local const CommitFault* active_fault = nullptr;

// An empty function counts as no fault, since calling it would throw.
std::optional<StoreError> injected_fault(std::string_view action) {
  if (active_fault == nullptr || !*active_fault) return std::nullopt;
  return (*active_fault)(action);
}

// Three outcomes: an error, nothing when the row was never stored, or its head. A deleted row
// still has a head, because the query does not filter on the deleted column.
std::expected<std::optional<RowHead>, StoreError> read_head(WorkspaceDb& db, const RowChange& change) {
  auto query = db.cached(kRowHead);
  if (!query) return std::unexpected(query.error());
  (*query)->bind_text(1, change.table).bind_text(2, change.row_id);
  auto found = (*query)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  RowHead head;
  head.frozen = (*query)->column_int(1) != 0;
  const auto last_op = (*query)->column_blob(2);
  // The copy below fills a fixed-size array: a longer blob would run past its end and a shorter
  // one would leave zeros in the id.
  if (last_op.size() != head.last_op.size()) {
    return std::unexpected(StoreError::database("a row's last op is not an op id", SQLITE_CORRUPT));
  }
  std::ranges::copy(last_op, head.last_op.begin());
  return head;
}

// Each rule runs over all groups before the next rule starts, so the kind of refusal does not
// depend on the order of the groups: with one group of the wrong stream and one unknown group, the
// answer is no_such_group.
Refusal check_put(const TableSpec& table, const RowChange& change, Stream stream, bool exists) {
  for (const auto& [group, value] : change.groups) {
    if (!table.has_group(group)) return WriteError::no_such_group(change.table, group);
  }
  for (const auto& [group, value] : change.groups) {
    // Both sides must agree: a derived-only group is written from the derived stream alone, and
    // the derived stream writes no other group.
    if (table.is_derived_only(group) != (stream == Stream::derived)) {
      return WriteError::wrong_stream(change.table, group);
    }
  }
  for (const auto& [group, value] : change.groups) {
    if (!value.is_object()) return WriteError(WriteError::Kind::not_an_object);
  }
  // A put without groups is refused only for a new row. On an existing row it passes and becomes a
  // change entry with no payloads.
  if (change.groups.empty() && !exists) return WriteError(WriteError::Kind::no_change);
  return std::nullopt;
}

// Whether every string and member name inside the value is valid UTF-8. A text that is not
// would be written into the op as it is, and every later reading of the op (the replay, the
// history, another computer) would refuse it: the action would be stored but never take effect.
bool value_is_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return is_utf8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::object:
      for (auto member = value.begin(); member != value.end(); ++member) {
        // Names are checked as well as values, at every depth, since both end up in the payload's
        // text.
        if (!is_utf8(member.key()) || !value_is_text(member.value())) return false;
      }
      return true;
    case nlohmann::json::value_t::array:
      return std::ranges::all_of(value, [](const nlohmann::json& item) { return value_is_text(item); });
    // Numbers, booleans and null hold no text that could be malformed.
    default: return true;
  }
}

// Looks only at the fields that the change's kind puts into the op; deletes, undeletes and freezes
// carry no text beyond the table and row id.
bool change_is_text(const RowChange& change) {
  if (!is_utf8(change.table) || !is_utf8(change.row_id)) return false;
  switch (change.kind) {
    case ChangeKind::put:
      return std::ranges::all_of(change.groups, [](const auto& group) {
        return is_utf8(group.first) && value_is_text(group.second);
      });
    case ChangeKind::event: return is_utf8(change.event_kind) && value_is_text(change.event_value);
    case ChangeKind::delete_:
    case ChangeKind::undelete:
    case ChangeKind::freeze: return true;
  }
  return true;
}

// The refusal of one change, judged against the rows as they stood before the action.
std::expected<Refusal, StoreError> check_change(WorkspaceDb& db, const TableSpec& table, const RowChange& change,
                                                Stream stream, const std::optional<RowHead>& head) {
  using Kind = WriteError::Kind;
  // Events go only to events tables, and those take nothing else. The head is not consulted for an
  // event, so an id that already has a row is not refused here.
  if (change.kind == ChangeKind::event) {
    if (table.kind != TableKind::events) return WriteError(Kind::wrong_kind);
    return std::nullopt;
  }
  if (table.kind == TableKind::events) return WriteError(Kind::wrong_kind);
  // Placed before the switch so that it covers put, delete, undelete and a second freeze alike.
  if (head && head->frozen) return WriteError(Kind::row_frozen);
  switch (change.kind) {
    case ChangeKind::delete_:
    // Only existence counts: deleting a row that is already deleted passes and is recorded as a
    // change.
    case ChangeKind::undelete:
      if (!head) return WriteError(Kind::no_such_row);
      return std::nullopt;
    case ChangeKind::put: return check_put(table, change, stream, head.has_value());
    case ChangeKind::freeze: {
      if (table.kind != TableKind::record) return WriteError(Kind::wrong_kind);
      if (!head) return WriteError(Kind::no_such_row);
      // The caller passes the hash of the content it looked at, and any difference from the stored
      // cells refuses the freeze. The cells are those from before the action, so a put to the same
      // row in the same action is not part of this hash.
      auto cells = read_cells(db, change.table, change.row_id);
      if (!cells) return std::unexpected(cells.error());
      if (content_hash(*cells) != change.expected) return WriteError(Kind::row_changed);
      return std::nullopt;
    }
    case ChangeKind::event: break;  // handled above
  }
  return std::nullopt;
}

// The number and previous op id for the next op. The defaults are those of a stream's first op:
// number 1 and an all-zero head.
struct ChainStep {
  std::uint64_t n = 1;
  OpId head{};
};

std::expected<ChainStep, StoreError> next_chain_step(WorkspaceDb& db, Stream stream) {
  auto query = db.cached(kChainStep);
  if (!query) return std::unexpected(query.error());
  (*query)->bind_text(1, stream_name(stream));
  auto found = (*query)->step();
  if (!found) return std::unexpected(found.error());
  ChainStep step;
  if (!*found) return step;
  const std::int64_t stored = (*query)->column_int(0);
  // The table holds the number of the last op, so a stored 41 gives 42. A negative value counts as
  // 0 and gives 1, instead of turning into a huge number in the unsigned cast.
  step.n = static_cast<std::uint64_t>(std::max<std::int64_t>(stored, 0)) + 1;
  const auto head = (*query)->column_blob(1);
  if (head.size() != step.head.size()) {
    return std::unexpected(StoreError::database("this device's chain head is not an op id", SQLITE_CORRUPT));
  }
  std::ranges::copy(head, step.head.begin());
  return step;
}

// The payloads of one change, in the order the format fixes, without their salts yet.
std::vector<Payload> payloads_of(const RowChange& change) {
  // A put gives one payload per group, a freeze or an event exactly one, and a delete or undelete
  // none.
  std::vector<Payload> payloads;
  switch (change.kind) {
    case ChangeKind::put:
      // Serialised once, here: build commits to this very string and store writes it, so the
      // stored text and its commitment cannot drift apart.
      for (const auto& [group, value] : change.groups) payloads.push_back({group, {}, base::canonical_json(value)});
      break;
    case ChangeKind::freeze:
      payloads.push_back({std::string(kFrozenGroup), {}, frozen_payload_value(change.expected)});
      break;
    case ChangeKind::event:
      // The event's kind takes the place of the group name.
      payloads.push_back({change.event_kind, {}, base::canonical_json(change.event_value)});
      break;
    case ChangeKind::delete_:
    case ChangeKind::undelete: break;
  }
  return payloads;
}

// The commit of one action. It keeps references and views of its arguments, not copies, so all of
// them must outlive it; the callers here use it as a temporary within one expression.
class Commit {
 public:
  Commit(WorkspaceDb& db, const DeviceIdentity& identity, Stream stream, const OpAuthor& author, std::string_view action,
         std::uint64_t time_ms, std::span<const RowChange> changes, const RandomSource& random)
      : db_(db),
        identity_(identity),
        stream_(stream),
        author_(author),
        action_(action),
        time_ms_(time_ms),
        changes_(changes),
        random_(random) {}

  // Runs the action in a transaction of its own. The empty check is made here too, so that an
  // empty action does not open one. Any failure returns before commit() is reached.
  std::expected<OpId, CommitError> run() {
    if (changes_.empty()) return std::unexpected(WriteError(WriteError::Kind::no_change));
    auto transaction = WriteTransaction::begin(db_);
    if (!transaction) return std::unexpected(transaction.error());
    auto op_id = run_inside();
    if (!op_id) return op_id;
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return op_id;
  }

  // Every step of the commit but the transaction itself: the caller holds a write transaction
  // and commits or rolls it back.
  std::expected<OpId, CommitError> run_inside() {
    if (changes_.empty()) return std::unexpected(WriteError(WriteError::Kind::no_change));
    if (!is_utf8(author_.name) || !is_utf8(action_)) return std::unexpected(WriteError(WriteError::Kind::not_text));
    // heads[i] belongs to changes_[i], which build relies on. The whole loop finishes before
    // anything is written, so a refusal of the third change leaves no trace of the first two, and
    // two changes to one row are both judged against the same earlier state.
    std::vector<std::optional<RowHead>> heads;
    heads.reserve(changes_.size());
    for (const RowChange& change : changes_) {
      // Comes before the table lookup, so a malformed table name is reported as not_text and its
      // bytes never reach an error message.
      if (!change_is_text(change)) return std::unexpected(WriteError(WriteError::Kind::not_text));
      const TableSpec* table = find_table(change.table);
      if (table == nullptr) return std::unexpected(WriteError::no_such_table(change.table));
      auto head = read_head(db_, change);
      if (!head) return std::unexpected(head.error());
      auto refusal = check_change(db_, *table, change, stream_, *head);
      if (!refusal) return std::unexpected(refusal.error());
      if (*refusal) return std::unexpected(std::move(**refusal));
      heads.push_back(*head);
    }

    auto chain = next_chain_step(db_, stream_);
    if (!chain) return std::unexpected(chain.error());
    auto built = build(*chain, heads);
    if (!built) return std::unexpected(built.error());
    // The id is taken from these encoded bytes and the signature covers the id, so the same bytes
    // must be stored. The payloads are bound in through their commitments.
    const std::vector<std::uint8_t> skeleton = encode_skeleton(built->skeleton);
    const OpId op_id = op_id_of(skeleton);
    const crypto::Signature signature = sign_op(identity_.signing_key, op_id);

    if (auto stored = store(op_id, chain->n, skeleton, signature, built->payloads); !stored) {
      return std::unexpected(stored.error());
    }
    // Asked only after all writes of the action, so an injected error leaves the op's rows in the
    // open transaction until it is rolled back.
    if (auto fault = injected_fault(action_)) return std::unexpected(std::move(*fault));
    return op_id;
  }

 private:
  // The skeleton holds only commitments; the salts and values stay in the payloads, which are
  // stored in a table of their own. payloads[i] belongs to the skeleton's changes[i].
  struct Built {
    Skeleton skeleton;
    std::vector<std::vector<Payload>> payloads;  // per change
  };

  std::expected<Built, StoreError> build(const ChainStep& chain, const std::vector<std::optional<RowHead>>& heads) {
    Built built;
    Skeleton& s = built.skeleton;
    s.workspace = identity_.workspace;
    s.stream = stream_;
    s.device = identity_.device;
    s.incarnation = identity_.incarnation;
    // Links the op to its predecessor: op 42 carries the id of op 41 as its head.
    s.n = chain.n;
    s.head = chain.head;
    s.author_kind = std::string(author_.kind_word());
    s.author_name = author_.name;
    s.action = std::string(action_);
    s.reserved = identity_.reserved;
    s.time_ms = time_ms_;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      const RowChange& change = changes_[i];
      ChangeEntry entry{change.table, change.row_id, change.kind, std::nullopt, {}};
      // Names the op that last changed the row as this device saw it; stays empty when the row has
      // no head yet.
      if (heads[i]) entry.seen = heads[i]->last_op;
      std::vector<Payload> payloads = payloads_of(change);
      for (Payload& payload : payloads) {
        // The salt must be drawn before commit_payload runs, or the commitment would cover a
        // different salt from the one stored. Each payload gets its own, and a failing random
        // source ends the commit before any write.
        if (auto drawn = random_(payload.salt); !drawn) return std::unexpected(StoreError::crypto(drawn.error()));
        entry.commitments.push_back(commit_payload(payload));
      }
      s.changes.push_back(std::move(entry));
      built.payloads.push_back(std::move(payloads));
    }
    return built;
  }

  // Writes the op, its payloads and its row references, then replays the rows, queues the op and
  // advances the chain. The first failure returns at once with the earlier writes still in the
  // transaction.
  std::expected<void, StoreError> store(const OpId& op_id, std::uint64_t n, const std::vector<std::uint8_t>& skeleton,
                                        const crypto::Signature& signature,
                                        const std::vector<std::vector<Payload>>& payloads) {
    const std::string_view stream = stream_name(stream_);
    // SQLite integers are signed 64-bit, so a larger number is stored as the maximum instead of
    // becoming negative.
    const auto stored_n = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
    auto inserted = db_.run_cached(kInsertOp, [&](Statement& s) {
      s.bind_blob(1, op_id)
          .bind_text(2, stream)
          .bind_blob(3, identity_.device)
          .bind_blob(4, identity_.incarnation)
          .bind_int(5, stored_n)
          .bind_blob(6, skeleton)
          .bind_blob(7, signature);
    });
    if (!inserted) return inserted;

    for (std::size_t i = 0; i < changes_.size(); ++i) {
      for (const Payload& payload : payloads[i]) {
        // The change's index ties a payload to its change, which keeps two changes to the same row
        // apart.
        auto done = db_.run_cached(kInsertPayload, [&](Statement& s) {
          s.bind_blob(1, op_id)
              .bind_int(2, static_cast<std::int64_t>(i))
              .bind_text(3, payload.group)
              .bind_blob(4, payload.salt)
              .bind_text(5, payload.value);
        });
        if (!done) return done;
      }
    }

    // A set, so that a row changed more than once is replayed once: two puts to one row give two
    // ws_op_row entries and one replay. Unlike payloads, every change gets such an entry, deletes
    // included.
    std::set<RowRef> touched;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      const RowChange& change = changes_[i];
      auto done = db_.run_cached(kInsertOpRow, [&](Statement& s) {
        s.bind_blob(1, op_id).bind_int(2, static_cast<std::int64_t>(i)).bind_text(3, change.table).bind_text(4, change.row_id);
      });
      if (!done) return done;
      touched.insert({change.table, change.row_id});
    }
    ReplayMemo memo;
    // replay_row is given only the row's table and id, so the op must already be in the tables by
    // now. The memo is shared by this op's replays and dropped afterwards.
    for (const RowRef& row : touched) {
      if (auto done = replay_row(db_, row.table, row.row_id, memo); !done) return done;
    }

    if (auto done = db_.run_cached(kInsertOutbox, [&](Statement& s) { s.bind_blob(1, op_id); }); !done) return done;
    // The new head is this op's id, so a later action in the same transaction continues from it.
    return db_.run_cached(kAdvanceChain,
                      [&](Statement& s) { s.bind_text(1, stream).bind_int(2, stored_n).bind_blob(3, op_id); });
  }

  WorkspaceDb& db_;
  const DeviceIdentity& identity_;
  Stream stream_;
  const OpAuthor& author_;
  std::string_view action_;
  std::uint64_t time_ms_;
  std::span<const RowChange> changes_;
  const RandomSource& random_;
};

// A static, because Commit holds the source by reference. Its initialisation is thread-safe, and
// the reference stays valid for later callers.
const RandomSource& system_random() {
  static const RandomSource random = [](std::span<std::uint8_t> out) { return crypto::fill_random(out); };
  return random;
}

}  // namespace

// Saves the fault that was active before replacing it, so scopes can nest. The pointer leads to
// this object's own member, so the object must stay where it is while the fault is installed.
ScopedCommitFault::ScopedCommitFault(CommitFault fault) : fault_(std::move(fault)), previous_(active_fault) {
  active_fault = &fault_;
}

// Puts the outer fault back, so scopes must end in reverse order and on the thread that opened
// them.
ScopedCommitFault::~ScopedCommitFault() { active_fault = previous_; }

// This and the factories below fill only the fields their kind uses; the checks and payloads_of
// choose the fields to read by kind.
RowChange RowChange::put(std::string table, std::string row_id, Groups groups) {
  RowChange change;
  change.kind = ChangeKind::put;
  change.table = std::move(table);
  change.row_id = std::move(row_id);
  change.groups = std::move(groups);
  return change;
}

RowChange RowChange::remove(std::string table, std::string row_id) {
  RowChange change;
  change.kind = ChangeKind::delete_;
  change.table = std::move(table);
  change.row_id = std::move(row_id);
  return change;
}

RowChange RowChange::undelete(std::string table, std::string row_id) {
  RowChange change;
  change.kind = ChangeKind::undelete;
  change.table = std::move(table);
  change.row_id = std::move(row_id);
  return change;
}

// `expected` is both compared with the row's current content and written into the op as the frozen
// payload.
RowChange RowChange::freeze(std::string table, std::string row_id, const ContentHash& expected) {
  RowChange change;
  change.kind = ChangeKind::freeze;
  change.table = std::move(table);
  change.row_id = std::move(row_id);
  change.expected = expected;
  return change;
}

RowChange RowChange::event(std::string table, std::string row_id, std::string kind, nlohmann::json value) {
  RowChange change;
  change.kind = ChangeKind::event;
  change.table = std::move(table);
  change.row_id = std::move(row_id);
  change.event_kind = std::move(kind);
  change.event_value = std::move(value);
  return change;
}

// The word becomes part of the skeleton, and so of the op's id and signature; any kind but user
// reads as "pipeline".
std::string_view OpAuthor::kind_word() const noexcept { return kind == Kind::user ? "user" : "pipeline"; }

// The kinds whose message names a table or group are built through factories like this one, which
// fill in those names; the others are made from the kind alone.
WriteError WriteError::no_such_table(std::string table) {
  WriteError error(Kind::no_such_table);
  error.table_ = std::move(table);
  return error;
}

WriteError WriteError::no_such_group(std::string table, std::string group) {
  WriteError error(Kind::no_such_group);
  error.table_ = std::move(table);
  error.group_ = std::move(group);
  return error;
}

WriteError WriteError::wrong_stream(std::string table, std::string group) {
  WriteError error(Kind::wrong_stream);
  error.table_ = std::move(table);
  error.group_ = std::move(group);
  return error;
}

std::string WriteError::message() const {
  switch (kind_) {
    case Kind::no_such_table: return fmt::format("no table is called {}", table_);
    case Kind::no_such_group: return fmt::format("table {} has no column group {}", table_, group_);
    case Kind::not_an_object: return "a column group is a JSON object of its columns";
    case Kind::row_frozen: return "the row is frozen: corrections are new rows";
    case Kind::row_changed: return "the row changed since it was looked at: nothing was frozen";
    case Kind::no_such_row: return "the row does not exist";
    case Kind::wrong_kind: return "this kind of change does not apply to this table";
    case Kind::no_change: return "an action changes at least one row";
    case Kind::wrong_stream:
      return fmt::format("column group {} of {} is not written from this stream", group_, table_);
    case Kind::not_text: return "a text of the action is not valid UTF-8";
  }
  // Reached only for a value that no case names.
  return {};
}

std::string message(const CommitError& error) {
  if (const auto* refusal = std::get_if<WriteError>(&error)) return refusal->message();
  // std::get throws when the variant holds another type, so a further alternative in CommitError
  // would need its own branch before this line.
  return std::get<StoreError>(error).message();
}

std::expected<OpId, CommitError> commit_changes(WorkspaceDb& db, const DeviceIdentity& identity, Stream stream,
                                                const OpAuthor& author, std::string_view action, std::uint64_t time_ms,
                                                std::span<const RowChange> changes) {
  return commit_changes(db, identity, stream, author, action, time_ms, changes, system_random());
}

std::expected<std::vector<OpId>, CommitError> commit_actions(WorkspaceDb& db, const DeviceIdentity& identity,
                                                             Stream stream, const OpAuthor& author,
                                                             std::uint64_t time_ms, std::span<const Action> actions) {
  return commit_actions(db, identity, stream, author, time_ms, actions, system_random());
}

// All or nothing: when the third action fails, the function returns before commit(), and the ops
// of the first two are not committed either.
std::expected<std::vector<OpId>, CommitError> commit_actions(WorkspaceDb& db, const DeviceIdentity& identity,
                                                             Stream stream, const OpAuthor& author,
                                                             std::uint64_t time_ms, std::span<const Action> actions,
                                                             const RandomSource& random) {
  if (actions.empty()) return std::unexpected(WriteError(WriteError::Kind::no_change));
  auto transaction = WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto ops = commit_actions_in(*transaction, identity, stream, author, time_ms, actions, random);
  if (!ops) return ops;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return ops;
}

std::expected<std::vector<OpId>, CommitError> commit_actions_in(WriteTransaction& transaction,
                                                                const DeviceIdentity& identity, Stream stream,
                                                                const OpAuthor& author, std::uint64_t time_ms,
                                                                std::span<const Action> actions) {
  return commit_actions_in(transaction, identity, stream, author, time_ms, actions, system_random());
}

// Works in the caller's transaction and neither commits nor rolls back. After an error the ops of
// earlier actions are still written there, so the caller must not commit it.
std::expected<std::vector<OpId>, CommitError> commit_actions_in(WriteTransaction& transaction,
                                                                const DeviceIdentity& identity, Stream stream,
                                                                const OpAuthor& author, std::uint64_t time_ms,
                                                                std::span<const Action> actions,
                                                                const RandomSource& random) {
  if (actions.empty()) return std::unexpected(WriteError(WriteError::Kind::no_change));
  WorkspaceDb* db = transaction.db();
  if (db == nullptr) return std::unexpected(StoreError::database("no transaction is open", SQLITE_MISUSE));
  std::vector<OpId> ops;
  ops.reserve(actions.size());
  for (const Action& action : actions) {
    // Each action reads the rows and the chain afresh, so it sees what the actions before it did.
    // With the chain at 41, three actions become ops 42, 43 and 44, each with the previous one's
    // id as its head.
    auto op_id = Commit(*db, identity, stream, author, action.action, time_ms, action.changes, random).run_inside();
    if (!op_id) return std::unexpected(std::move(op_id.error()));
    ops.push_back(*op_id);
  }
  return ops;
}

std::expected<OpId, CommitError> commit_changes(WorkspaceDb& db, const DeviceIdentity& identity, Stream stream,
                                                const OpAuthor& author, std::string_view action, std::uint64_t time_ms,
                                                std::span<const RowChange> changes, const RandomSource& random) {
  return Commit(db, identity, stream, author, action, time_ms, changes, random).run();
}

}  // namespace tallyhand::store
