// The row readers, on a real database whose op log and derived rows are written directly, the
// way the commit and the replay lay them out.
#include "store/read.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/canonical_cbor.hpp"
#include "base/encoding.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

using nlohmann::json;

// Filling the whole id with one byte makes ids compare in tag order and lets a test read the tag
// back from any byte, as HistoryTest::ids does with op_id[0].
OpId op(std::uint8_t tag) {
  OpId id{};
  id.fill(tag);
  return id;
}

Id16 id16(std::uint8_t tag) {
  Id16 id{};
  id.fill(tag);
  return id;
}

// Gives each test a newly created database under dir_. The insert helpers write log and derived
// tables straight through SQL, so a test can build states in any order, including values that are
// not valid JSON, and then call the readers on db_.
class ReadTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto opened = create_workspace_db(dir_ / "workspace.db", testing::test_key(3));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // The database file lives under dir_, so the connection is dropped before the base fixture
    // tears down.
    db_.reset();
    TempDirTest::TearDown();
  }

  // ASSERT_TRUE leaves only this helper on failure. The failure is recorded, but the calling test
  // keeps running.
  void run(Statement& statement) { ASSERT_TRUE(statement.run().has_value()); }

  // One ws_op row; `device_bytes`, when given, is stored in place of the device id.
  void insert_op(const OpId& id, std::optional<std::int64_t> seq, const Id16& device, const Id16& incarnation,
                 std::int64_t n, const std::string& stream = "authored",
                 const std::vector<std::uint8_t>& skeleton = {0x80},
                 const std::vector<std::uint8_t>& device_bytes = {}) {
    // The default skeleton 0x80 is an empty CBOR array. That is enough for the event tests, whose
    // order comes from the columns; the history tests pass a real encoded skeleton.
    auto s = db_->prepare("INSERT INTO ws_op (op_id, stream, seq, device, incarnation, n, skeleton, signature)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, zeroblob(64))");
    ASSERT_TRUE(s.has_value());
    s->bind_blob(1, id).bind_text(2, stream);
    // An absent seq becomes NULL, which marks an op without a relay number. Such ops sort after
    // the numbered ones.
    if (seq) {
      s->bind_int(3, *seq);
    } else {
      s->bind_null(3);
    }
    // Empty device_bytes means "use device", so this helper cannot store a zero-length device
    // column.
    if (device_bytes.empty()) {
      s->bind_blob(4, device);
    } else {
      s->bind_blob(4, device_bytes);
    }
    s->bind_blob(5, incarnation).bind_int(6, n).bind_blob(7, skeleton);
    run(*s);
  }

  // The change argument is the position of the change inside its op. It has to agree with the
  // order of changes in the skeleton stored for the same op.
  void insert_op_row(const OpId& id, int change, const std::string& table, const std::string& row_id) {
    auto s = db_->prepare("INSERT INTO ws_op_row (op_id, change, tbl, row_id) VALUES (?1, ?2, ?3, ?4)");
    s->bind_blob(1, id).bind_int(2, change).bind_text(3, table).bind_text(4, row_id);
    run(*s);
  }

  // Parameter 5 fills both created_op and last_op with a filler id that has no ws_op row. The
  // readers tested on these rows do not need that op to exist.
  void insert_row(const std::string& table, const std::string& row_id, bool deleted = false, bool frozen = false) {
    auto s = db_->prepare("INSERT INTO ws_row (tbl, row_id, deleted, frozen, created_op, last_op)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
    s->bind_text(1, table).bind_text(2, row_id).bind_int(3, deleted ? 1 : 0).bind_blob(5, op(0xEE));
    // The frozen column is a nullable blob, and a non-null value is what makes a row frozen. These
    // filler bytes are not the row's real content hash.
    if (frozen) {
      s->bind_blob(4, op(0xF0));
    } else {
      s->bind_null(4);
    }
    run(*s);
  }

  // The value is stored exactly as given, neither parsed nor canonicalised, so a test can plant
  // odd spacing or broken JSON.
  void insert_cell(const std::string& table, const std::string& row_id, const std::string& group,
                   const std::string& value) {
    auto s = db_->prepare("INSERT INTO ws_cell (tbl, row_id, grp, value, op_id) VALUES (?1, ?2, ?3, ?4, ?5)");
    s->bind_text(1, table).bind_text(2, row_id).bind_text(3, group).bind_text(4, value).bind_blob(5, op(0xEE));
    run(*s);
  }

  // Events are tied to the log by op id and change number. The op's ws_op row must be inserted as
  // well, since its columns decide where the event sorts.
  void insert_event(const std::string& row_id, const OpId& id, int change, const std::string& kind,
                    const std::string& value) {
    auto s = db_->prepare("INSERT INTO ws_event (tbl, row_id, op_id, change, kind, value)"
                          " VALUES ('lifecycle_event', ?1, ?2, ?3, ?4, ?5)");
    s->bind_text(1, row_id).bind_blob(2, id).bind_int(3, change).bind_text(4, kind).bind_text(5, value);
    run(*s);
  }

  std::vector<std::string> event_kinds(const std::string& row_id) {
    std::vector<std::string> kinds;
    // The result gets a name before the loop, because iterating straight over value() of a
    // temporary could leave the loop reading a destroyed vector.
    const auto events = read_events(*db_, "lifecycle_event", row_id).value();
    for (const Event& e : events) kinds.push_back(e.kind);
    return kinds;
  }

  std::optional<WorkspaceDb> db_;
};

