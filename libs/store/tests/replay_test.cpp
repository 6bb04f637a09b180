// The row replay on a real database whose op log is written directly, so that every rule can
// be driven with exactly the ops it needs (also ops that a local commit would refuse).
#include "store/replay.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/canonical_cbor.hpp"
#include "base/canonical_json.hpp"
#include "base/encoding.hpp"
#include "store/read.hpp"
#include "store/tests/two_devices.hpp"
#include "store/transaction.hpp"

namespace tallyhand::store {
namespace {

using testing::ConflictRow;
using testing::id16;

// One change of an op that add_op will write. The defaults aim at row s1 of "statement", so most
// tests give only kind and payloads. The kind is free text, which allows kinds the replay does not
// know.
struct TestChange {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> payloads;  // (group, value text)
  std::optional<OpId> seen;
  std::string table = "statement";
  std::string row_id = "s1";
};

TestChange put(std::string group, std::string value, std::optional<OpId> seen = std::nullopt) {
  return {"put", {{std::move(group), std::move(value)}}, seen};
}
TestChange kind_only(std::string kind, std::optional<OpId> seen = std::nullopt) { return {std::move(kind), {}, seen}; }
// The payload is the bare hex text of a content hash under the group "frozen", not a JSON value.
TestChange freeze(std::string payload) { return {"freeze", {{"frozen", std::move(payload)}}, std::nullopt}; }
// For an event, the group name of a payload serves as the event's kind.
TestChange event(std::vector<std::pair<std::string, std::string>> payloads) { return {"event", std::move(payloads), {}}; }

// A test writes ops with add or add_op, calls replay, and then looks at the derived tables through
// scalar, cell and conflicts. Replay reads the whole log of the row, so ops can be added between
// two replays.
class ReplayTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto opened = create_workspace_db(dir_ / "workspace.db", testing::test_key(9));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }

