// The local commit on a real database: the refusals and their order, the op it writes (skeleton,
// payloads, chain, outbox, signature), and that a failure at any point leaves nothing behind.
#include "store/commit.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "crypto/random.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::store {
namespace {

using nlohmann::json;
using testing::id16;


// Runs commits on a fresh database with a fixed device, author, time and counted salts, so the
// same changes give the same op in each run. The tests compare everything() before and after a
// failing commit, and use skeleton_of() and scalar() to look at what a successful one stored.
class CommitTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ / "workspace.db";
    auto created = create_workspace_db(path_, testing::test_key(4));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
  }
  void TearDown() override {
    // Closes the database before the base class cleans up, while its files are still in place.
    db_.reset();
    TempDirTest::TearDown();
  }

  // Commits one action under fixed names and a fixed time. Without a source of its own, each call
  // starts a new count at 0, so separate commits use the same salts; a test that needs the random
  // source to fail passes one in.
  std::expected<OpId, CommitError> commit(const std::vector<RowChange>& changes, Stream stream = Stream::authored,
                                          const RandomSource* random = nullptr) {
    const RandomSource source = random != nullptr ? *random : testing::counting_random(0);
    return commit_changes(*db_, identity_, stream, author_, "test.action", 1'700'000'000'123, changes, source);
  }
  // For commits that have to succeed. A failure marks the test and gives an all-zero id, so the
  // test goes on and later checks may fail as a result.
  OpId must_commit(const std::vector<RowChange>& changes, Stream stream = Stream::authored) {
    auto committed = commit(changes, stream);
    EXPECT_TRUE(committed.has_value()) << (committed ? "" : message(committed.error()));
    return committed.value_or(OpId{});
  }

  // The first column of the first row as text. "none" means no row or a failed query, "NULL" a
  // null value, and a blob comes as lower-case hex, so it can be compared with hex_encode of an
  // id.
  std::string scalar(const std::string& sql) {
    auto query = db_->prepare(sql);
    EXPECT_TRUE(query.has_value()) << sql;
    if (!query || !query->step().value_or(false)) return "none";
    if (query->column_is_null(0)) return "NULL";
    // The type is asked before any text is read, because SQLite's column type is no longer defined
    // after a conversion.
    if (sqlite3_column_type(query->handle(), 0) == SQLITE_BLOB) return base::hex_encode(query->column_blob(0));
    return std::string(query->column_text(0));
  }

  // Everything a commit writes, as one text.
  std::string everything() {
    // The derived state is compared in full, the op tables by their row counts, and the chain by
    // stream, number and head. A change in any of these parts makes the two texts differ.
    std::string out = testing::derived_state(*db_);
    for (const char* sql : {"SELECT count(*) FROM ws_op", "SELECT count(*) FROM ws_op_payload",
                            "SELECT count(*) FROM ws_op_row", "SELECT count(*) FROM local_outbox",
                            "SELECT group_concat(stream || n || hex(head)) FROM local_chain"}) {
      out += scalar(sql) + "\n";
    }
    return out;
  }

  // Decodes the skeleton from the stored bytes, so the tests judge what was written and not what
  // commit_changes had in memory.
  Skeleton skeleton_of(const OpId& id) {
    auto query = db_->prepare("SELECT skeleton FROM ws_op WHERE op_id = ?1");
    query->bind_blob(1, id);
    EXPECT_TRUE(query->step().value_or(false));
    auto decoded = decode_skeleton(query->column_blob(0));
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(Skeleton{});
  }

  // Kept apart from the open database because the crash test closes it and opens the same path
  // again.
  std::filesystem::path path_;
  std::optional<WorkspaceDb> db_;
  DeviceIdentity identity_ = testing::test_identity(id16(0x77), 0x11);
  OpAuthor author_{OpAuthor::Kind::user, "Ann"};
};

