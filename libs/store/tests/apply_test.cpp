// Applying pulled ops: the checks and their messages, all-or-nothing batches, own ops coming
// back, chains and relay numbers, on two real workspace databases.
#include "store/apply.hpp"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/canonical_cbor.hpp"
#include "base/encoding.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::store {
namespace {

using base::CborValue;
using nlohmann::json;
using testing::id16;

// The tests drive two devices, a and b, with a relay between them that hands out numbers and knows
// the device keys. Device a commits ops, the relay numbers them, and a batch, often altered on the
// way, goes straight into apply_remote_ops on one device's database. A test then compares the
// returned count or refusal, and the text of the database before and after. The helpers that alter
// an op keep everything but the altered part valid, so that a refusal can be traced to one cause.
class ApplyTest : public testing::TwoDevicesTest {
 protected:
  // Device a commits `count` puts of one group of track rows "t0", "t1" ...; the relay numbers them.
  std::vector<OpId> commit_on_a(int count, const std::string& row_prefix = "t") {
    // The ids come back in commit order. With a fresh relay, ids[i] belongs to the op that
    // ops_after(authored, 0) returns at index i and that carries number i + 1.
    std::vector<OpId> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(a().must_commit(
          {RowChange::put("track", row_prefix + std::to_string(i), {{"identity", {{"title", "T" + std::to_string(i)}}}})}));
    }
    // Pushing gives the ops their relay numbers but leaves them in a's outbox; they go only when a
    // applies them itself.
    relay().push(a());
    return ids;
  }

  // Hands the batch over directly instead of through relay().pull, so a test can skip, repeat or
  // alter ops. The result is the number of ops that were new to the device, or the failure.
  std::expected<std::uint64_t, ApplyFailure> apply_to(testing::TestDevice& device, const std::vector<RemoteOp>& ops,
                                                      Stream stream = Stream::authored) {
    return apply_remote_ops(device.db(), workspace(), stream, ops, relay().keys());
  }

  // Reads the first column of the first row as text, with a blob as hex. "none" stands for no row
  // and "NULL" for an SQL NULL, so the two can be told apart in an expectation.
  std::string scalar(testing::TestDevice& device, const std::string& sql) {
    auto query = device.db().prepare(sql);
    EXPECT_TRUE(query.has_value()) << sql;
    // The test for a failed prepare must come first, because the step dereferences the query. A
    // step that fails also reads as "none".
    if (!query || !query->step().value_or(false)) return "none";
    if (query->column_is_null(0)) return "NULL";
    if (sqlite3_column_type(query->handle(), 0) == SQLITE_BLOB) return base::hex_encode(query->column_blob(0));
    return std::string(query->column_text(0));
  }

  // Everything a batch may write, as one text.
  std::string everything(testing::TestDevice& device) {
    // Two calls are compared with each other, so this text only has to be the same for the same
    // content; the row order inside group_concat does not matter as long as nothing was written
    // between the calls.
    std::string out = testing::derived_state(device.db());
    // Without ifnull an op that has no relay number yet would vanish from the text, since joining
    // NULL gives NULL and group_concat skips it.
    for (const char* sql :
         {"SELECT group_concat(hex(op_id) || ':' || ifnull(seq, 'NULL')) FROM ws_op", "SELECT count(*) FROM ws_op_payload",
          "SELECT count(*) FROM ws_op_row", "SELECT group_concat(hex(op_id)) FROM local_outbox",
          "SELECT group_concat(hex(device) || n || hex(head)) FROM ws_chain",
          "SELECT group_concat(stream || seq) FROM local_sync"}) {
      out += scalar(device, sql) + "\n";
    }
    return out;
  }