// The identity text has extra spaces and puts title before isrc, so the checks pass only if the
// cell is parsed rather than handed back as text.
TEST_F(ReadTest, ReadsARowWithItsGroupsFlagsAndContentHash) {
  insert_row("track", "t1");
  insert_cell("track", "t1", "identity", R"( { "title" : "Blue",  "isrc" : "GB1" } )");
  insert_cell("track", "t1", "codes", "{}");

  auto row = read_row(*db_, "track", "t1");
  // The outer has_value says the query succeeded, the inner one says the row exists. A missing row
  // is therefore not an error.
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->has_value());
  const RowView& view = **row;
  EXPECT_FALSE(view.deleted);
  EXPECT_FALSE(view.frozen);
  ASSERT_EQ(view.groups.size(), 2u);
  // Groups iterate by name, so "codes" comes first although it was inserted second.
  EXPECT_EQ(view.groups.begin()->first, "codes");
  EXPECT_EQ(view.groups.at("identity"), json({{"isrc", "GB1"}, {"title", "Blue"}}));
  EXPECT_EQ(view.content, content_hash(view.groups));
  EXPECT_EQ(read_cells(*db_, "track", "t1").value(), view.groups);
}

// The two readers treat deletion differently: read_row returns the row with its flag and its
// cells, while list_row_ids leaves it out.
TEST_F(ReadTest, ADeletedRowIsStillARowButNotListed) {
  insert_row("track", "gone", /*deleted=*/true);
  insert_cell("track", "gone", "identity", R"({"title":"Old"})");
  insert_row("report", "r1", false, /*frozen=*/true);

  auto gone = read_row(*db_, "track", "gone").value();
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->deleted);
  EXPECT_EQ(gone->groups.at("identity").at("title"), "Old");
  EXPECT_TRUE(list_row_ids(*db_, "track").value().empty());

  auto frozen = read_row(*db_, "report", "r1").value();
  ASSERT_TRUE(frozen.has_value());
  EXPECT_TRUE(frozen->frozen);
  EXPECT_TRUE(frozen->groups.empty());
  // A row without cells hashes the empty input. The content is computed from the groups, not
  // copied from the frozen column, which holds 0xF0 bytes here.
  EXPECT_EQ(frozen->content, base::blake3_hash(std::string_view()));
}

// A table name is just a value to match in the query, so an unknown one gives an empty successful
// result, the same as an unknown row id.
TEST_F(ReadTest, MissingRowsAndUnknownTablesReadAsNothing) {
  insert_row("track", "t1");
  EXPECT_FALSE(read_row(*db_, "track", "t2").value().has_value());
  EXPECT_FALSE(read_row(*db_, "no_such_table", "t1").value().has_value());
  EXPECT_TRUE(read_cells(*db_, "no_such_table", "t1").value().empty());
  EXPECT_TRUE(list_row_ids(*db_, "no_such_table").value().empty());
}

// Ids compare as bytes, not as numbers or by locale: "10" precedes "9" because '1' is 0x31 and '9'
// is 0x39, upper case precedes lower case, "a" precedes the longer "ab", and the two-byte
// character starting 0xC3 comes last.
TEST_F(ReadTest, ListsLiveRowIdsInByteOrder) {
  for (const char* id : {"b", "B", "\xC3\xA9", "ab", "10", "9", "a"}) insert_row("artist", id);
  // This row and the next must not show up: one is deleted, the other belongs to another table.
  insert_row("artist", "deleted", true);
  insert_row("person", "other-table");
  EXPECT_EQ(list_row_ids(*db_, "artist").value(),
            (std::vector<std::string>{"10", "9", "B", "a", "ab", "b", "\xC3\xA9"}));
}

