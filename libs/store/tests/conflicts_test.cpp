// The conflict listing over rows of ws_conflict written as the replay writes them.
#include "store/conflicts.hpp"

#include <gtest/gtest.h>

#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

// Checks list_conflicts against rows put straight into ws_conflict. SetUp runs the base fixture's
// first, since the database path is built from dir_, then moves the new database into db_. The
// insert helper takes whole value tuples and writes them through that same handle, so each test
// controls the stored order and reads the listing back from it.
class ConflictsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto db = create_workspace_db(dir_ / "workspace.db", testing::test_key(1));
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  void insert(const std::string& values) {
    auto done = db_->execute(
        "INSERT INTO ws_conflict (tbl, row_id, grp, kind, winner_op, loser_op, loser_value) VALUES " + values);
    ASSERT_TRUE(done) << done.error().message();
  }
  // Empty until SetUp fills it, as the database can only be made once the directory is ready.
  std::optional<WorkspaceDb> db_;
};

TEST_F(ConflictsTest, EmptyWhenNoneRecorded) {
  auto listed = list_conflicts(*db_);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
}

TEST_F(ConflictsTest, ListsInTableRowGroupAndLoserOrderWithAbsentValues) {
  // Inserted out of order; the losing op ids decide between two losers of one group, bytewise.
  insert(
      "('track', 't1', 'identity', 'concurrent_edit', x'01', x'ff', '{\"title\":\"B\"}'),"
      "('track', 't1', 'identity', 'concurrent_edit', x'01', x'0a', '{\"title\":\"A\"}'),"
      "('statement', 's1', '', 'after_freeze', x'02', x'03', NULL),"
      "('track', 't0', '', 'stale_freeze', x'04', x'05', NULL)");
  auto listed = list_conflicts(*db_);
  ASSERT_TRUE(listed) << listed.error().message();
  // Here x'0a' sorts before x'ff', so title A precedes B though B was inserted first. A NULL
  // loser_value comes back as nullopt.
  const std::vector<ConflictRow> expected = {
      {"statement", "s1", "", "after_freeze", std::nullopt},
      {"track", "t0", "", "stale_freeze", std::nullopt},
      {"track", "t1", "identity", "concurrent_edit", "{\"title\":\"A\"}"},
      {"track", "t1", "identity", "concurrent_edit", "{\"title\":\"B\"}"},
  };
  EXPECT_EQ(*listed, expected);
  // Stable between calls.
  EXPECT_EQ(*list_conflicts(*db_), expected);
}

}  // namespace
}  // namespace tallyhand::store
