// A real workspace database (and blob store) for the contract tests: rows go in through the
// store's commit and come back through its readers, and the services commit with a fixed
// identity and author at a clock that moves one millisecond per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contracts/contract_add.hpp"
#include "contracts/outcome.hpp"
#include "crypto/key.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"
#include "terms/closings.hpp"

namespace tallyhand::contracts::testing {

// The clock stands here before any write. Both users of it increment first, so the earliest write
// carries 1'750'000'000'001 and not this value.
inline constexpr std::uint64_t kStart = 1'750'000'000'000;

// Both stores live in optionals because they can be opened only after the base fixture has set up
// dir_. Changes made through commit() and through the services share one identity and one clock,
// so a test can mix the two and its writes still run forward in time.
class ContractsTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base goes first because both paths below are built from dir_. A failed assertion leaves
    // SetUp early with one or both optionals empty; GoogleTest then skips the test body but still
    // runs TearDown.
    TempDirTest::SetUp();
    auto created = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(9));
    ASSERT_TRUE(created.has_value()) << created.error().message();
    db_.emplace(std::move(*created));
    auto blobs = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(3)));
    ASSERT_TRUE(blobs.has_value()) << blobs.error().message();
    blobs_.emplace(std::move(*blobs));
  }
  void TearDown() override {
    // Both stores keep their data under dir_, so they are destroyed before the base fixture tears
    // down. Resetting an optional that was never filled does nothing, which covers a SetUp that
    // stopped halfway.
    blobs_.reset();
    db_.reset();
    TempDirTest::TearDown();
  }

  // Dereferences the optional unchecked, so it may be called only between a successful SetUp and
  // TearDown.
  store::WorkspaceDb& db() { return *db_; }
  const store::BlobStore& blobs() { return *blobs_; }

  // The writer of the next call: one millisecond after the one before.
  Writer writer() { return Writer{*db_, identity_, author_, ++clock_}; }
  // The time of the latest write, not of the next one; reading it does not move the clock.
  std::uint64_t now() const { return clock_; }

  void commit(const std::vector<store::RowChange>& changes, store::Stream stream = store::Stream::authored) {
    // The kind of author follows the stream: authored changes come from a user, those of any other
    // stream from the pipeline. The name "tester" keeps these rows apart from the ones the
    // services write as "ana".
    const store::OpAuthor author{stream == store::Stream::authored ? store::OpAuthor::Kind::user
                                                                   : store::OpAuthor::Kind::pipeline,
                                 "tester"};
    // All changes go into one commit with one timestamp. The assertion below returns only from
    // this helper, so after a failure the calling test runs on.
    auto committed = store::commit_changes(*db_, identity_, stream, author, "test.change", ++clock_, changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  void put(std::string_view table, std::string_view id, std::string_view group, const nlohmann::json& value,
           store::Stream stream = store::Stream::authored) {
    // The row gets exactly one group, so a row that needs several has to go through commit()
    // directly.
    store::Groups groups;
    groups.emplace(std::string(group), value);
    commit({store::RowChange::put(std::string(table), std::string(id), std::move(groups))}, stream);
  }

  void put_frozen(std::string_view table, std::string_view id, std::string_view group, const nlohmann::json& value) {
    put(table, id, group, value);
    // The freeze takes the content of the stored row, so the put must be committed and read back
    // first. One call therefore makes two commits and moves the clock by two.
    auto row = store::read_row(*db_, table, id);
    ASSERT_TRUE(row.has_value() && row->has_value());
    commit({store::RowChange::freeze(std::string(table), std::string(id), (*row)->content)});
  }

  void put_tracks(std::initializer_list<std::string_view> ids) {
    std::vector<store::RowChange> changes;
    for (const std::string_view id : ids) {
      // The title is the id itself. The changes are gathered first, so any number of tracks costs
      // a single commit and one step of the clock.
      changes.push_back(store::RowChange::put("track", std::string(id), {{"identity", {{"title", std::string(id)}}}}));
    }
    commit(changes);
  }

  // An issued statement of the account whose closing runs through `through`.
  void issue_statement(std::string_view id, std::string_view account, base::YearMonthParts through,
                       std::string_view unrecouped = "0.00") {
    // The parsed amount is dereferenced unchecked, so `unrecouped` must be valid decimal text such
    // as "5.00".
    const terms::Closing closing{std::string(account), through, *base::Decimal::parse(unrecouped), base::Decimal(), {}};
    put_frozen("statement", id, "statement",
               nlohmann::json{{"account", std::string(account)}, {"closing", terms::closing_to_json(closing)}});
  }

  std::optional<store::RowView> row(std::string_view table, std::string_view id) {
    auto read = store::read_row(*db_, table, id);
    EXPECT_TRUE(read.has_value());
    // A failed read and a missing row both come back as nullopt; only the failed read also marks
    // the test as failed.
    return read ? std::move(*read) : std::nullopt;
  }

  std::vector<std::string> ids(std::string_view table) {
    auto read = store::list_row_ids(*db_, table);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::vector<std::string>{};
  }

  // The number of ops in the log: nothing was written when it does not move.
  std::int64_t op_count() {
    auto statement = db_->prepare("SELECT count(*) FROM ws_op");
    EXPECT_TRUE(statement.has_value());
    // The count query yields one row, and step() must reach it before the column is read. An error
    // counts as false and fails the expectation.
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->column_int(0);
  }

  // An artist contract with the defaults of the form; fields may be changed before calling.
  static ContractRequest artist(std::string name, std::vector<std::string> tracks, std::uint32_t rate = 1500) {
    ContractRequest request;
    request.artist = std::move(name);
    request.tracks = std::move(tracks);
    // Rates are in hundredths of a percent, so the default 1500 means 15 %.
    request.rate = rate;
    return request;
  }

  AddedContract must_add(const ContractRequest& request, const terms::TermsRequest& terms = {}) {
    auto added = add_contract(writer(), request, terms);
    EXPECT_TRUE(added.has_value()) << describe(added);
    // A refused contract marks the test as failed without stopping it, and the caller gets an
    // empty AddedContract whose ids match nothing useful.
    return added ? *added : AddedContract{};
  }

  template <class T>
  static std::string describe(const ContractOutcome<T>& outcome) {
    if (outcome) return "ok";
    if (const auto* problem = std::get_if<terms::ContractProblem>(&outcome.error())) {
      return std::string("problem ") + std::string(terms::code_name(problem->code));
    }
    // An error that is not a ContractProblem must be a PeriodsError; std::get throws if the
    // variant holds anything else.
    return std::get<periods::PeriodsError>(outcome.error()).message();
  }

  // The problem code of an outcome, "ok", or the failure's message.
  template <class T>
  static std::string code_of(const ContractOutcome<T>& outcome) {
    if (outcome) return "ok";
    if (const auto* problem = std::get_if<terms::ContractProblem>(&outcome.error())) {
      return std::string(terms::code_name(problem->code));
    }
    return "failure: " + std::get<periods::PeriodsError>(outcome.error()).message();
  }

 private:
  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};
  std::uint64_t clock_ = kStart;
};

}  // namespace tallyhand::contracts::testing