// One unreadable cell must not make the whole row unreadable, so it becomes a JSON null and the
// read still succeeds.
TEST_F(ReadTest, ACellThatIsNotJsonReadsAsNull) {
  insert_row("track", "t1");
  insert_cell("track", "t1", "identity", "{not json");
  auto row = read_row(*db_, "track", "t1").value();
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(row->groups.at("identity").is_null());
  // The hash covers the four bytes "null".
  const std::string input = std::string("\0\0\0\0\0\0\0\x08", 8) + "identity" + std::string("\0\0\0\0\0\0\0\x04", 8) + "null";
  // Each part is preceded by its length as eight big-endian bytes: "identity" has 8 bytes and
  // "null" has 4.
  EXPECT_EQ(row->content, base::blake3_hash(input));
}

// The hashed input is, for each group in name order, name length, name, value length and canonical
// value. Group "b" is set first here, yet "a" leads the expected bytes.
TEST_F(ReadTest, ContentHashLaysOutNamesAndCanonicalValues) {
  Groups groups;
  groups["b"] = json::parse(R"({ "x" : 1 })");
  groups["a"] = json::object();
  // The explicit count of 8 is needed because the literals begin with zero bytes; without it the
  // string would end at the first one and be empty. The last length is 7 because {"x":1} has seven
  // characters.
  const std::string input = std::string("\0\0\0\0\0\0\0\x01", 8) + "a" + std::string("\0\0\0\0\0\0\0\x02", 8) + "{}" +
                            std::string("\0\0\0\0\0\0\0\x01", 8) + "b" + std::string("\0\0\0\0\0\0\0\x07", 8) +
                            R"({"x":1})";
  EXPECT_EQ(content_hash(groups), base::blake3_hash(input));
  EXPECT_EQ(content_hash({}), base::blake3_hash(std::string_view()));

  // Only names and values count: not the stored text's spacing or key order.
  Groups same;
  same["a"] = json::parse(" { } ");
  same["b"] = json::parse(R"({"x":1})");
  EXPECT_EQ(content_hash(same), content_hash(groups));
  // The integer 1 and the number 1.0 have different canonical texts and so different hashes,
  // although nlohmann's == treats them as equal.
  same["b"] = json::parse(R"({"x":1.0})");
  EXPECT_NE(content_hash(same), content_hash(groups));
}

TEST_F(ReadTest, ReadsEventsInCanonicalOpOrder) {
  // Numbered ops first by relay number, then unnumbered ones by device, incarnation and n; an
  // authored and a derived op agreeing on all of those by stream, then op id.
  const auto unpushed = std::nullopt;
  insert_op(op(0x01), unpushed, id16(1), id16(1), 1);  // older than the numbered ones, but unpushed
  // Relay number 7 is inserted before 3, so insertion order cannot produce the expected result.
  insert_op(op(0x02), 7, id16(9), id16(1), 4);
  insert_op(op(0x03), 3, id16(9), id16(1), 3);
  // Incarnation is compared before n: this op has n 1 but still sorts after the op with
  // incarnation 1 and n 2.
  insert_op(op(0x04), unpushed, id16(1), id16(2), 1);
  insert_op(op(0x05), unpushed, id16(1), id16(1), 2);
  // Both twins use device 0, which puts them ahead of the device 1 ops that also lack a relay
  // number. The derived one is inserted first but must come second.
  insert_op(op(0x07), unpushed, id16(0), id16(1), 1, "derived");
  insert_op(op(0x06), unpushed, id16(0), id16(1), 1, "authored");

  insert_event("e", op(0x01), 0, "unpushed-n1", "1");
  // Change 1 is stored before change 0 of the same op, so the order within an op has to come from
  // the change number.
  insert_event("e", op(0x02), 1, "seq7-change1", "{\"b\":2,\"a\":1}");
  insert_event("e", op(0x02), 0, "seq7-change0", "null");
  insert_event("e", op(0x03), 0, "seq3", "\"x\"");
  insert_event("e", op(0x04), 0, "unpushed-incarnation2", "[1]");
  insert_event("e", op(0x05), 0, "unpushed-n2", "bad json");
  insert_event("e", op(0x07), 0, "derived-twin", "0");
  insert_event("e", op(0x06), 0, "authored-twin", "0");
  // This event shares op 0x01 with row "e" but belongs to another row, so it must not appear in
  // that row's list.
  insert_event("other", op(0x01), 1, "other-row", "0");

  EXPECT_EQ(event_kinds("e"),
            (std::vector<std::string>{"seq3", "seq7-change0", "seq7-change1", "authored-twin", "derived-twin",
                                      "unpushed-n1", "unpushed-n2", "unpushed-incarnation2"}));
  const auto events = read_events(*db_, "lifecycle_event", "e").value();
  // Values come back parsed: the stored quotes are gone from "x", and index 6, which is
  // "unpushed-n2", held text that is not JSON and reads as null.
  EXPECT_EQ(events[0].value, "x");
  EXPECT_EQ(events[2].value, json({{"a", 1}, {"b", 2}}));
  EXPECT_TRUE(events[6].value.is_null());
  EXPECT_TRUE(read_events(*db_, "lifecycle_event", "nothing").value().empty());
}