  // The skeleton's items, changed by `edit`, encoded again and signed with `signer`'s key.
  RemoteOp rewritten(RemoteOp op, const std::function<void(CborValue::Array&)>& edit,
                     const testing::TestDevice* signer = nullptr) {
    // value() throws if the skeleton cannot be decoded, so the op passed in must still be intact.
    CborValue::Array items = base::decode_cbor(op.skeleton).value().as_array();
    edit(items);
    op.skeleton = base::encode_cbor(CborValue::array(std::move(items)));
    // The edit changes the op's id, which is computed from the skeleton. The old signature would
    // no longer verify and could hide the check a test is after, so the op is signed again, by
    // device a unless another signer is given.
    return resigned(std::move(op), signer != nullptr ? *signer : a());
  }
  RemoteOp resigned(RemoteOp op, const testing::TestDevice& signer) {
    // Only the id of the skeleton is signed. The relay number and the payloads lie outside it,
    // which is why tests can change op.seq or op.payloads without signing again.
    const auto signature = sign_op(signer.identity().signing_key, op_id_of(op.skeleton));
    op.signature.assign(signature.begin(), signature.end());
    return op;
  }
};

TEST_F(ApplyTest, EmptyBatchOnlyCreatesTheProgressRow) {
  auto applied = apply_to(b(), {});
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, 0u);
  EXPECT_EQ(scalar(b(), "SELECT group_concat(stream || '=' || seq) FROM local_sync"), "authored=0");

  // Once there is progress, an empty batch must leave it at 2 and not put it back to 0.
  commit_on_a(2);
  relay().pull_all(b());
  ASSERT_TRUE(apply_to(b(), {}).has_value());
  EXPECT_EQ(b().applied(Stream::authored), 2u);
}

TEST_F(ApplyTest, RelayNumberingMustContinueWithoutGapOrRepeat) {
  commit_on_a(6);
  const auto ops = relay().ops_after(Stream::authored, 0);

  // Nothing applied yet: the first op must be number 1.
  auto from_two = apply_to(b(), {ops[1]});
  // ops[1] carries number 2 while nothing has been applied, so the refusal names 2, the number
  // found, and not the 1 that was expected.
  ASSERT_FALSE(from_two.has_value());
  EXPECT_EQ(message(from_two.error()), "the relay's numbering has a gap or a repeat at 2");

  ASSERT_EQ(apply_to(b(), {ops[0], ops[1], ops[2], ops[3]}).value(), 4u);
  const std::string at_four = everything(b());
  // A copy of the sixth op with number 8. The number is not signed, so only the numbering is
  // wrong.
  RemoteOp renumbered = ops[5];
  renumbered.seq = 8;
  // With four ops applied, the first batch carries 5, 6, 8 and fails at its last op, after two
  // that fit; the second carries 4, 5 and fails at its first, a repeat.
  for (const auto& batch : {std::vector{ops[4], ops[5], renumbered}, std::vector{ops[3], ops[4]}}) {
    auto applied = apply_to(b(), batch);
    ASSERT_FALSE(applied.has_value());
    const auto* refusal = std::get_if<ApplyError>(&applied.error());
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->kind(), ApplyError::Kind::sequence_gap);
    // The last number of the batch tells the two apart: 8 means the gap is reported at 8, while 5
    // means the repeat is reported at 4.
    EXPECT_EQ(refusal->seq(), batch.back().seq == 8 ? 8u : 4u);
    EXPECT_EQ(everything(b()), at_four) << "nothing of the batch stays";
    EXPECT_EQ(b().applied(Stream::authored), 4u);
  }
  EXPECT_EQ(message(ApplyError::sequence_gap(8)), "the relay's numbering has a gap or a repeat at 8");
  // The same two ops apply after the refusals, so a refused batch does not block a correct one
  // that follows.
  ASSERT_EQ(apply_to(b(), {ops[4], ops[5]}).value(), 2u);
  EXPECT_EQ(testing::derived_state(b().db()), testing::derived_state(a().db()));
}

