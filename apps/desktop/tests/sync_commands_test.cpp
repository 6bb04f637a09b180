// sync_now and the relay access of the commands, on a headless shell and the loopback relay:
// the answer's keys in order, the round's codes, the recent codes, and the hosted key fetched
// from the relay's "/ai/key".
#include "desktop/commands/sync_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/shell/core.hpp"
#include "relay/sync_round.hpp"
#include "tests/fakes/relay/fake_relay.hpp"
#include "tests/fakes/test_certificates.hpp"
#include "base/encoding.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using sync::SyncError;

class SyncCommandsTest : public testing::ShellTest {
 protected:
  void use_relay() {
    const auto issued = authority_.issue({}, {"127.0.0.1"});
    relay_ = std::make_unique<fakes::FakeRelay>(fakes::RelayTls{issued.certificate, issued.key});
    const auto ca = path("authority.pem");
    std::ofstream(ca) << authority_.certificate_pem();
    relay::RelayOptions options;
    options.base_address = relay_->base_url();
    options.trust_anchor_file = ca.string();
    shell_->set_relay_options(options);
  }
  std::string workspace_hex() {
    auto guard = lock_core(shell_->core());
    return relay::hex_id(guard->workspace_id);
  }
  json put_rows(int count) {
    json changes = json::array();
    for (int i = 0; i < count; ++i) {
      changes.push_back({{"table", "track"}, {"row", "t" + std::to_string(i)}, {"groups", {{"identity", {{"title", "T"}}}}}});
    }
    return answer("act", {{"name", "rows.put"}, {"arguments", {{"act", "test.put"}, {"changes", changes}}}, {"user", "ana"}});
  }
  fakes::TestAuthority authority_;
  std::unique_ptr<fakes::FakeRelay> relay_;
};

TEST(SyncNowAnswer, KeysInOrder) {
  SyncRoundOutcome outcome;
  outcome.sent = 3;
  outcome.files_sent = 1;
  EXPECT_EQ(sync_now_answer(outcome).dump(),
            R"({"sent":3,"received":0,"files_sent":1,"files_too_large":0,"quota_full":false,"oversized_ops":0,"new_key":false,"conflicts":0})");
}

TEST(RelayErrorCode, EveryCaseAndTheRecentList) {
  clear_recent_error_codes();
  using K = SyncError::Kind;
  const std::pair<relay::RelayFailure, std::string_view> cases[] = {
      {workspace::WorkspaceError::workspace_exists(), "workspace_exists"},
      {workspace::WorkspaceError::no_workspace(), "storage"},
      {SyncError::chain_invalid("x"), "membership_problem"},
      {SyncError::log_refused("x"), "relay_log_refused"},
      {SyncError::not_allowed("x"), "not_allowed"},
      {SyncError(K::not_in_chain), "not_in_chain"},
      {SyncError(K::head_moved), "try_again"},
      {SyncError(K::invite_not_valid), "invite_not_valid"},
      {SyncError(K::unreachable), "relay_unreachable"},
      {SyncError(K::busy), "relay_busy"},
      {SyncError::refused("too_many"), "relay_busy"},
      {SyncError::refused("too_many_x"), "sync_failed"},
      {SyncError::refused("TOO_MANY"), "sync_failed"},
      {SyncError::refused("too_many_devices"), "sync_failed"},
      {SyncError::store("database error"), "sync_failed"},
      {SyncError::undecodable(), "sync_failed"},
  };
  for (const auto& [failure, code] : cases) {
    EXPECT_EQ(relay_error_code(failure), code);
    EXPECT_EQ(recent_error_codes().back().code, code);
  }
}

TEST_F(SyncCommandsTest, SyncNowRunsARoundAndAnswersItsFigures) {
  EXPECT_EQ(answer("sync_now"), json("no_workspace"));
  create();
  clear_recent_error_codes();
  EXPECT_EQ(answer("sync_now"), json("relay_unreachable"));
  EXPECT_EQ(recent_error_codes().back().code, "relay_unreachable");

  use_relay();
  ASSERT_TRUE(put_rows(3).contains("op"));
  // Not linked: sync_now runs all the same.
  const json first = answer("sync_now");
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first, json::parse(R"({"sent":1,"received":0,"files_sent":0,"files_too_large":0,"quota_full":false,
                                   "oversized_ops":0,"new_key":false,"conflicts":0})"));
  EXPECT_EQ(relay_->batches(workspace_hex(), "authored").size(), 1u);
  EXPECT_EQ(answer("sync_now")["sent"], 0);
  // The round noted this computer's role.
  EXPECT_EQ(answer("my_role"), json("owner"));
}