  // Stores an op of `device` (relay number `seq`, or none) with the changes, as commit or apply
  // would, and returns its id. `skeleton`, when given, is stored in place of the built one.
  OpId add_op(std::optional<std::int64_t> seq, std::uint8_t device, const std::vector<TestChange>& changes,
              std::optional<std::vector<std::uint8_t>> skeleton = std::nullopt) {
    // Each device counts its own ops from 1. The map starts a new device at 0.
    const std::int64_t n = ++chain_[device];
    base::CborWriter w;
    // The 13 elements must stay in the skeleton's order, and a nested array counts as one. Writing
    // them by hand lets a kind such as "bogus" through.
    w.array(13).unsigned_integer(1).unsigned_integer(10).bytes(id16(1)).text("authored").bytes(id16(device));
    w.bytes(id16(device)).unsigned_integer(static_cast<std::uint64_t>(n)).bytes(OpId{});
    w.array(2).text("user").text("t").text("test").bytes(OpId{}).unsigned_integer(++clock_);
    w.array(changes.size());
    for (const TestChange& c : changes) {
      w.array(5).text(c.table).text(c.row_id).text(c.kind);
      if (c.seen) {
        w.bytes(*c.seen);
      } else {
        w.null();
      }
      w.array(c.payloads.size());
      // The skeleton holds only a commitment to the value. The value itself goes into
      // ws_op_payload below, with a zero salt to match the Salt{} used here; the two have to
      // change together.
      for (const auto& [group, value] : c.payloads) w.array(2).text(group).bytes(commitment_of(Salt{}, value));
    }
    const std::vector<std::uint8_t> bytes = skeleton ? *skeleton : w.take();
    // The id is derived from the bytes, and the rising clock in them keeps two ops with the same
    // changes apart. Ids therefore have no predictable order.
    OpId id = op_id_of(bytes);
    if (skeleton) id[0] ^= static_cast<std::uint8_t>(clock_);  // distinct ids for equal stand-in skeletons

    auto op = db_->prepare("INSERT INTO ws_op (op_id, stream, seq, device, incarnation, n, skeleton, signature)"
                           " VALUES (?1, 'authored', ?2, ?3, ?3, ?4, ?5, zeroblob(64))");
    // Parameter 3 is used for both device and incarnation, so the two are equal for every op
    // written here.
    op->bind_blob(1, id).bind_blob(3, id16(device)).bind_int(4, n).bind_blob(5, bytes);
    if (seq) {
      op->bind_int(2, *seq);
    } else {
      op->bind_null(2);
    }
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(op->run().has_value());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      auto row = db_->prepare("INSERT INTO ws_op_row (op_id, change, tbl, row_id) VALUES (?1, ?2, ?3, ?4)");
      row->bind_blob(1, id).bind_int(2, static_cast<std::int64_t>(i)).bind_text(3, changes[i].table).bind_text(4, changes[i].row_id);
      EXPECT_TRUE(row->run().has_value());
      for (const auto& [group, value] : changes[i].payloads) {
        auto p = db_->prepare("INSERT INTO ws_op_payload (op_id, change, grp, salt, value) VALUES (?1, ?2, ?3, zeroblob(32), ?4)");
        p->bind_blob(1, id).bind_int(2, static_cast<std::int64_t>(i)).bind_text(3, group).bind_text(4, value);
        EXPECT_TRUE(p->run().has_value());
      }
    }
    return id;
  }

  OpId add(std::optional<std::int64_t> seq, std::uint8_t device, TestChange change) {
    return add_op(seq, device, {std::move(change)});
  }

  // Runs the replay in its own write transaction and commits it, so that the queries after it see
  // the finished derived rows. If the replay fails, the helper returns before the commit.
  void replay(std::string_view table = "statement", std::string_view row_id = "s1") {
    auto transaction = WriteTransaction::begin(*db_);
    ASSERT_TRUE(transaction.has_value());
    auto replayed = replay_row(*db_, table, row_id);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().message();
    ASSERT_TRUE(transaction->commit().has_value());
  }

  // Turns the first column of the first row into text: "none" without a row or on a failed step,
  // "NULL" for a null, hex for a blob. Op ids and hashes are therefore compared in hex.
  std::string scalar(const std::string& sql) {
    auto query = db_->prepare(sql);
    if (!query->step().value_or(false)) return "none";
    if (query->column_is_null(0)) return "NULL";
    if (sqlite3_column_type(query->handle(), 0) == SQLITE_BLOB) return base::hex_encode(query->column_blob(0));
    return std::string(query->column_text(0));
  }
  std::string hex(const OpId& id) { return base::hex_encode(id); }

  // The stored value text and writer of one cell.
  std::pair<std::string, std::string> cell(const std::string& group) {
    auto query = db_->prepare("SELECT value, op_id FROM ws_cell WHERE tbl = 'statement' AND row_id = 's1' AND grp = ?1");
    query->bind_text(1, group);
    if (!query->step().value_or(false)) return {"none", "none"};
    return {std::string(query->column_text(0)), base::hex_encode(query->column_blob(1))};
  }

  std::vector<ConflictRow> conflicts() { return testing::conflicts_of(*db_, "statement", "s1"); }
  // The exact text a freeze must carry to be accepted for a row with these groups.
  std::string hash_hex_of(const Groups& groups) { return frozen_payload_value(content_hash(groups)); }

  std::optional<WorkspaceDb> db_;
  std::map<std::uint8_t, std::int64_t> chain_;
  // Time of the latest op, raised by one for each op written, with no reset between cases of a
  // test.
  std::uint64_t clock_ = 0;
};

constexpr std::uint8_t kA = 0xA0;
constexpr std::uint8_t kB = 0xB0;

TEST_F(ReplayTest, RowWithOnlyEventsHasEventsAndNoRow) {
  add_op(1, kA, {event({{"replaced", "{\"by\":\"x\"}"}, {"added", "1"}})});
  replay();
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_row"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_cell"), "0");
  // Two payloads of one event change: the event is keyed by its op change, the first group wins.
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_event"), "1");
  // First means first by group name: "added" wins although "replaced" is listed before it.
  EXPECT_EQ(scalar("SELECT kind || ' ' || value FROM ws_event"), "added 1");
}

