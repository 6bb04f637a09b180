// Device-local notes on a real workspace database.
#include "store/notes.hpp"

#include <gtest/gtest.h>

#include "store/tests/store_test_support.hpp"

namespace tallyhand::store {
namespace {

// Each test gets a new database in its own temporary directory. The fixture holds it in an
// optional because a database exists only once creation has succeeded. If creation fails, the
// fatal assertion ends SetUp and gtest skips the test body, so tests may dereference db_ without
// checking it.
class NotesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto db = create_workspace_db(dir_ / "workspace.db", testing::test_key(1));
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
  }
  std::optional<WorkspaceDb> db_;
};

TEST_F(NotesTest, AbsentNoteIsNothingAndEmptyValueIsANote) {
  auto absent = get_note(*db_, "role");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(set_note(*db_, "role", ""));
  auto empty = get_note(*db_, "role");
  ASSERT_TRUE(empty);
  // Comparing with an engaged optional separates a stored empty string from nullopt, which is what
  // an absent key gives.
  EXPECT_EQ(*empty, std::optional<std::string>(""));
}

TEST_F(NotesTest, SettingAgainReplacesTheValueInOneRow) {
  ASSERT_TRUE(set_note(*db_, "notifications", "on"));
  ASSERT_TRUE(set_note(*db_, "notifications", "off"));
  ASSERT_TRUE(set_note(*db_, "notified/abc", "1"));
  EXPECT_EQ(*get_note(*db_, "notifications"), std::optional<std::string>("off"));
  EXPECT_EQ(*get_note(*db_, "notified/abc"), std::optional<std::string>("1"));

  // get_note returns a single value and would not reveal a leftover second row, so the rows are
  // counted in SQL.
  auto count = db_->prepare("SELECT count(*) FROM local_note WHERE key = 'notifications'");
  ASSERT_TRUE(count);
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->column_int(0), 1);
}

}  // namespace
}  // namespace tallyhand::store