// A workspace with a live track, an open statement, a frozen statement and a deleted track.
class CommitRefusalTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    // Two commits are needed: changes are judged against the rows as they were before their
    // action, so a row cannot be created and frozen or removed in the same one.
    must_commit({RowChange::put("track", "t1", {{"identity", {{"title", "One"}}}}),
                 RowChange::put("statement", "s1", {{"statement", {{"total", "10"}}}}),
                 RowChange::put("statement", "frozen", {{"statement", {{"total", "20"}}}}),
                 RowChange::put("track", "gone", {{"identity", json::object()}})});
    // A freeze names the content hash it expects, so the current one is read back first.
    auto frozen = read_row(*db_, "statement", "frozen");
    must_commit({RowChange::freeze("statement", "frozen", frozen.value()->content),
                 RowChange::remove("track", "gone")});
  }
};

TEST_F(CommitRefusalTest, EachRefusalHasItsNumberAndMessageAndWritesNothing) {
  // The real hash with one bit changed in its last byte, so a comparison that stopped early would
  // accept it.
  ContentHash wrong = read_row(*db_, "statement", "s1").value()->content;
  wrong[31] ^= 1;
  // A change that is valid by itself. Cases that use it are refused for something else in the
  // action.
  const Groups identity{{"identity", json::object()}};
  struct Case {
    std::string name;
    std::vector<RowChange> changes;
    Stream stream;
    int number;
    std::string message;
  };
  // The numbers name the rules but are not the order in which they are tried. Writing `file` as an
  // array from the authored stream breaks rules 2 and 8 and gives 8; with the unknown group zz
  // added it gives 1. A group name that is not UTF-8 gives 9 even before rule 1. The bytes ed a0
  // 80 encode a surrogate, which UTF-8 does not allow.
  const std::vector<Case> cases{
      {"unknown table", {RowChange::put("tracks", "t1", identity)}, Stream::authored, 0, "no table is called tracks"},
      {"unknown group, reported before the stream and object rules",
       {RowChange::put("document", "d1", {{"file", json::array()}, {"zz", json::object()}})}, Stream::authored, 1,
       "table document has no column group zz"},
      {"group value not an object", {RowChange::put("track", "t1", {{"identity", json::array()}})}, Stream::authored, 2,
       "a column group is a JSON object of its columns"},
      {"put on a frozen row", {RowChange::put("statement", "frozen", {})}, Stream::authored, 3,
       "the row is frozen: corrections are new rows"},
      {"delete of a frozen row", {RowChange::remove("statement", "frozen")}, Stream::authored, 3,
       "the row is frozen: corrections are new rows"},
      {"freeze of a frozen row, before its hash is compared", {RowChange::freeze("statement", "frozen", wrong)},
       Stream::authored, 3, "the row is frozen: corrections are new rows"},
      {"freeze at a hash one byte off", {RowChange::freeze("statement", "s1", wrong)}, Stream::authored, 4,
       "the row changed since it was looked at: nothing was frozen"},
      {"delete of a missing row", {RowChange::remove("track", "none")}, Stream::authored, 5, "the row does not exist"},
      {"undelete of a missing row", {RowChange::undelete("track", "none")}, Stream::authored, 5,
       "the row does not exist"},
      {"freeze of a missing row", {RowChange::freeze("statement", "none", wrong)}, Stream::authored, 5,
       "the row does not exist"},
      {"event on an entity table", {RowChange::event("track", "t1", "replaced", 1)}, Stream::authored, 6,
       "this kind of change does not apply to this table"},
      {"put on the events table", {RowChange::put("lifecycle_event", "t1", {})}, Stream::authored, 6,
       "this kind of change does not apply to this table"},
      {"freeze of an entity row", {RowChange::freeze("track", "t1", wrong)}, Stream::authored, 6,
       "this kind of change does not apply to this table"},
      {"no changes", {}, Stream::authored, 7, "an action changes at least one row"},
      {"empty put on a missing row", {RowChange::put("track", "new", {})}, Stream::authored, 7,
       "an action changes at least one row"},
      {"derived-only group from the authored stream, before the object rule",
       {RowChange::put("document", "d1", {{"file", json::array()}})}, Stream::authored, 8,
       "column group file of document is not written from this stream"},
      {"other group from the derived stream", {RowChange::put("document", "d1", {{"filing", json::object()}})},
       Stream::derived, 8, "column group filing of document is not written from this stream"},
      {"table without derived-only groups from the derived stream", {RowChange::put("track", "t1", identity)},
       Stream::derived, 8, "column group identity of track is not written from this stream"},
      {"the first refused change decides",
       {RowChange::put("track", "t2", identity), RowChange::remove("track", "none"), RowChange::put("x", "y", {})},
       Stream::authored, 5, "the row does not exist"},
      {"changes are judged against the rows before the action",
       {RowChange::put("track", "t2", identity), RowChange::remove("track", "t2")}, Stream::authored, 5,
       "the row does not exist"},
      {"a row id that is not UTF-8", {RowChange::put("track", "t\xff", identity)}, Stream::authored, 9,
       "a text of the action is not valid UTF-8"},
      {"a group name that is not UTF-8, before the group rule", {RowChange::put("track", "t1", {{"\xc3", json::object()}})},
       Stream::authored, 9, "a text of the action is not valid UTF-8"},
      {"a string inside a value", {RowChange::put("track", "t1", {{"identity", {{"title", {"a", "\xed\xa0\x80"}}}}})},
       Stream::authored, 9, "a text of the action is not valid UTF-8"},
      {"a member name inside a value", {RowChange::put("track", "t1", {{"identity", {{"\xff", 1}}}})},
       Stream::authored, 9, "a text of the action is not valid UTF-8"},
      {"an event kind", {RowChange::event("lifecycle_event", "t1", "re\x80", 1)}, Stream::authored, 9,
       "a text of the action is not valid UTF-8"},
  };
  // Taken once for all cases: since no refusal may write anything, the same text has to hold after
  // each of them.
  const std::string before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto committed = commit(c.changes, c.stream);
    ASSERT_FALSE(committed.has_value());
    const auto* refusal = std::get_if<WriteError>(&committed.error());
    // A refusal is a WriteError. A StoreError here would mean that the database failed and no rule
    // was reached.
    ASSERT_NE(refusal, nullptr) << message(committed.error());
    EXPECT_EQ(refusal->number(), c.number);
    EXPECT_EQ(refusal->message(), c.message);
    EXPECT_EQ(everything(), before);
    // Autocommit is 1 only outside a transaction. One left open would not show in the tables, but
    // the next BEGIN on this connection would fail.
    EXPECT_EQ(sqlite3_get_autocommit(db_->connection()), 1) << "the transaction was left open";
  }
}