TEST_F(ReplayTest, DeleteUndeleteAndFreezeBeforeAnyPutAreIgnored) {
  add(1, kA, kind_only("delete"));
  add(2, kA, kind_only("undelete"));
  // This is the right hash for a row without cells, so the freeze is ignored because there is no
  // row yet and not because of a mismatch.
  add(3, kA, freeze(hash_hex_of({})));
  replay();
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_row"), "0");
  EXPECT_TRUE(conflicts().empty());

  // The second replay runs over all four ops. The delete at 1 still has no effect on the row that
  // the put at 4 creates.
  const OpId creator = add(4, kB, put("statement", "{\"v\":1}"));
  replay();
  EXPECT_EQ(scalar("SELECT created_op FROM ws_row"), hex(creator));
  EXPECT_EQ(scalar("SELECT deleted FROM ws_row"), "0");
}

// Delete sets only the flag and last_op. The later put clears the flag and replaces its own group,
// while "b" keeps both its value and its first writer.
TEST_F(ReplayTest, DeleteKeepsCellsAndPutRevivesKeepingOtherGroups) {
  const OpId first = add_op(1, kA, {{"put", {{"a", "{\"x\":1}"}, {"b", "{\"y\":2}"}}, std::nullopt}});
  const OpId removal = add(2, kA, kind_only("delete", first));
  replay();
  EXPECT_EQ(scalar("SELECT deleted FROM ws_row"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_cell"), "2");
  EXPECT_EQ(scalar("SELECT last_op FROM ws_row"), hex(removal));

  const OpId revive = add(3, kA, put("a", "{\"x\":3}", removal));
  replay();
  EXPECT_EQ(scalar("SELECT deleted FROM ws_row"), "0");
  EXPECT_EQ(cell("a"), std::make_pair(std::string("{\"x\":3}"), hex(revive)));
  EXPECT_EQ(cell("b"), std::make_pair(std::string("{\"y\":2}"), hex(first)));
}

TEST_F(ReplayTest, FrozenRowRefusesEveryChangeButEvents) {
  const OpId created = add(1, kA, put("statement", "{\"total\":\"10\"}"));
  const OpId frozen = add(2, kA, freeze(hash_hex_of({{"statement", {{"total", "10"}}}})));
  // Three refused changes in one op, including an unknown kind, must leave one conflict row and
  // not three.
  const OpId late = add_op(3, kB, {kind_only("delete", frozen), put("statement", "{}", frozen), kind_only("bogus")});
  const OpId unknown = add(4, kB, kind_only("bogus"));
  add_op(5, kB, {event({{"noted", "true"}})});
  replay();

  EXPECT_EQ(scalar("SELECT deleted FROM ws_row"), "0");
  EXPECT_EQ(scalar("SELECT frozen FROM ws_row"), hash_hex_of({{"statement", {{"total", "10"}}}}));
  // Neither the refused ops nor the accepted event moves last_op past the freeze.
  EXPECT_EQ(scalar("SELECT last_op FROM ws_row"), hex(frozen));
  EXPECT_EQ(cell("statement").second, hex(created));
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_event"), "1");
  // One row per refused op, however many of its changes reached the row; unknown kinds too.
  std::vector<ConflictRow> expected{{"", "after_freeze", frozen, late, std::nullopt},
                                    {"", "after_freeze", frozen, unknown, std::nullopt}};
  // Ids are hashes, so which loser sorts first is not known beforehand. The expectation is put in
  // the loser order that conflicts() returns.
  std::ranges::sort(expected, {}, &ConflictRow::loser);
  EXPECT_EQ(conflicts(), expected);
}

TEST_F(ReplayTest, FreezeMatchesOnlyTheExactLowerCaseHash) {
  const Groups groups{{"statement", {{"total", "10"}}}};
  std::string upper = hash_hex_of(groups);
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string name;
    std::optional<std::string> payload;  // none: a freeze without a "frozen" payload
  };
  // The payload is compared as raw text: upper-case digits or surrounding quotes fail just like
  // the hash of other content or no payload at all.
  for (const Case& c : std::vector<Case>{{"upper case", upper},
                                         {"quoted", "\"" + hash_hex_of(groups) + "\""},
                                         {"stale", hash_hex_of({})},
                                         {"no payload", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // Only the log is emptied. The derived rows of the previous case stay, and the replay has to
    // replace them with the result of the new log.
    db_->execute("DELETE FROM ws_op_payload; DELETE FROM ws_op_row; DELETE FROM ws_op;").value();
    const OpId created = add(1, kA, put("statement", "{\"total\":\"10\"}"));
    const OpId freezer = add(2, kA, c.payload ? freeze(*c.payload) : kind_only("freeze"));
    replay();
    EXPECT_EQ(scalar("SELECT frozen FROM ws_row"), "NULL");
    EXPECT_EQ(scalar("SELECT last_op FROM ws_row"), hex(created));
    // A refused freeze leaves the row open and is recorded against the whole row, hence the empty
    // group, with the row's last op as the winner.
    EXPECT_EQ(conflicts(), (std::vector<ConflictRow>{{"", "stale_freeze", created, freezer, std::nullopt}}));
  }
}

TEST_F(ReplayTest, FreezeOfADeletedRowFreezesItDeleted) {
  const OpId created = add(1, kA, put("statement", "{}"));
  add(2, kA, kind_only("delete", created));
  // The hash covers the cells and not the deleted flag, so it still matches after the delete.
  const OpId freezer = add(3, kA, freeze(hash_hex_of({{"statement", nlohmann::json::object()}})));
  replay();
  EXPECT_EQ(scalar("SELECT deleted FROM ws_row"), "1");
  EXPECT_EQ(scalar("SELECT last_op FROM ws_row"), hex(freezer));
  EXPECT_NE(scalar("SELECT frozen FROM ws_row"), "NULL");
}

// A conflict needs three things at once: another device, a previous write that was not seen, and
// values whose canonical forms differ. Apart from the first case and the one with 1 and 1.0, each
// case lacks one of them.
TEST_F(ReplayTest, WhichPutsConflict) {
  struct Case {
    std::string name;
    std::uint8_t second_device;
    std::string first_value;
    std::string second_value;
    bool second_has_seen;  // the second put saw the first
    bool conflicts;
  };
  for (const Case& c : std::vector<Case>{
           {"other device, unseen, different", kB, "{\"a\":1}", "{\"a\":2}", false, true},
           {"other device, seen", kB, "{\"a\":1}", "{\"a\":2}", true, false},
           {"same device, unseen", kA, "{\"a\":1}", "{\"a\":2}", false, false},
           {"equal values in another member order", kB, "{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", false, false},
           {"an integer and a number with a fraction differ", kB, "{\"a\":1}", "{\"a\":1.0}", false, true},
           {"two texts that are not JSON are both null", kB, "{oops", "nor this", false, false},
       }) {
    SCOPED_TRACE(c.name);
    db_->execute("DELETE FROM ws_op_payload; DELETE FROM ws_op_row; DELETE FROM ws_op;").value();
    const OpId first = add(1, kA, put("statement", c.first_value));
    const OpId second =
        add(2, c.second_device, put("statement", c.second_value, c.second_has_seen ? std::optional(first) : std::nullopt));
    replay();
    EXPECT_EQ(cell("statement").second, hex(second)) << "the later put always wins";
    if (c.conflicts) {
      // The losing value is kept in canonical form, not as the text that was stored in the
      // payload.
      const std::string loser_value = base::canonical_json(parse_stored_json(c.first_value));
      EXPECT_EQ(conflicts(), (std::vector<ConflictRow>{{"statement", "concurrent_edit", second, first, loser_value}}));
    } else {
      EXPECT_TRUE(conflicts().empty());
    }
  }
}

TEST_F(ReplayTest, SeenThatNamesNoEarlierOpCountsAsUnseen) {
  const OpId later = add(std::nullopt, kA, put("other", "{}"));  // unnumbered: after everything
  const OpId first = add(1, kA, put("statement", "{\"v\":1}"));
  OpId unknown{};
  unknown.fill(0x42);
  const OpId by_unknown = add(2, kB, put("statement", "{\"v\":2}", unknown));
  // The op it names sorts after it, so it does not count as seen. The conflict is with by_unknown,
  // the current writer of the cell, and not with the older op of its own device.
  const OpId by_later = add(3, kA, put("statement", "{\"v\":3}", later));
  replay();
  std::vector<ConflictRow> expected{{"statement", "concurrent_edit", by_unknown, first, "{\"v\":1}"},
                                    {"statement", "concurrent_edit", by_later, by_unknown, "{\"v\":2}"}};
  std::ranges::sort(expected, {}, &ConflictRow::loser);
  EXPECT_EQ(conflicts(), expected);
}

// Conflicts pile up until a put of the same group has seen the latest one. Ops 4 to 8 each miss
// one part of that: no seen, another group, not a put, or a seen that is too old.
TEST_F(ReplayTest, ClearingNeedsAPutOfTheGroupThatSawTheLatestConflict) {
  const OpId a1 = add(1, kA, put("statement", "{\"v\":1}"));
  const OpId b1 = add(2, kB, put("statement", "{\"v\":2}"));                      // conflict 1, loser a1
  const OpId a2 = add(3, kA, put("statement", "{\"v\":3}", a1));                  // conflict 2, loser b1
  add(4, kA, put("statement", "{\"v\":4}"));                                      // no seen: same device
  add(5, kA, put("note", "{}", a2));                                              // another group
  add(6, kA, kind_only("delete", a2));
  add(7, kA, kind_only("undelete", a2));
  // Its value equals that of op 4, so it adds no third conflict, and b1 comes before a2, so it
  // clears nothing either.
  add(8, kB, put("statement", "{\"v\":4}", b1));                                  // saw the first only
  replay();
  EXPECT_EQ(conflicts().size(), 2u) << "nothing so far clears the group";

  // Having seen a2, the op that caused the latest conflict, it clears both conflicts of the group
  // and not just the last.
  const OpId clearer = add(9, kB, put("statement", "{\"v\":5}", a2));
  replay();
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(cell("statement"), std::make_pair(std::string("{\"v\":5}"), hex(clearer)));
}

// Whole-row conflicts are stored with an empty group, the same key as a group named "". Clearing
// must therefore look at the conflict kind too.
TEST_F(ReplayTest, PutOfAGroupNamedLikeTheWholeRowKeepsWholeRowConflicts) {
  // Only ops that no local commit writes can do this, but the whole-row conflicts must survive.
  const OpId a1 = add(1, kA, put("", "{\"v\":1}"));
  add(2, kB, put("", "{\"v\":2}"));
  const OpId stale = add(3, kA, freeze("00"));
  // Its seen names the freeze at 3, which lies after the concurrent edit at 2. Seen is judged by
  // position, so the edit is cleared although b2 does not name it.
  const OpId b2 = add(4, kB, put("", "{\"v\":3}", stale));
  replay();
  const auto left = conflicts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].kind, "stale_freeze");
  EXPECT_EQ(left[0].loser, stale);
  EXPECT_EQ(cell("").second, hex(b2));
  (void)a1;
}

TEST_F(ReplayTest, UnusableSkeletonIsSkippedButKeepsItsPosition) {
  const OpId first = add(1, kA, put("statement", "{\"v\":1}"));
  // A skeleton of 12 elements: skipped, but a later op that saw it has seen `first` too.
  base::CborWriter w;
  w.array(12);
  for (int i = 0; i < 12; ++i) w.unsigned_integer(1);
  const OpId skipped = add_op(2, 0xC0, {put("statement", "{\"v\":9}")}, w.take());
  add_op(3, 0xC0, {put("statement", "{}")}, std::vector<std::uint8_t>{0xFF});  // not CBOR at all
  // If the skipped op lost its place in the order, this put would count as not having seen the
  // first one and would raise a conflict, since device and value both differ.
  const OpId later = add(4, kB, put("statement", "{\"v\":2}", skipped));
  replay();
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(cell("statement"), std::make_pair(std::string("{\"v\":2}"), hex(later)));
  // The payload of the skipped op was stored, but it neither wrote a cell nor became the row's
  // creator.
  EXPECT_EQ(scalar("SELECT created_op FROM ws_row"), hex(first));
}

// The ops are inserted in the reverse of their canonical order. The op with no number comes last
// despite its low device byte, so it writes the cell, while number 1 creates the row.
TEST_F(ReplayTest, CanonicalOrderPutsUnnumberedOpsLastAndDecidesCreatedOp) {
  const OpId unpushed = add(std::nullopt, 0x01, put("statement", "{\"v\":\"unpushed\"}"));
  const OpId second = add(2, 0xFF, put("statement", "{\"v\":\"second\"}"));
  const OpId first = add(1, 0xEE, put("statement", "{\"v\":\"first\"}"));
  replay();
  EXPECT_EQ(scalar("SELECT created_op FROM ws_row"), hex(first));
  EXPECT_EQ(scalar("SELECT last_op FROM ws_row"), hex(unpushed));
  EXPECT_EQ(cell("statement").second, hex(unpushed));
  (void)second;
}

TEST_F(ReplayTest, PayloadsThatAreNotJsonOrNestTooDeepAreNull) {
  // The limit lies between these two: 127 nested arrays are kept, and the object around the same
  // arrays makes level 128, which reads as null.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  add_op(1, kA, {{"put",
                  {{"bad", "{\"a\":"},
                   {"deep", too_deep},
                   {"fine", deep_ok},
                   {"spaced", " {\"b\" : [1, \"\\/x\"] ,\"a\":1.50} "},
                   {"two", "{} {}"}},
                  std::nullopt}});
  replay();
  EXPECT_EQ(cell("bad").first, "null");
  EXPECT_EQ(cell("deep").first, "null");
  EXPECT_EQ(cell("fine").first, deep_ok);
  // Canonical form sorts the members, drops the spaces, shortens 1.50 to 1.5 and writes the
  // escaped slash plainly.
  EXPECT_EQ(cell("spaced").first, "{\"a\":1.5,\"b\":[1,\"/x\"]}");
  // A second value after the first makes the whole text invalid, so the first is not kept either.
  EXPECT_EQ(cell("two").first, "null");
}