TEST_F(ApplyTest, EachRefusalHasItsMessageAndAppliesNothing) {
  commit_on_a(2);
  const RemoteOp first = relay().ops_after(Stream::authored, 0)[0];
  const RemoteOp second = relay().ops_after(Stream::authored, 0)[1];
  // Committed after the push, so the relay does not have it. It is exported with number 1 instead,
  // which fits an empty device and leaves the stream as the only thing wrong.
  const OpId derived = a().must_commit({RowChange::put("document", "d1", {{"file", json::object()}})}, Stream::derived);
  const RemoteOp derived_op = testing::export_op(a().db(), derived, 1);

  // Edits the first payload of a signed op. Skeleton and signature stay valid, so only the
  // comparison with the signed commitment can refuse it.
  auto with_payload = [&](const std::function<void(RemotePayload&)>& edit) {
    RemoteOp op = first;
    edit(op.payloads.at(0));
    return op;
  };
  // The items are nested arrays held as copies, so the edited change has to be put back into the
  // list of changes, and that list into the skeleton, before it is encoded and signed.
  auto change_of_first = [&](const std::function<void(CborValue::Array&)>& edit) {
    return rewritten(first, [&](CborValue::Array& items) {
      CborValue::Array changes = items[SkeletonAt::changes].as_array();
      CborValue::Array change = changes[0].as_array();
      edit(change);
      changes[0] = CborValue::array(std::move(change));
      items[SkeletonAt::changes] = CborValue::array(std::move(changes));
    });
  };
  // The extra byte is signed along with the rest, so the signature fits and the refusal is due to
  // the bytes left over after the skeleton.
  RemoteOp trailing = first;
  trailing.skeleton.push_back(0x00);
  trailing = resigned(trailing, a());
  RemoteOp bad_signature = first;
  bad_signature.signature[10] ^= 1;
  RemoteOp short_signature = first;
  short_signature.signature.pop_back();

  // Each case brings its own keys because one of them runs with no known device at all.
  struct Case {
    std::string name;
    RemoteOp op;
    std::string message;
    DeviceKeys keys;
  };
  const DeviceKeys keys = relay().keys();
  const std::string undecodable = "an op cannot be decoded";
  // Every op here carries number 1, the one an empty device expects; otherwise the numbering check
  // could answer in place of the check that is meant.
  const std::vector<Case> cases{
      {"version 2", rewritten(first, [](auto& e) { e[SkeletonAt::version] = CborValue::unsigned_integer(2); }),
       undecodable, keys},
      {"not CBOR", resigned({1, {0xFF}, {}, {}}, a()), undecodable, keys},
      {"a byte after the skeleton", trailing, undecodable, keys},
      {"empty array", resigned({1, {0x80}, {}, {}}, a()), undecodable, keys},
      {"workspace id of 15 bytes",
       rewritten(first,
                 [](auto& e) { e[SkeletonAt::workspace] = CborValue::bytes(std::vector<std::uint8_t>(15, 0x57)); }),
       "an op is for another workspace", keys},
      {"another workspace", rewritten(first, [](auto& e) { e[SkeletonAt::workspace] = CborValue::bytes(id16(0x58)); }),
       "an op is for another workspace", keys},
      {"twelve elements", rewritten(first, [](auto& e) { e.pop_back(); }), undecodable, keys},
      {"chain counter as text", rewritten(first, [](auto& e) { e[SkeletonAt::n] = CborValue::text("1"); }),
       undecodable, keys},
      {"device as text", rewritten(first, [](auto& e) { e[SkeletonAt::device] = CborValue::text("a"); }),
       undecodable, keys},
      {"change of four elements", change_of_first([](auto& c) { c.pop_back(); }), undecodable, keys},
      {"commitment without its hash", change_of_first([](auto& c) {
         // The commitment has its group name but no second element, which breaks the shape of the
         // skeleton and counts as undecodable.
         c[ChangeAt::commitments] = CborValue::array({CborValue::array({CborValue::text("identity")})});
       }),
       undecodable, keys},
      {"a derived op handed over as authored", derived_op, undecodable, keys},
      {"no known devices", first, "an op is signed by a device this workspace does not know", {}},
      {"another device's key", resigned(first, b()), "an op's signature does not verify", keys},
      {"a flipped bit", bad_signature, "an op's signature does not verify", keys},
      {"63 bytes of signature", short_signature, "an op's signature does not verify", keys},
      {"a value one character off", with_payload([](auto& p) { p.value.back() = ']'; }),
       "a value does not match what was signed", keys},
      {"a group the change does not commit to", with_payload([](auto& p) { p.grp = "codes"; }),
       "a value does not match what was signed", keys},
      {"a change the op does not have", with_payload([](auto& p) { p.change = 1; }),
       "a value does not match what was signed", keys},
      {"a salt of 31 bytes", with_payload([](auto& p) { p.salt.pop_back(); }), "a value does not match what was signed",
       keys},
      {"a commitment of 31 bytes", change_of_first([](auto& c) {
         // A hash of the wrong length still decodes. It is refused later, as a value that does not
         // match, just as a workspace id of 15 bytes is refused as another workspace and not as
         // undecodable.
         c[ChangeAt::commitments] = CborValue::array({CborValue::array(
             {CborValue::text("identity"), CborValue::bytes(std::vector<std::uint8_t>(31, 1))})});
       }),
       "a value does not match what was signed", keys},
      {"the chain starts at 2", [&] {
         // The op is the second of a's chain, but its relay number is set from 2 to 1 so that it
         // passes the numbering and fails on the chain counter.
         RemoteOp op = second;
         op.seq = 1;
         return op;
       }(),
       "a device's chain is broken: an op is missing or was replaced", keys},
      {"the first op names a previous head",
       rewritten(first, [](auto& e) { e[SkeletonAt::head] = CborValue::bytes(std::vector<std::uint8_t>(32, 1)); }),
       "a device's chain is broken: an op is missing or was replaced", keys},
  };
  // Taken once for all cases: each one must leave b exactly as it was, so the cases do not depend
  // on their order.
  const std::string before = everything(b());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = apply_remote_ops(b().db(), workspace(), Stream::authored, std::vector{c.op}, c.keys);
    ASSERT_FALSE(applied.has_value());
    ASSERT_TRUE(std::holds_alternative<ApplyError>(applied.error())) << message(applied.error());
    EXPECT_EQ(message(applied.error()), c.message);
    EXPECT_EQ(everything(b()), before);
    // SQLite reports 1 here when no transaction is open. A refusal that left one open would draw
    // the next case into it.
    EXPECT_EQ(sqlite3_get_autocommit(b().db().connection()), 1);
  }

  // With the first op applied, a second whose head is not the first op's id breaks the chain.
  ASSERT_TRUE(apply_to(b(), {first}).has_value());
  // The op is signed again and keeps number 2, so the head it names is the only thing that does
  // not fit.
  RemoteOp replaced =
      rewritten(second, [](auto& e) { e[SkeletonAt::head] = CborValue::bytes(std::vector<std::uint8_t>(32, 0)); });
  auto applied = apply_to(b(), {replaced});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(message(applied.error()), "a device's chain is broken: an op is missing or was replaced");
  // A commitment without a payload is fine: the value simply does not travel.
  RemoteOp without_payloads = second;
  // Payloads are not part of what is signed, so the op stays valid without them. It also carries
  // the number of the op refused just before, which shows that the refusal did not move the
  // progress.
  without_payloads.payloads.clear();
  EXPECT_EQ(apply_to(b(), {without_payloads}).value(), 1u);
}