// Adds ops with real encoded skeletons, because the history reader takes author, action, time and
// touched rows from there and not from table columns.
class HistoryTest : public ReadTest {
 protected:
  // Stores an op whose skeleton names the rows; answers its id.
  OpId add(std::uint8_t tag, std::uint64_t time, std::vector<RowRef> rows, std::string stream = "authored") {
    Skeleton s;
    s.stream = stream == "authored" ? Stream::authored : Stream::derived;
    s.device = id16(tag);
    s.n = 1;
    s.author_kind = "user";
    // std::to_string widens the tag to int and prints it in decimal, so tag 0x20 gives
    // "author-32".
    s.author_name = "author-" + std::to_string(tag);
    s.action = "action-" + std::to_string(tag);
    s.time_ms = time;
    for (const RowRef& r : rows) s.changes.push_back({r.table, r.row_id, ChangeKind::put, std::nullopt, {}});
    // The id is the repeated tag, not a hash of the skeleton, so a test can choose which op wins
    // when two times are equal.
    const OpId id = op(tag);
    insert_op(id, std::nullopt, id16(tag), id16(1), 1, stream, encode_skeleton(s));
    // The same rows go into ws_op_row, with their index as change number, to match the order of
    // s.changes.
    for (std::size_t i = 0; i < rows.size(); ++i) insert_op_row(id, static_cast<int>(i), rows[i].table, rows[i].row_id);
    return id;
  }

  // Reduces the entries to their tags, so that order, filter and limit can be checked in one
  // comparison.
  std::vector<std::uint8_t> ids(const std::optional<RowRef>& row, std::size_t limit) {
    std::vector<std::uint8_t> tags;
    const auto entries = read_authored_ops(*db_, row, limit).value();
    for (const HistoryEntry& e : entries) tags.push_back(e.op_id[0]);
    return tags;
  }
};

TEST_F(HistoryTest, ListsAuthoredOpsNewestFirstWithEveryRowTheyTouched) {
  add(0x10, 1000, {{"track", "t1"}});
  add(0x20, 3000, {{"track", "t1"}, {"artist", "a1"}});
  add(0x30, 2000, {{"artist", "a1"}});
  add(0x40, 3000, {{"track", "t2"}});  // same time as 0x20: the greater op id comes first
  // This op has the latest time and touches t1, yet it must be absent from each list below because
  // its stream is derived.
  add(0x50, 9000, {{"track", "t1"}}, "derived");

  EXPECT_EQ(ids(std::nullopt, 100), (std::vector<std::uint8_t>{0x40, 0x20, 0x30, 0x10}));
  EXPECT_EQ(ids(std::nullopt, 2), (std::vector<std::uint8_t>{0x40, 0x20}));
  // A limit of 0 means no entries, not an unlimited list.
  EXPECT_TRUE(ids(std::nullopt, 0).empty());
  EXPECT_EQ(ids(RowRef{"track", "t1"}, 100), (std::vector<std::uint8_t>{0x20, 0x10}));

  // The filter chooses ops, not rows: the op found through a1 still reports t1 as well, in change
  // order.
  const auto entries = read_authored_ops(*db_, RowRef{"artist", "a1"}, 10).value();
  ASSERT_EQ(entries.size(), 2u);
  const HistoryEntry& both = entries[0];
  EXPECT_EQ(both.op_id, op(0x20));
  EXPECT_EQ(both.device, id16(0x20));
  EXPECT_EQ(both.author, "author-32");
  EXPECT_EQ(both.action, "action-32");
  EXPECT_EQ(both.time_ms, 3000u);
  EXPECT_EQ(both.rows, (std::vector<RowRef>{{"track", "t1"}, {"artist", "a1"}}));
}