// "sent" counts the ops the relay took for the first time. While the relay's answers have not
// brought this computer's batch back, every round pushes its ops again (the relay keeps them
// under their first number): they were sent once. Before, each such round answered them as sent.
TEST_F(SyncCommandsTest, SentCountsEachOpOnce) {
  create();
  use_relay();
  for (int i = 0; i < 4; ++i) {
    json changes = json::array();
    for (int j = 0; j < 10; ++j) {
      changes.push_back({{"table", "track"}, {"row", "t" + std::to_string(10 * i + j)}, {"groups", {{"identity", {{"title", "T"}}}}}});
    }
    ASSERT_TRUE(answer("act", {{"name", "rows.put"}, {"arguments", {{"act", "test.put"}, {"changes", changes}}}, {"user", "ana"}})
                    .contains("op"));
  }
  for (int i = 0; i < 3; ++i) relay_->script("/pull", {200, R"({"batches":[]})"});
  std::vector<json> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(answer("sync_now")["sent"]);
  EXPECT_EQ(sent, (std::vector<json>{4, 0, 0, 0}));
  EXPECT_EQ(relay_->batches(workspace_hex(), "authored").size(), 1u);
  EXPECT_EQ(relay_->count("/push"), 3u);
}

TEST_F(SyncCommandsTest, AFullRelayIsRememberedAndRecorded) {
  create();
  use_relay();
  {
    auto guard = lock_core(shell_->core());
    auto id = store::put_blob(guard->blobs, workspace::testing::bytes("pinned"));
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(store::register_blob(guard->database, *id, 6, true).has_value());
  }
  relay_->script("/blobs/put/", {507, R"({"code":"quota"})"});
  clear_recent_error_codes();
  const json full = answer("sync_now");
  EXPECT_EQ(full["quota_full"], true);
  EXPECT_TRUE(relay_quota_full());
  EXPECT_EQ(recent_error_codes().back().code, "relay_storage_full");
  EXPECT_EQ(answer("sync_now")["files_sent"], 1);
  EXPECT_FALSE(relay_quota_full());
}

TEST_F(SyncCommandsTest, RoundsOnOneFolderNeverOverlap) {
  create();
  use_relay();
  ASSERT_TRUE(answer("sync_now").is_object());  // founds the chain
  ASSERT_TRUE(put_rows(2).contains("op"));
  // The first round is held up at the chain; the second starts meanwhile and must wait for it.
  json links = json::array();
  for (const auto& link : relay_->links(workspace_hex())) links.push_back(base::hex_encode(link));
  relay_->script("/links", {200, json{{"links", links}}.dump(), 400});
  auto first = std::async(std::launch::async, [&] { return run_sync_round(*shell_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = run_sync_round(*shell_);
  auto one = first.get();
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(one->sent, 1u);
  EXPECT_EQ(second->sent, 0u);
  EXPECT_EQ(relay_->count("/push"), 1u);
}

// Another process (the window beside the development command, or a second window) holds the
// folder's round lock: a round here waits for it rather than taking in the same batches.
TEST_F(SyncCommandsTest, ARoundWaitsForTheRoundOfAnotherProcess) {
  create();
  use_relay();
  ASSERT_TRUE(answer("sync_now").is_object());
  workspace::testing::HeldFileLock other(shell_->core().workspace_folder() / "sync.lock");
  auto round = std::async(std::launch::async, [&] { return answer("sync_now"); });
  EXPECT_EQ(round.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  other.release();
  EXPECT_TRUE(round.get().is_object());
}

TEST_F(SyncCommandsTest, TheHostedKeyComesFromTheRelay) {
  create();
  use_relay();
  EXPECT_EQ(answer("ai_access"), json("unavailable"));  // founded on the way, no key there
  EXPECT_EQ(answer("ai_key_problem"), json("unavailable"));
  EXPECT_EQ(relay_->links(workspace_hex()).size(), 1u);
  relay_->set_ai_key(workspace_hex(), "sk-relay-1");
  EXPECT_EQ(answer("ai_access"), json("on"));
  EXPECT_EQ(answer("ai_key_problem"), json(nullptr));
  auto kept = workspace::vault_get_secret(folder(), shell_->keychain_entry(), "ai/anthropic");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*kept)->bytes().data()), (*kept)->size()), "sk-relay-1");
  EXPECT_EQ(relay_->count("/ai/key"), 2u);
}

TEST_F(SyncCommandsTest, MarkLinkedLeavesTheMarker) {
  std::filesystem::create_directories(folder());
  mark_linked(*shell_);
  EXPECT_TRUE(std::filesystem::exists(folder() / "linked"));
}

}  // namespace
}  // namespace tallyhand