TEST_F(ApplyTest, OwnOpsComingBackAreNumberedAndLeaveTheOutbox) {
  const auto ids = commit_on_a(3);
  EXPECT_EQ(scalar(a(), "SELECT count(*) FROM local_outbox"), "3");
  const std::string derived_before = testing::derived_state(a().db());

  const auto ops = relay().ops_after(Stream::authored, 0);
  auto applied = apply_to(a(), ops);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, 0u) << "own ops are not new";
  // The inner query sorts the rows, because group_concat by itself promises no order.
  EXPECT_EQ(scalar(a(), "SELECT group_concat(seq) FROM (SELECT seq FROM ws_op ORDER BY seq)"), "1,2,3");
  EXPECT_EQ(scalar(a(), "SELECT count(*) FROM local_outbox"), "0");
  EXPECT_EQ(scalar(a(), "SELECT n || ':' || lower(hex(head)) FROM ws_chain"), "3:" + base::hex_encode(ids[2]));
  EXPECT_EQ(testing::derived_state(a().db()), derived_before);

  // The relay sends the first op again under a later number: only the progress moves; neither
  // the op's number nor the chain goes back.
  RemoteOp again = ops[0];
  // Number 4 continues after 3, so the batch passes the numbering check and the op is recognised
  // as one already stored.
  again.seq = 4;
  ASSERT_EQ(apply_to(a(), {again}).value(), 0u);
  EXPECT_EQ(scalar(a(), "SELECT seq FROM ws_op WHERE op_id = x'" + base::hex_encode(ids[0]) + "'"), "1");
  EXPECT_EQ(scalar(a(), "SELECT n || ':' || lower(hex(head)) FROM ws_chain"), "3:" + base::hex_encode(ids[2]));
  EXPECT_EQ(a().applied(Stream::authored), 4u);
}

