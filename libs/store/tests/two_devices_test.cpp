// Several computers of one workspace committing, pushing and pulling through the relay
// stand-in: the two worked cases of concurrent edits and late freezes, and that every computer
// ends with the same rows and conflicts whatever order the ops reached it in.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/canonical_json.hpp"
#include "base/encoding.hpp"
#include "store/replay.hpp"
#include "store/tests/two_devices.hpp"
#include "store/transaction.hpp"

namespace tallyhand::store {
namespace {

using nlohmann::json;
using testing::ConflictRow;
using testing::TestDevice;

std::string hex(const OpId& id) { return base::hex_encode(id); }

// The op that wrote the cell, and the row's created and last ops, as hex.
struct RowOps {
  std::string cell_op;
  std::string created_op;
  std::string last_op;
  std::string frozen;

  friend bool operator==(const RowOps&, const RowOps&) = default;
  friend std::ostream& operator<<(std::ostream& out, const RowOps& r) {
    return out << r.cell_op.substr(0, 8) << " " << r.created_op.substr(0, 8) << " " << r.last_op.substr(0, 8) << " "
               << r.frozen.substr(0, 8);
  }
};

RowOps row_ops(TestDevice& device, const std::string& table, const std::string& row_id, const std::string& group) {
  RowOps out;
  auto cell = device.db().prepare("SELECT op_id FROM ws_cell WHERE tbl = ?1 AND row_id = ?2 AND grp = ?3");
  cell->bind_text(1, table).bind_text(2, row_id).bind_text(3, group);
  if (cell->step().value_or(false)) out.cell_op = base::hex_encode(cell->column_blob(0));
  auto row = device.db().prepare("SELECT created_op, last_op, frozen FROM ws_row WHERE tbl = ?1 AND row_id = ?2");
  row->bind_text(1, table).bind_text(2, row_id);
  if (row->step().value_or(false)) {
    out.created_op = base::hex_encode(row->column_blob(0));
    out.last_op = base::hex_encode(row->column_blob(1));
    out.frozen = row->column_is_null(2) ? "NULL" : base::hex_encode(row->column_blob(2));
  }
  return out;
}

std::optional<OpId> seen_of(TestDevice& device, const OpId& op) {
  auto query = device.db().prepare("SELECT skeleton FROM ws_op WHERE op_id = ?1");
  query->bind_blob(1, op);
  EXPECT_TRUE(query->step().value_or(false));
  return decode_skeleton(query->column_blob(0)).value().changes.at(0).seen;
}

class TwoDevices : public testing::TwoDevicesTest {
 protected:
  // Both computers hold and have replayed every op on the relay.
  void settle() {
    for (TestDevice* device : {&a(), &b()}) relay().push(*device);
    for (TestDevice* device : {&a(), &b()}) relay().pull_all(*device);
    EXPECT_EQ(testing::derived_state(a().db()), testing::derived_state(b().db()));
  }
};

TEST_F(TwoDevices, ConcurrentEditsOfOneGroup) {
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "the relay numbers A2 first" : "the relay numbers B1 first");
    const std::string row = a_first ? "t1" : "t2";
    const json x = {{"title", "X"}};
    const json y = {{"title", "Y"}};
    const OpId a1 = a().must_commit({RowChange::put("track", row, {{"identity", {{"title", "start"}}}})});
    settle();

    const OpId a2 = a().must_commit({RowChange::put("track", row, {{"identity", x}})});
    const OpId b1 = b().must_commit({RowChange::put("track", row, {{"identity", y}})});
    EXPECT_EQ(seen_of(a(), a2), a1);
    EXPECT_EQ(seen_of(b(), b1), a1);
    relay().push(a_first ? a() : b());
    relay().push(a_first ? b() : a());
    settle();

    const OpId winner = a_first ? b1 : a2;
    const OpId loser = a_first ? a2 : b1;
    const std::string loser_value = base::canonical_json(a_first ? x : y);
    for (TestDevice* device : {&a(), &b()}) {
      EXPECT_EQ(testing::conflicts_of(device->db(), "track", row),
                (std::vector<ConflictRow>{{"identity", "concurrent_edit", winner, loser, loser_value}}));
      EXPECT_EQ(row_ops(*device, "track", row, "identity"), (RowOps{hex(winner), hex(a1), hex(winner), "NULL"}));
      EXPECT_EQ(device->row("track", row)->groups.at("identity"), a_first ? y : x);
    }

    // A put that has seen the winner clears the group's conflict.
    const OpId a3 = a().must_commit({RowChange::put("track", row, {{"identity", {{"title", "Z"}}}})});
    EXPECT_EQ(seen_of(a(), a3), winner);
    settle();
    for (TestDevice* device : {&a(), &b()}) {
      EXPECT_TRUE(testing::conflicts_of(device->db(), "track", row).empty());
      EXPECT_EQ(row_ops(*device, "track", row, "identity"), (RowOps{hex(a3), hex(a1), hex(a3), "NULL"}));
    }
  }
}

