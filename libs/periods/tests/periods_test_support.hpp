// A real workspace database for the tests of the period records: rows are committed through
// the store's commit, frozen at their content hash, and read back through its row reader, so
// every reader sees exactly what the store hands over (canonical JSON, parsed again).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::periods::testing {

class PeriodsDbTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto created = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(9));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
  }
  void TearDown() override {
    db_.reset();
    TempDirTest::TearDown();
  }

  store::WorkspaceDb& db() { return *db_; }

  void commit(const std::vector<store::RowChange>& changes) {
    const store::OpAuthor author{store::OpAuthor::Kind::user, "tester"};
    const std::uint64_t time_ms = ++clock_;
    auto committed = store::commit_changes(*db_, identity_, store::Stream::authored, author, "test.change", time_ms,
                                           changes, store::testing::counting_random(static_cast<std::uint8_t>(time_ms)));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  // Puts the row's single group.
  void put(std::string_view table, std::string_view id, std::string_view group, const nlohmann::json& value) {
    store::Groups groups;
    groups.emplace(std::string(group), value);
    commit({store::RowChange::put(std::string(table), std::string(id), std::move(groups))});
  }

  // Puts the row's single group and freezes the row at it, as issuing does.
  void put_frozen(std::string_view table, std::string_view id, std::string_view group, const nlohmann::json& value) {
    put(table, id, group, value);
    auto row = store::read_row(*db_, table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    commit({store::RowChange::freeze(std::string(table), std::string(id), (*row)->content)});
  }

  store::RowView row(std::string_view table, std::string_view id) {
    auto read = store::read_row(*db_, table, id);
    EXPECT_TRUE(read.has_value() && read->has_value()) << table << " " << id;
    return read && *read ? std::move(**read) : store::RowView{};
  }

  // The value as the store gives it back: committed as member "v" of a ledger entry's group,
  // then read again.
  nlohmann::json through_store(const nlohmann::json& value) {
    const std::string id = "probe-" + std::to_string(++probes_);
    put("ledger_entry", id, "entry", nlohmann::json{{"v", value}});
    return row("ledger_entry", id).groups.at("entry").at("v");
  }

  // A stored group as the store gives it back.
  nlohmann::json group_through_store(std::string_view table, std::string_view group, const nlohmann::json& value) {
    const std::string id = "probe-" + std::to_string(++probes_);
    put(table, id, group, value);
    return row(table, id).groups.at(std::string(group));
  }

 private:
  std::optional<store::WorkspaceDb> db_;
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  std::uint64_t clock_ = 1'700'000'000'000;
  int probes_ = 0;
};

}  // namespace tallyhand::periods::testing