TEST_F(ApplyTest, NewOpsAreStoredWithTheirRowsAndReplayedOncePerRow) {
  // Two ops with three changes between them, all about t1: two puts in different groups and one
  // event. That gives the counts of 3 below.
  a().must_commit({RowChange::put("track", "t1", {{"identity", {{"title", "A"}}}})});
  a().must_commit({RowChange::put("track", "t1", {{"codes", {{"isrc", "B"}}}}),
                   RowChange::event("lifecycle_event", "t1", "renamed", "A")});
  relay().push(a());
  // The trigger notes each insert into ws_row. It is temporary, so it goes with the connection and
  // leaves the workspace's own schema alone.
  ASSERT_TRUE(b().db()
                  .execute("CREATE TEMP TABLE replays (row_id TEXT);"
                           "CREATE TEMP TRIGGER count_replays AFTER INSERT ON main.ws_row"
                           " BEGIN INSERT INTO replays VALUES (new.row_id); END;")
                  .has_value());
  EXPECT_EQ(relay().pull(b(), Stream::authored).value(), 2u);
  // A replay for each op would show "t1,t1"; a single entry means the row was written once, after
  // both ops were taken in.
  EXPECT_EQ(scalar(b(), "SELECT group_concat(row_id) FROM replays"), "t1");
  EXPECT_EQ(scalar(b(), "SELECT count(*) FROM ws_op_row"), "3");
  EXPECT_EQ(scalar(b(), "SELECT count(*) FROM ws_op_payload"), "3");
  // Ops received from another device are not queued for sending again.
  EXPECT_EQ(scalar(b(), "SELECT count(*) FROM local_outbox"), "0");
  EXPECT_EQ(b().row("track", "t1")->groups, (Groups{{"codes", {{"isrc", "B"}}}, {"identity", {{"title", "A"}}}}));
  EXPECT_EQ(read_events(b().db(), "lifecycle_event", "t1").value().size(), 1u);
  EXPECT_EQ(testing::derived_state(b().db()), testing::derived_state(a().db()));
}

