// A real workspace database for the document intake's tests (SQLCipher, migrated to the current
// schema, in a temporary folder), with helpers to insert device-local rows and read them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/db.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::documents::testing {

using Rows = std::vector<std::vector<std::string>>;

class DocumentsDbTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto created = store::create_workspace_db(db_path(), store::testing::test_key(5));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }

  std::filesystem::path db_path() const { return dir_ / "workspace.db"; }
  store::WorkspaceDb& db() { return *db_; }

  void exec(const std::string& sql) {
    auto ran = db_->execute(sql);
    ASSERT_TRUE(ran.has_value()) << ran.error().message() << " in " << sql;
  }

  // Every row of a query, each column as text ("NULL" for NULL).
  Rows rows(const std::string& sql) {
    Rows out;
    auto statement = db_->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    if (!statement) return out;
    for (;;) {
      auto row = statement->step();
      EXPECT_TRUE(row.has_value());
      if (!row || !*row) return out;
      std::vector<std::string> values;
      for (int i = 0; i < sqlite3_column_count(statement->handle()); ++i) {
        values.emplace_back(statement->column_is_null(i) ? std::string("NULL")
                                                         : std::string(statement->column_text(i)));
      }
      out.push_back(std::move(values));
    }
  }

  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
  }

 private:
  std::optional<store::WorkspaceDb> db_;
};

}  // namespace tallyhand::documents::testing