// An op whose skeleton or device column cannot be used is dropped without failing the read, so the
// good op stays visible among the bad ones.
TEST_F(HistoryTest, LeavesOutOpsWhoseSkeletonDoesNotFit) {
  add(0x10, 1000, {{"track", "t1"}});
  using base::CborValue;
  const std::vector<CborValue> thirteen(13, CborValue::unsigned_integer(0));
  // Swaps a single element of an encoded default skeleton, so each misfit built this way has one
  // known reason to be rejected. The index must lie in 0 to 12, as it is not checked.
  auto skeleton_with = [&](std::size_t index, CborValue value) {
    auto items = base::decode_cbor(encode_skeleton(Skeleton{})).value().as_array();
    items[index] = std::move(value);
    return base::encode_cbor(CborValue::array(std::move(items)));
  };
  const std::vector<std::vector<std::uint8_t>> misfits = {
      {0xff},                                                              // not CBOR
      base::encode_cbor(CborValue::array({thirteen.begin(), thirteen.end() - 1})),  // 12 elements
      skeleton_with(8, CborValue::array({CborValue::text("user")})),      // no author name
      skeleton_with(9, CborValue::unsigned_integer(1)),                   // action not a text
      skeleton_with(11, CborValue::integer(-5)),                          // negative time
      skeleton_with(12, CborValue::text("changes")),                      // changes not an array
  };
  // The six misfits take tags 0x80 to 0x85, clear of the 0x10, 0x90 and 0xA0 used by the other
  // ops.
  std::uint8_t tag = 0x80;
  for (const auto& skeleton : misfits) {
    insert_op(op(tag), std::nullopt, id16(tag), id16(1), 1, "authored", skeleton);
    ++tag;
  }
  // The skeleton is usable here. Only the device column is off, with 15 bytes where an Id16 needs
  // 16.
  insert_op(op(0x90), std::nullopt, id16(0x90), id16(1), 1, "authored",  // a device column of the wrong width
            skeleton_with(11, CborValue::unsigned_integer(5)), std::vector<std::uint8_t>(15, 1));

  // Change entries that do not name a table and a row add no row, but keep the op.
  insert_op(op(0xA0), std::nullopt, id16(0xA0), id16(1), 1, "authored",
            skeleton_with(12, CborValue::array({CborValue::array({CborValue::text("track")}), CborValue::text("loose"),
                                                CborValue::array({CborValue::text("track"), CborValue::text("t9")})})));
  const auto entries = read_authored_ops(*db_, std::nullopt, 100).value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].op_id, op(0x10));
  EXPECT_EQ(entries[1].op_id, op(0xA0));
  // Of the three change entries, one lacks a row id and one is not an array, so only the last
  // yields a row. No ws_op_row was written for this op, which shows that the rows come from the
  // skeleton.
  EXPECT_EQ(entries[1].rows, (std::vector<RowRef>{{"track", "t9"}}));
}

TEST_F(ReadTest, CachedStatementsServeRepeatedAndNestedReads) {
  insert_row("track", "t1");
  insert_cell("track", "t1", "identity", "{}");
  // The repetition reuses a cached statement; one left unreset or with stale bindings would spoil
  // the count in a later round.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(read_cells(*db_, "track", "t1").value().size(), 1u);

  // Two leases of one text at once are two statements.
  auto first = db_->cached("SELECT row_id FROM ws_row WHERE tbl = ?1");
  auto second = db_->cached("SELECT row_id FROM ws_row WHERE tbl = ?1");
  ASSERT_TRUE(first.has_value() && second.has_value());
  // If both leases shared one statement, binding and stepping the second would move the first off
  // its current row.
  EXPECT_NE((*first)->handle(), (*second)->handle());
  (*first)->bind_text(1, "track");
  ASSERT_TRUE((*first)->step().value());
  (*second)->bind_text(1, "nothing");
  EXPECT_FALSE((*second)->step().value());
  // The first lease still stands on its row after the second has run to its end.
  EXPECT_EQ((*first)->column_text(0), "t1");
}

// ws_row still holds t1, so only reading the cells can fail. That must surface as an error and not
// as a missing row or a row without groups.
TEST_F(ReadTest, DatabaseErrorsAreReported) {
  ASSERT_TRUE(db_->execute("DROP TABLE ws_cell").has_value());
  insert_row("track", "t1");
  auto row = read_row(*db_, "track", "t1");
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind(), StoreError::Kind::database);
  // The text after the prefix is SQLite's own message.
  EXPECT_EQ(row.error().message(), "database error: no such table: ws_cell");
}

}  // namespace
}  // namespace tallyhand::store