TEST_F(ApplyTest, DatabaseFailuresRejectTheWholeBatch) {
  commit_on_a(3);
  const auto ops = relay().ops_after(Stream::authored, 0);
  ASSERT_EQ(apply_to(b(), {ops[0]}).value(), 1u);
  const std::string before = everything(b());

  // A statement of the replay, or the progress record, fails.
  for (const char* table : {"ws_cell", "local_sync"}) {
    // The triggers cover both inserts and updates, so the failure does not depend on which kind of
    // statement writes the table. The first op is already applied, so local_sync holds a row by
    // now.
    SCOPED_TRACE(table);
    ASSERT_TRUE(b().db()
                    .execute(fmt::format("CREATE TEMP TRIGGER fail_insert BEFORE INSERT ON main.{0}"
                                         " BEGIN SELECT RAISE(ABORT, 'injected'); END;"
                                         "CREATE TEMP TRIGGER fail_update BEFORE UPDATE ON main.{0}"
                                         " BEGIN SELECT RAISE(ABORT, 'injected'); END;",
                                         table))
                    .has_value());
    auto failed = apply_to(b(), {ops[1], ops[2]});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "database error: injected");
    EXPECT_EQ(everything(b()), before);
    // The triggers have the same names in each round, and the batch after the loop has to succeed,
    // so they must be dropped here.
    ASSERT_TRUE(b().db().execute("DROP TRIGGER fail_insert; DROP TRIGGER fail_update;").has_value());
  }
  EXPECT_EQ(apply_to(b(), {ops[1], ops[2]}).value(), 2u);
}

// A payload row given twice in a batch: an exact repeat (same change, group, salt and value) is
// the same fact and is stored once, so the batch applies and sync goes on; a repeat with another
// value is refused, naming the change and group, and nothing of the batch stays.
TEST_F(ApplyTest, ARepeatedPayloadIsTakenOnceOrRefusedByName) {
  commit_on_a(3);
  const auto ops = relay().ops_after(Stream::authored, 0);
  ASSERT_EQ(apply_to(b(), {ops[0]}).value(), 1u);
  const std::string before = everything(b());

  // The altered copy comes after the right one. It does not match the signed commitment either,
  // but the expected refusal is the one about the repeat, which names the change and group.
  RemoteOp differing = ops[1];
  differing.payloads.push_back(differing.payloads[0]);
  differing.payloads.back().value = R"({"title":"Other"})";
  auto refused = apply_to(b(), {differing, ops[2]});
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<ApplyError>(refused.error()));
  EXPECT_EQ(std::get<ApplyError>(refused.error()).kind(), ApplyError::Kind::repeated_value);
  EXPECT_EQ(message(refused.error()), "an op gives the value of group identity of change 0 twice, differently");
  EXPECT_EQ(everything(b()), before);

  RemoteOp doubled = ops[1];
  doubled.payloads.push_back(doubled.payloads[0]);
  ASSERT_EQ(apply_to(b(), {doubled, ops[2]}).value(), 2u);
  // One payload for each of the three ops; storing the repeat as well would give 4.
  EXPECT_EQ(scalar(b(), "SELECT count(*) FROM ws_op_payload"), "3");
  auto row = read_row(b().db(), "track", "t1");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->groups.at("identity").at("title"), "T1");
}

TEST_F(ApplyTest, StreamsAreNumberedAndRecordedApart) {
  // Both ops write the same row, d1, but in different groups and different streams, so b has to
  // merge what arrives under two separate numberings.
  a().must_commit({RowChange::put("document", "d1", {{"file", {{"hash", "aa"}}}})}, Stream::derived);
  a().must_commit({RowChange::put("document", "d1", {{"filing", {{"folder", "x"}}}})});
  relay().push(a());
  relay().pull_all(b());
  EXPECT_EQ(scalar(b(), "SELECT group_concat(stream || '=' || seq, ' ') FROM (SELECT * FROM local_sync ORDER BY stream)"),
            "authored=1 derived=1");
  // One device made both ops, yet there are two chains: each stream has its own.
  EXPECT_EQ(scalar(b(), "SELECT count(*) FROM ws_chain"), "2");
  EXPECT_EQ(b().row("document", "d1")->groups.size(), 2u);
}

}  // namespace
}  // namespace tallyhand::store