// An author or action name that is not UTF-8 would be written into the skeleton, which every
// reader then refuses: the op would be stored while its row never appears. Refused, nothing written.
TEST_F(CommitRefusalTest, AnAuthorOrActionThatIsNotTextWritesNothing) {
  const std::string before = everything();
  // Valid by itself, so only the author or the action name can be the reason for the refusal.
  const std::vector<RowChange> put{RowChange::put("track", "t9", {{"identity", json::object()}})};
  const OpAuthor bad_author{OpAuthor::Kind::user, "u\xff"};
  // Each pair breaks one text only. The byte ff never occurs in UTF-8, and c0 af is an overlong
  // form of '/', which a check of the bit patterns alone would let through.
  for (const auto& [who, action] : {std::pair{bad_author, std::string("test.action")},
                                    std::pair{author_, std::string("act\xc0\xaf")}}) {
    auto committed = commit_changes(*db_, identity_, Stream::authored, who, action, 1, put, testing::counting_random(0));
    ASSERT_FALSE(committed.has_value());
    ASSERT_TRUE(std::holds_alternative<WriteError>(committed.error()));
    EXPECT_EQ(std::get<WriteError>(committed.error()).kind(), WriteError::Kind::not_text);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(CommitRefusalTest, AcceptedEdgeCases) {
  // An empty put on an existing row: an op with no commitments that still becomes the row's last op.
  const OpId empty = must_commit({RowChange::put("track", "t1", {})});
  // Commitments belong to the groups a change writes, and this one writes none.
  EXPECT_TRUE(skeleton_of(empty).changes.at(0).commitments.empty());
  EXPECT_EQ(scalar("SELECT last_op FROM ws_row WHERE row_id = 't1'"), base::hex_encode(empty));
  // A put on a deleted row is accepted, and the replay revives it.
  must_commit({RowChange::put("track", "gone", {{"codes", {{"isrc", "X"}}}})});
  EXPECT_FALSE(read_row(*db_, "track", "gone").value()->deleted);
  // Events go to the events table for rows that do not exist, and are never refused for freezing.
  must_commit({RowChange::event("lifecycle_event", "frozen", "replaced", {{"by", "s2"}})});
  // The event is found under the id of the frozen statement, in the events table. The next line
  // shows that it did not create a row there.
  EXPECT_EQ(read_events(*db_, "lifecycle_event", "frozen").value().size(), 1u);
  EXPECT_FALSE(read_row(*db_, "lifecycle_event", "frozen").value().has_value());
  // The derived stream writes the derived-only groups.
  must_commit({RowChange::put("document", "d1", {{"file", {{"hash", "ab"}}}, {"reading", json::object()}})},
              Stream::derived);
}

TEST_F(CommitTest, WritesTheSignedOpItsPayloadsChainAndOutbox) {
  // Chosen to show the canonical text expected below: keys sorted on both levels, é and the slash
  // kept as they are, the tab escaped as \t. The commitments are computed over this text, so
  // another spelling of the same JSON would give other commitments.
  const json identity = {{"title", "Caf\xC3\xA9 / Bar\tTwo"}, {"artist", {{"z", 1}, {"a", 2}}}};
  const OpId first = must_commit({RowChange::put("track", "t1", {{"identity", identity}, {"codes", json::object()}}),
                                  RowChange::event("lifecycle_event", "t1", "created", {{"at", 1}})});

  const Skeleton s = skeleton_of(first);
  EXPECT_EQ(s.workspace, identity_.workspace);
  EXPECT_EQ(s.stream, Stream::authored);
  EXPECT_EQ(s.device, identity_.device);
  EXPECT_EQ(s.incarnation, identity_.incarnation);
  // The first op of a stream has number 1, and its head is all zeros because there is no op before
  // it.
  EXPECT_EQ(s.n, 1u);
  EXPECT_EQ(s.head, OpId{});
  EXPECT_EQ(s.author_kind, "user");
  EXPECT_EQ(s.author_name, "Ann");
  EXPECT_EQ(s.action, "test.action");
  EXPECT_EQ(s.reserved, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(s.time_ms, 1'700'000'000'123u);

  // Payloads in group order, each with its own salt from the source, committed in the skeleton.
  const std::string identity_text = "{\"artist\":{\"a\":2,\"z\":1},\"title\":\"Caf\xC3\xA9 / Bar\\tTwo\"}";
  // The put lists identity before codes, but the payloads are expected in name order: codes,
  // identity, then the event of change 1, whose group is the event kind.
  auto payloads = db_->prepare("SELECT change, grp, salt, value FROM ws_op_payload WHERE op_id = ?1 ORDER BY change, grp");
  payloads->bind_blob(1, first);
  std::vector<std::tuple<int, std::string, std::string>> rows;
  std::vector<Salt> salts;
  while (payloads->step().value()) {
    rows.emplace_back(payloads->column_int(0), payloads->column_text(1), payloads->column_text(3));
    Salt salt{};
    std::ranges::copy(payloads->column_blob(2), salt.begin());
    salts.push_back(salt);
  }
  EXPECT_EQ(rows, (std::vector<std::tuple<int, std::string, std::string>>{
                      {0, "codes", "{}"}, {0, "identity", identity_text}, {1, "created", "{\"at\":1}"}}));
  ASSERT_EQ(salts.size(), 3u);
  // The counting source gives 0, 1, 2 and so on. First bytes of 0, 32 and 64 show that each
  // payload drew its own 32 bytes, in the sorted order.
  EXPECT_EQ(salts[0][0], 0);
  EXPECT_EQ(salts[1][0], 32);
  EXPECT_EQ(salts[2][0], 64);
  ASSERT_EQ(s.changes.size(), 2u);
  // The row did not exist before, so there is no op it was seen at. Each commitment is computed
  // from the salt and the stored text, which lets a reader check a payload against the signed
  // skeleton.
  EXPECT_EQ(s.changes[0], (ChangeEntry{"track", "t1", ChangeKind::put, std::nullopt,
                                       {{"codes", commitment_of(salts[0], "{}")},
                                        {"identity", commitment_of(salts[1], identity_text)}}}));
  EXPECT_EQ(s.changes[1], (ChangeEntry{"lifecycle_event", "t1", ChangeKind::event, std::nullopt,
                                       {{"created", commitment_of(salts[2], "{\"at\":1}")}}}));

  // The op id names the stored bytes, and the signature verifies under the device's key.
  auto op = db_->prepare("SELECT skeleton, signature, stream, seq IS NULL, device, incarnation, n FROM ws_op");
  ASSERT_TRUE(op->step().value());
  // The id is computed again from the stored bytes. Any change to them would give another id, and
  // the signature is made over the id.
  EXPECT_EQ(op_id_of(op->column_blob(0)), first);
  // Decoding and encoding again gives the same bytes, so the stored form is the one the encoder
  // makes for this skeleton.
  EXPECT_EQ(encode_skeleton(s), testing::bytes_of(op->column_blob(0)));
  ASSERT_EQ(op->column_blob(1).size(), 64u);
  EXPECT_TRUE(verify_op_signature(identity_.signing_key.public_key(), first,
                                  std::span<const std::uint8_t, 64>(op->column_blob(1).data(), 64)));
  EXPECT_EQ(op->column_text(2), "authored");
  // The column tests whether seq is null: a local commit gives the op no sequence number.
  EXPECT_EQ(op->column_int(3), 1);
  EXPECT_EQ(op->column_int(6), 1);
  EXPECT_EQ(scalar("SELECT group_concat(change || tbl || row_id) FROM ws_op_row"), "0trackt1,1lifecycle_eventt1");
  EXPECT_EQ(scalar("SELECT op_id FROM local_outbox"), base::hex_encode(first));

  // The next op of the stream follows the chain and records what it saw of each row.
  must_commit({RowChange::put("statement", "s1", {{"statement", json::object()}})});
  // The undelete is accepted although t1 was not deleted before the action: the rules ask only
  // that the row exists. The expected content hash is computed from the groups just written.
  const OpId second = must_commit({RowChange::remove("track", "t1"), RowChange::undelete("track", "t1"),
                                   RowChange::freeze("statement", "s1", content_hash({{"statement", json::object()}}))});
  const Skeleton s2 = skeleton_of(second);
  EXPECT_EQ(s2.n, 3u);
  EXPECT_EQ(s2.changes[0].seen, first) << "both changes of one row record the row as it was before the action";
  EXPECT_EQ(s2.changes[1].seen, first);
  EXPECT_TRUE(s2.changes[0].commitments.empty());
  // A freeze stores its hash as hex text in a payload under the group name "frozen", with a salt
  // and a commitment like any other payload.
  const std::string hex_hash = frozen_payload_value(content_hash({{"statement", json::object()}}));
  ASSERT_EQ(s2.changes[2].commitments.size(), 1u);
  EXPECT_EQ(s2.changes[2].commitments[0].group, "frozen");
  EXPECT_EQ(scalar("SELECT value FROM ws_op_payload WHERE grp = 'frozen'"), hex_hash);
  // The salt is read back from the table, so the commitment is checked against what was stored.
  Salt freeze_salt{};
  std::ranges::copy(base::hex_decode(scalar("SELECT salt FROM ws_op_payload WHERE grp = 'frozen'")).value(),
                    freeze_salt.begin());
  EXPECT_EQ(s2.changes[2].commitments[0].commitment, commitment_of(freeze_salt, hex_hash));

  // The derived stream counts on its own.
  const OpId derived = must_commit({RowChange::put("document", "d1", {{"file", json::object()}})}, Stream::derived);
  // Back to 1 with an empty head, although three authored ops exist: number and head are kept per
  // stream.
  EXPECT_EQ(skeleton_of(derived).n, 1u);
  EXPECT_EQ(skeleton_of(derived).head, OpId{});
  EXPECT_EQ(scalar("SELECT group_concat(stream || ':' || n || ':' || lower(hex(head)), ' ') FROM local_chain ORDER BY stream"),
            "authored:3:" + base::hex_encode(second) + " derived:1:" + base::hex_encode(derived));
  // Both streams share one outbox: three authored ops and one derived.
  EXPECT_EQ(scalar("SELECT count(*) FROM local_outbox"), "4");
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_op WHERE seq IS NOT NULL"), "0");
}

TEST_F(CommitTest, TwoChangesOfOneRowReplayItOnce) {
  must_commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
  // The trigger notes each insert into ws_row. It is created after the first commit, so only the
  // replays of the next one are counted. Being temporary, it lives on this connection and not in
  // the database file.
  ASSERT_TRUE(db_->execute("CREATE TEMP TABLE replays (tbl TEXT, row_id TEXT);"
                           "CREATE TEMP TRIGGER count_replays AFTER INSERT ON main.ws_row"
                           " BEGIN INSERT INTO replays VALUES (new.tbl, new.row_id); END;")
                  .has_value());
  must_commit({RowChange::put("track", "t1", {{"identity", {{"title", "A"}}}}),
               RowChange::put("track", "t1", {{"codes", {{"isrc", "B"}}}}),
               RowChange::put("track", "t2", {{"identity", json::object()}})});
  // t1 appears once although two changes name it. A replay per change would give "t1,t1,t2".
  EXPECT_EQ(scalar("SELECT group_concat(row_id) FROM (SELECT row_id FROM replays ORDER BY row_id)"), "t1,t2");
  // Each change keeps its own entry: one from the first commit and two from the second.
  EXPECT_EQ(scalar("SELECT count(*) FROM ws_op_row WHERE row_id = 't1'"), "3");
  EXPECT_EQ(read_cells(*db_, "track", "t1").value(),
            (Groups{{"codes", {{"isrc", "B"}}}, {"identity", {{"title", "A"}}}}));
}

TEST_F(CommitTest, FailedRandomSourceWritesNothing) {
  must_commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
  const std::string before = everything();
  const RandomSource failing = [](std::span<std::uint8_t>) -> std::expected<void, crypto::CryptoError> {
    return std::unexpected(crypto::CryptoError(crypto::CryptoError::Kind::random_failed));
  };
  // The change itself is valid, so the commit gets as far as needing a salt.
  auto committed = commit({RowChange::put("track", "t1", {{"identity", {{"a", 1}}}})}, Stream::authored, &failing);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(message(committed.error()), "the system could not provide random bytes");
  // A failing source is a StoreError, not a WriteError: the action was acceptable and the system
  // could not carry it out.
  ASSERT_TRUE(std::holds_alternative<StoreError>(committed.error()));
  EXPECT_EQ(std::get<StoreError>(committed.error()).kind(), StoreError::Kind::crypto);
  EXPECT_EQ(everything(), before);

  // The system's own source, failing.
  crypto::detail::ScopedRandomFailureForTesting fail;
  // No source is passed here, so the call uses its default one, which the object above makes fail.
  auto system = commit_changes(*db_, identity_, Stream::authored, author_, "a", 1,
                               std::vector{RowChange::put("track", "t1", {{"identity", {{"a", 1}}}})});
  ASSERT_FALSE(system.has_value());
  EXPECT_EQ(message(system.error()), "the system could not provide random bytes");
  EXPECT_EQ(everything(), before);
}

TEST_F(CommitTest, FailingStatementAnywhereLeavesNoTrace) {
  must_commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
  const std::string before = everything();
  // Each statement of the commit in turn fails, from the op insert to the chain step.
  for (const char* table : {"ws_op", "ws_op_payload", "ws_op_row", "ws_cell", "local_outbox", "local_chain"}) {
    SCOPED_TRACE(table);
    // Both inserts and updates are made to fail, since a table may be written either way.
    // RAISE(ABORT) undoes only the statement it stops and leaves the transaction open, so the
    // earlier writes disappear only if the commit itself rolls back.
    const std::string trigger = fmt::format(
        "CREATE TEMP TRIGGER fail_insert BEFORE INSERT ON main.{0} BEGIN SELECT RAISE(ABORT, 'injected'); END;"
        "CREATE TEMP TRIGGER fail_update BEFORE UPDATE ON main.{0} BEGIN SELECT RAISE(ABORT, 'injected'); END;",
        table);
    ASSERT_TRUE(db_->execute(trigger).has_value());
    // The put reaches the cells and the event adds a second change, so the commit has something to
    // write in each table of the list.
    auto committed = commit({RowChange::put("track", "t1", {{"identity", {{"a", 1}}}}),
                             RowChange::event("lifecycle_event", "t1", "edited", true)});
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(message(committed.error()), "database error: injected");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(sqlite3_get_autocommit(db_->connection()), 1);
    // Dropped before the next round, so that only one table fails at a time.
    ASSERT_TRUE(db_->execute("DROP TRIGGER fail_insert; DROP TRIGGER fail_update;").has_value());
  }
  // The first commit took number 1, and after six failed ones the next still gets 2. A gap would
  // break the chain of the stream.
  EXPECT_EQ(skeleton_of(must_commit({RowChange::put("track", "t1", {{"identity", {{"a", 1}}}})})).n, 2u)
      << "no chain step was used up";
}

TEST_F(CommitTest, CrashInTheMiddleOfACommitLeavesNoTrace) {
  must_commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
  const std::string before = everything();
  // EXPECT_EXIT runs its block in a child process, and a SQLite connection must not be carried
  // across a fork. The child opens its own. Exit code 3 means the trigger was reached, 1 that it
  // could not be created, and 0 that the commit ran through; _exit runs no destructors, so nothing
  // in the child rolls back.
  db_.reset();

  // The process dies right after the op reached the outbox, before the chain step and COMMIT.
  EXPECT_EXIT(
      {
        auto db = open_workspace_db(path_, testing::test_key(4)).value();
        sqlite3_create_function(
            db.connection(), "crash", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context*, int, sqlite3_value**) { ::_exit(3); }, nullptr, nullptr);
        if (!db.execute("CREATE TEMP TRIGGER die AFTER INSERT ON main.local_outbox BEGIN SELECT crash(); END;")) {
          ::_exit(1);
        }
        (void)commit_changes(db, identity_, Stream::authored, author_, "a", 1,
                             std::vector{RowChange::put("track", "t1", {{"identity", {{"a", 1}}}})});
        ::_exit(0);
      },
      ::testing::ExitedWithCode(3), "");

  // Opening the file again leaves SQLite to discard the unfinished transaction, as after a real
  // crash.
  db_.emplace(open_workspace_db(path_, testing::test_key(4)).value());
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(skeleton_of(must_commit({RowChange::put("track", "t1", {{"identity", {{"a", 1}}}})})).n, 2u);
}

TEST_F(CommitTest, RefusesToRunInsideAnotherTransaction) {
  ASSERT_TRUE(db_->execute("BEGIN").has_value());
  // SQLite has no nested BEGIN, so the commit fails as a StoreError before it writes anything.
  auto committed = commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
  ASSERT_FALSE(committed.has_value());
  EXPECT_TRUE(std::holds_alternative<StoreError>(committed.error()));
  // On this path the commit must not roll back: that would throw away work the caller did before
  // it. The ROLLBACK below succeeds only while the transaction is still open.
  EXPECT_EQ(sqlite3_get_autocommit(db_->connection()), 0) << "the caller's transaction is the caller's";
  ASSERT_TRUE(db_->execute("ROLLBACK").has_value());
}

TEST_F(CommitTest, ActionsCommittedTogetherAreOpsInOrderEachSeeingTheOneBefore) {
  const Groups groups{{"statement", {{"total", "10"}}}};
  const std::vector<RowChange> put{RowChange::put("statement", "s1", groups)};
  // The row does not exist yet, so the expected hash is computed from the groups that the first
  // action is going to write.
  const std::vector<RowChange> freeze{RowChange::freeze("statement", "s1", content_hash(groups))};
  const std::vector<Action> actions{{"statement.add", put}, {"statement.freeze", freeze}};
  // Within one action a change is judged against the rows before it, but here the second action
  // sees what the first wrote. That is why a put and the freeze of the same row work as two
  // actions and would be refused as one.
  auto ops = commit_actions(*db_, identity_, Stream::authored, author_, 5, actions, testing::counting_random(0));
  ASSERT_TRUE(ops.has_value()) << message(ops.error());
  ASSERT_EQ(ops->size(), 2u);
  const Skeleton first = skeleton_of((*ops)[0]);
  const Skeleton second = skeleton_of((*ops)[1]);
  EXPECT_EQ(first.action, "statement.add");
  EXPECT_EQ(second.action, "statement.freeze");
  EXPECT_EQ(first.n, 1u);
  EXPECT_EQ(second.n, 2u);
  // The ops are linked as if they had been committed one after the other: the second has the first
  // as its head.
  EXPECT_EQ(second.head, (*ops)[0]);
  auto row = read_row(*db_, "statement", "s1");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_TRUE((*row)->frozen);
}

TEST_F(CommitTest, ActionsCommittedTogetherLeaveNothingWhenALaterOneFails) {
  const std::string before = everything();
  const Groups groups{{"statement", {{"total", "10"}}}};
  const std::vector<RowChange> put{RowChange::put("statement", "s1", groups)};
  // The row will exist by then, but its content does not have this hash, so the refusal comes only
  // after the first action was accepted.
  const std::vector<RowChange> stale{RowChange::freeze("statement", "s1", ContentHash{})};
  const std::vector<Action> refused{{"statement.add", put}, {"statement.freeze", stale}};
  auto ops = commit_actions(*db_, identity_, Stream::authored, author_, 5, refused, testing::counting_random(0));
  ASSERT_FALSE(ops.has_value());
  EXPECT_EQ(std::get<WriteError>(ops.error()).kind(), WriteError::Kind::row_changed);
  EXPECT_EQ(everything(), before);

  const std::vector<RowChange> freeze{RowChange::freeze("statement", "s1", content_hash(groups))};
  const std::vector<Action> actions{{"statement.add", put}, {"statement.freeze", freeze}};
  // The first half of the test fails on a rule; this one fails in the store. The fault lets
  // "statement.add" pass and hits the second action, so undoing everything has to include an op
  // that had already succeeded.
  ScopedCommitFault fault([](std::string_view action) -> std::optional<StoreError> {
    if (action == "statement.freeze") return StoreError::database("injected", SQLITE_IOERR);
    return std::nullopt;
  });
  ops = commit_actions(*db_, identity_, Stream::authored, author_, 5, actions, testing::counting_random(0));
  ASSERT_FALSE(ops.has_value());
  // The expected text is built from the same error, so the test does not depend on how SQLite
  // describes the code.
  EXPECT_EQ(message(ops.error()), message(CommitError(StoreError::database("injected", SQLITE_IOERR))));
  EXPECT_EQ(everything(), before);
}

TEST_F(CommitTest, InjectedFaultFailsOnlyTheNamedActionAndOnlyInItsScope) {
  const std::string before = everything();
  {
    // The fault is active only while this object lives. The commit after the block has the same
    // action name and has to succeed.
    ScopedCommitFault fault([](std::string_view action) -> std::optional<StoreError> {
      if (action == "test.action") return StoreError::database("injected", SQLITE_IOERR);
      return std::nullopt;
    });
    auto refused = commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(everything(), before);
  }
  must_commit({RowChange::put("track", "t1", {{"identity", json::object()}})});
}

}  // namespace
}  // namespace tallyhand::store
