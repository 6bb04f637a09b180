// A real workspace database and blob store for the tests of past statements and their
// reconciliation: rows committed through the store (frozen where issuing or importing freezes
// them) and an author for the services' writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::imports::testing {

using nlohmann::json;

// Gives each test a database of its own in the temporary directory. Writes made through the
// helpers share one identity, one author and one rising clock.
class ImportsDbTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The base SetUp has to run first, because the database file is created inside dir_.
    auto created = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(5));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
  }
  void TearDown() override {
    // The database is closed before the base class tears down the directory that holds its file.
    db_.reset();
    TempDirTest::TearDown();
  }

  store::WorkspaceDb& db() { return *db_; }
  // Shares its counter with commit, so a service's write is always later than the helper commits
  // made before it.
  std::uint64_t next_time() { return ++clock_; }

  // Writes all the changes in one commit under the action "test.change". The assertion is fatal
  // for this helper only: the calling test carries on after a failure.
  void commit(const std::vector<store::RowChange>& changes) {
    auto committed = store::commit_changes(*db_, identity_, store::Stream::authored, author_, "test.change",
                                           ++clock_, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  // Writes a single group of the row; a row that needs several groups takes several calls or a
  // direct commit.
  void put(std::string_view table, std::string_view id, std::string_view group, const json& value) {
    store::Groups groups;
    groups.emplace(std::string(group), value);
    commit({store::RowChange::put(std::string(table), std::string(id), std::move(groups))});
  }

  // Takes two commits in this order, because the freeze is given the content read back from the
  // row that the put has just stored.
  void put_frozen(std::string_view table, std::string_view id, std::string_view group, const json& value) {
    put(table, id, group, value);
    commit({store::RowChange::freeze(std::string(table), std::string(id), read(table, id)->content)});
  }

  // Settings are wrapped: the value sits under "v" in the group "value".
  void put_setting(std::string_view key, const json& value) { put("setting", key, "value", json{{"v", value}}); }

  void add_account(std::string_view id, std::string_view name) { put("account", id, "identity", json{{"name", name}}); }

  // An issued run of the period; with `reports`, the run records them (and no income) as the
  // reports it took in.
  void issue_run(std::string_view id, int from_year, int from_month, int to_year, int to_month,
                 std::optional<std::vector<std::string>> reports = std::nullopt) {
    json run{{"period",
              {{"from", {{"year", from_year}, {"month", from_month}}},
               {"to", {{"year", to_year}, {"month", to_month}}}}}};
    // An absent list leaves out both keys, while an empty one still writes "reports" and "income"
    // as empty arrays.
    if (reports) {
      run["reports"] = *reports;
      run["income"] = json::array();
    }
    put_frozen("statement_run", id, "run", run);
  }

  // Tells a failed read from a missing row: a store error fails the test, a missing row just gives
  // nullopt, and callers check for it.
  std::optional<store::RowView> read(std::string_view table, std::string_view id) {
    auto row = store::read_row(*db_, table, id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }

  // Counts authored operations, at most 10,000 of them. Tests compare the count before and after a
  // call to show that nothing was committed.
  std::size_t actions() {
    auto ops = store::read_authored_ops(*db_, std::nullopt, 10'000);
    EXPECT_TRUE(ops.has_value());
    return ops ? ops->size() : 0;
  }

  // A view without a copy: the text must outlive the span, so do not keep a span made from a
  // temporary string.
  static std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(4), 6);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};

 private:
  // Optional because the database does not exist until SetUp; db() and the helpers must not be
  // used before that or after TearDown.
  std::optional<store::WorkspaceDb> db_;
  std::uint64_t clock_ = 1'770'000'000'000;
};

}  // namespace tallyhand::imports::testing