TEST_F(ReplayTest, ReplayingAgainChangesNothing) {
  const OpId a1 = add(1, kA, put("statement", "{\"v\":1}"));
  add(2, kB, put("statement", "{\"v\":2}", a1));
  // It saw a1 but not the kB put in between, which gives the first conflict. The freeze after it
  // gives the second.
  add(3, kA, put("statement", "{\"v\":3}", a1));
  add(4, kA, freeze("nope"));
  add_op(5, kB, {event({{"seen", "{}"}})});
  replay();
  const std::string once = testing::derived_state(*db_);
  replay();
  EXPECT_EQ(testing::derived_state(*db_), once);
  // A replay that added to the old conflicts instead of replacing them would show more than two
  // here.
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_conflict"), "2");
}

TEST_F(ReplayTest, TouchesOnlyItsOwnRow) {
  // One op touches both rows, so the replay must pick out the changes of the row it was asked for
  // and leave the other alone.
  add_op(1, kA, {put("statement", "{\"v\":1}"), {"put", {{"statement", "{}"}}, std::nullopt, "statement", "s2"}});
  replay("statement", "s2");
  EXPECT_EQ(scalar("SELECT group_concat(row_id) FROM ws_row"), "s2");
  replay("statement", "s1");
  const std::string both = testing::derived_state(*db_);
  // Replaying s2 once more must leave the derived rows of s1 as they were, so the dump of all
  // derived state stays equal.
  replay("statement", "s2");
  EXPECT_EQ(testing::derived_state(*db_), both);
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_row"), "2");
}

}  // namespace
}  // namespace tallyhand::store
