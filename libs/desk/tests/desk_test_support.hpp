// A real workspace database for the desk's tests, with the rows the services read committed
// through the store (frozen where issuing freezes them) and an author for the services' writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "periods/authored.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::desk::testing {

using nlohmann::json;

class DeskDbTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto created = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(5));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }

  store::WorkspaceDb& db() { return *db_; }

  // The author of the services' writes: user "ana", one millisecond later at every call.
  periods::Authoring authoring() { return periods::Authoring{identity_, author_, ++clock_}; }

  void commit(const std::vector<store::RowChange>& changes, store::Stream stream = store::Stream::authored) {
    const store::OpAuthor author{
        stream == store::Stream::authored ? store::OpAuthor::Kind::user : store::OpAuthor::Kind::pipeline, "tester"};
    auto committed = store::commit_changes(*db_, identity_, stream, author, "test.change", ++clock_, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  void put(std::string_view table, std::string_view id, std::string_view group, const json& value) {
    store::Groups groups;
    groups.emplace(std::string(group), value);
    commit({store::RowChange::put(std::string(table), std::string(id), std::move(groups))});
  }

  // Puts the row's one group and freezes the row at it, as issuing does.
  void put_frozen(std::string_view table, std::string_view id, std::string_view group, const json& value) {
    put(table, id, group, value);
    commit({store::RowChange::freeze(std::string(table), std::string(id), read(table, id)->content)});
  }

  void put_setting(std::string_view key, const json& value) { put("setting", key, "value", json{{"v", value}}); }

  // An issued run of the months from..to ("YYYY-MM" each), with `extra` members in its group.
  void issue_run(std::string_view id, int from_year, int from_month, int to_year, int to_month,
                 json extra = json::object()) {
    extra["period"] =
        json{{"from", {{"year", from_year}, {"month", from_month}}}, {"to", {{"year", to_year}, {"month", to_month}}}};
    put_frozen("statement_run", id, "run", extra);
  }

  // A frozen report whose lines run from..to.
  void import_report(std::string_view id, int from_year, int from_month, int to_year, int to_month) {
    const json fingerprint{{"distributor", "Believe"},
                           {"file_hash", std::string(64, 'a')},
                           {"first_month", {{"year", from_year}, {"month", from_month}}},
                           {"last_month", {{"year", to_year}, {"month", to_month}}},
                           {"currencies", {"EUR"}},
                           {"supplementary", false}};
    put_frozen("report", id, "import", json{{"fingerprint", fingerprint}, {"rows", 1}});
  }

  std::optional<store::RowView> read(std::string_view table, std::string_view id) {
    auto row = store::read_row(*db_, table, id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }

  // The number of authored actions so far: what a write that "writes nothing" leaves unchanged.
  std::size_t actions() {
    auto ops = store::read_authored_ops(*db_, std::nullopt, 10'000);
    EXPECT_TRUE(ops.has_value());
    return ops ? ops->size() : 0;
  }

  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(4), 6);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};

 private:
  std::optional<store::WorkspaceDb> db_;
  std::uint64_t clock_ = 1'770'000'000'000;
};

}  // namespace tallyhand::desk::testing
