// A workspace folder of its own for the tests that issue a period and compare what it wrote: its
// database and blob store, a clock of its own counting from 1, and the helpers that put rows and
// read back the files a statement names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement_run::testing {

class IssueFolder {
 public:
  explicit IssueFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto db = store::create_workspace_db(folder / "workspace.db", store::testing::test_key(9));
    if (!db) throw std::runtime_error(db.error().message());
    db_.emplace(std::move(*db));
    auto blobs = store::open_blob_store(folder / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(5)));
    if (!blobs) throw std::runtime_error(blobs.error().message());
    blobs_.emplace(std::move(*blobs));
  }

  // The group `name` of a row, or null (a failure of the test) when the row is not there.
  nlohmann::json group(const std::string& table, const std::string& id, const std::string& name) {
    auto row = store::read_row(*db_, table, id);
    EXPECT_TRUE(row && *row) << id;
    return row && *row ? (*row)->groups.at(name) : nlohmann::json();
  }

  // The bytes of the blob a group names under `key`.
  std::vector<std::uint8_t> blob(const nlohmann::json& group, const char* key) {
    auto bytes = store::read_blob(*blobs_, group.at(key).get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << key;
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
  }

 protected:
  void commit(const std::vector<store::RowChange>& changes) {
    const std::uint64_t time_ms = ++clock_;
    auto committed = store::commit_changes(*db_, identity_, store::Stream::authored, author_, "test.change", time_ms,
                                           changes, store::testing::counting_random(static_cast<std::uint8_t>(time_ms)));
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  void put_frozen_group(const std::string& table, const std::string& id, const std::string& group,
                        const nlohmann::json& value) {
    store::Groups groups;
    groups.emplace(group, value);
    commit({store::RowChange::put(table, id, std::move(groups))});
    auto row = store::read_row(*db_, table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    commit({store::RowChange::freeze(table, id, (*row)->content)});
  }

  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};
  std::uint64_t clock_ = 0;
};

}  // namespace tallyhand::statement_run::testing