TEST_F(TwoDevices, PutMeetsFreeze) {
  for (const bool freeze_first : {true, false}) {
    SCOPED_TRACE(freeze_first ? "the relay numbers the freeze first" : "the relay numbers the put first");
    const std::string row = freeze_first ? "s1" : "s2";
    const OpId a1 = a().must_commit({RowChange::put("statement", row, {{"statement", {{"total", "10"}}}})});
    settle();

    const OpId a2 = a().must_commit({RowChange::freeze("statement", row, a().row("statement", row)->content)});
    const OpId b1 = b().must_commit({RowChange::put("statement", row, {{"statement", {{"total", "11"}}}})});
    EXPECT_EQ(seen_of(b(), b1), a1);
    relay().push(freeze_first ? a() : b());
    relay().push(freeze_first ? b() : a());
    settle();

    for (TestDevice* device : {&a(), &b()}) {
      const auto read = device->row("statement", row);
      ASSERT_TRUE(read.has_value());
      if (freeze_first) {
        EXPECT_EQ(testing::conflicts_of(device->db(), "statement", row),
                  (std::vector<ConflictRow>{{"", "after_freeze", a2, b1, std::nullopt}}));
        EXPECT_TRUE(read->frozen);
        EXPECT_EQ(read->groups.at("statement"), (json{{"total", "10"}}));
        EXPECT_EQ(row_ops(*device, "statement", row, "statement").last_op, hex(a2));
      } else {
        EXPECT_EQ(testing::conflicts_of(device->db(), "statement", row),
                  (std::vector<ConflictRow>{{"", "stale_freeze", b1, a2, std::nullopt}}));
        EXPECT_FALSE(read->frozen);
        EXPECT_EQ(read->groups.at("statement"), (json{{"total", "11"}}));
        EXPECT_EQ(row_ops(*device, "statement", row, "statement").last_op, hex(b1));
      }
    }
  }
}

// Random actions on three computers that push and pull at random moments, in batches of random
// sizes; at the end every computer, and two that only ever pulled (all at once, and one op at a
// time), hold the same derived rows.
TEST_F(TwoDevices, EveryComputerDerivesTheSameStateWhateverTheArrivalOrder) {
  TestDevice& c = add_device(0xC3);
  std::vector<TestDevice*> devices{&a(), &b(), &c};
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int committed = 0;

  for (int step = 0; step < 160; ++step) {
    TestDevice& device = *devices[pick(3)];
    const std::string track = "t" + std::to_string(pick(3));
    const std::string statement = "s" + std::to_string(pick(2));
    const json value = {{"v", pick(3)}};
    std::vector<RowChange> changes;
    Stream stream = Stream::authored;
    switch (pick(10)) {
      case 0: relay().push(device); continue;
      case 1: {
        for (Stream s : {Stream::authored, Stream::derived}) {
          auto pulled = relay().pull(device, s, 1 + pick(4));
          ASSERT_TRUE(pulled.has_value()) << message(pulled.error());
        }
        continue;
      }
      case 2: changes = {RowChange::put("track", track, {{"codes", value}})}; break;
      case 3: changes = {RowChange::put("track", track, {{"identity", value}, {"codes", value}})}; break;
      case 4: changes = {pick(2) ? RowChange::remove("track", track) : RowChange::undelete("track", track)}; break;
      case 5: changes = {RowChange::put("statement", statement, {{"statement", value}})}; break;
      case 6: {
        const auto row = device.row("statement", statement);
        if (!row) continue;
        changes = {RowChange::freeze("statement", statement, row->content)};
        break;
      }
      case 7: changes = {RowChange::event("lifecycle_event", track, "touched", pick(5))}; break;
      case 8:
        changes = {RowChange::put("document", "d0", {{"file", value}})};
        stream = Stream::derived;
        break;
      default: changes = {RowChange::put("document", "d0", {{"filing", value}})}; break;
    }
    // Refusals (a frozen row, a missing row) are part of the game; they leave nothing.
    if (device.commit(changes, stream)) ++committed;
  }
  for (TestDevice* device : devices) relay().push(*device);
  for (TestDevice* device : devices) relay().pull_all(*device, 1 + pick(5));

  TestDevice& all_at_once = add_device(0xD4);
  TestDevice& one_by_one = add_device(0xE5);
  relay().pull_all(all_at_once);
  relay().pull_all(one_by_one, 1);

  const std::string expected = testing::derived_state(a().db());
  for (TestDevice* device : {&b(), &c, &all_at_once, &one_by_one}) {
    EXPECT_EQ(testing::derived_state(device->db()), expected);
  }
  // The scenario did reach the interesting cases.
  EXPECT_GT(committed, 80);
  for (const char* kind : {"concurrent_edit", "after_freeze"}) {
    auto query = a().db().prepare("SELECT count(*) FROM ws_conflict WHERE kind = ?1");
    query->bind_text(1, kind);
    ASSERT_TRUE(query->step().value());
    EXPECT_GT(query->column_int(0), 0) << kind;
  }

  // Rebuilding every row from scratch changes nothing.
  auto transaction = WriteTransaction::begin(a().db());
  ASSERT_TRUE(transaction.has_value());
  auto rows = a().db().prepare("SELECT DISTINCT tbl, row_id FROM ws_op_row");
  std::vector<std::pair<std::string, std::string>> touched;
  while (rows->step().value()) touched.emplace_back(rows->column_text(0), rows->column_text(1));
  for (const auto& [table, row_id] : touched) ASSERT_TRUE(replay_row(a().db(), table, row_id).has_value());
  ASSERT_TRUE(transaction->commit().has_value());
  EXPECT_EQ(testing::derived_state(a().db()), expected);
}

}  // namespace
}  // namespace tallyhand::store
