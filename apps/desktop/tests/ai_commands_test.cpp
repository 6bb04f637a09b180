// The AI commands on a headless shell with an in-memory keychain: the key kept in the vault and
// its state, the consent written on the mailbox row, ai_access with and without a key, and a
// read-only computer refused with the vault untouched.
#include "desktop/commands/ai_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/tests/shell_test_support.hpp"
#include "desktop/shell/core.hpp"
#include "store/notes.hpp"
#include "store/read.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;

class AiCommandsTest : public testing::ShellTest {
 protected:
  std::optional<std::string> vault_key() {
    auto secret = workspace::vault_get_secret(folder(), shell_->keychain_entry(), "ai/anthropic");
    if (!secret || !*secret) return std::nullopt;
    return std::string(reinterpret_cast<const char*>((*secret)->bytes().data()), (*secret)->size());
  }
  json act(const std::string& name, const json& arguments) {
    return answer("act", {{"name", name}, {"arguments", arguments}, {"user", "ana"}});
  }
};

TEST_F(AiCommandsTest, KeyKeptRemovedAndAccess) {
  EXPECT_EQ(answer("ai_key_state"), json(false));
  EXPECT_EQ(answer("ai_access"), json("no_workspace"));
  EXPECT_EQ(answer("set_ai_key", {{"key", "sk-1"}}), json("no_workspace"));
  create();
  EXPECT_EQ(answer("ai_key_state"), json(false));
  EXPECT_EQ(answer("ai_key_problem"), json(nullptr));
  // No key kept: the relay is asked, and this computer reaches none; the page can tell why.
  EXPECT_EQ(answer("ai_access"), json("relay_unreachable"));
  EXPECT_EQ(answer("ai_key_problem"), json("relay_unreachable"));

  EXPECT_EQ(answer("set_ai_key", {{"key", " sk-ant \n"}}), json(nullptr));
  EXPECT_EQ(vault_key(), " sk-ant \n");
  EXPECT_EQ(answer("ai_key_state"), json(true));
  EXPECT_EQ(answer("ai_access"), json("on"));
  // A kept key is at hand even with the relay out of reach: no problem to tell.
  EXPECT_EQ(answer("ai_key_problem"), json(nullptr));

  // An empty key is kept as empty: no key state, yet a key at hand.
  EXPECT_EQ(answer("set_ai_key", {{"key", ""}}), json(nullptr));
  EXPECT_EQ(vault_key(), "");
  EXPECT_EQ(answer("ai_key_state"), json(false));
  EXPECT_EQ(answer("ai_access"), json("on"));

  for (const json& removal : {json{{"key", nullptr}}, json::object()}) {
    ASSERT_EQ(answer("set_ai_key", {{"key", "sk-2"}}), json(nullptr));
    EXPECT_EQ(answer("set_ai_key", removal), json(nullptr));
    EXPECT_FALSE(vault_key().has_value());
    EXPECT_EQ(answer("ai_key_state"), json(false));
  }
  // The key never reaches an answer or the recent codes.
  ASSERT_EQ(answer("set_ai_key", {{"key", "sk-secret-9"}}), json(nullptr));
  for (const std::string& code : recent_codes()) EXPECT_EQ(code.find("sk-secret"), std::string::npos);
}

TEST_F(AiCommandsTest, KeepingAKeyRestartsEveryMailboxWorker) {
  create();
  ASSERT_TRUE(act("rows.put", {{"act", "test.put"},
                               {"changes", {{{"table", "mailbox"}, {"row", "mb-1"}, {"groups", {{"identity", {{"address", "a@b"}}}}}},
                                            {{"table", "mailbox"}, {"row", "mb-2"}, {"groups", {{"identity", {{"address", "c@d"}}}}}}}}})
                  .contains("op"));
  auto [first_sender, first] = ingest::make_stop_signal();
  auto [second_sender, second] = ingest::make_stop_signal();
  auto [other_sender, other] = ingest::make_stop_signal();
  {
    auto workers = shell_->core().lock_mailbox_workers();
    workers->emplace("mb-1", std::move(first_sender));
    workers->emplace("mb-2", std::move(second_sender));
    workers->emplace("mb-gone", std::move(other_sender));
  }
  ASSERT_EQ(answer("set_ai_key", {{"key", "sk-3"}}), json(nullptr));
  EXPECT_TRUE(first.stop_requested());
  EXPECT_TRUE(second.stop_requested());
  // A worker whose mailbox row is gone is stopped by the start pass that follows.
  EXPECT_TRUE(other.stop_requested());
  EXPECT_EQ(shell_->core().lock_mailbox_workers()->count("mb-1"), 0u);
  EXPECT_EQ(shell_->core().lock_mailbox_workers()->count("mb-gone"), 0u);
}

TEST_F(AiCommandsTest, ConsentIsWrittenOnTheMailboxRow) {
  create();
  auto [sender, worker] = ingest::make_stop_signal();
  shell_->core().lock_mailbox_workers()->emplace("mb-1", std::move(sender));
  EXPECT_EQ(answer("set_ai_consent", {{"mailbox", "mb-1"}, {"accepted", true}, {"user", "ana"}}), json(nullptr));
  EXPECT_TRUE(worker.stop_requested());
  const json row = act("rows.get", {{"table", "mailbox"}, {"row", "mb-1"}});
  EXPECT_EQ(row["groups"]["sharing"], json::parse(R"({"ai_consent":{"accepted":true,"by":"ana","policy_version":2}})"));
  EXPECT_EQ(answer("set_ai_consent", {{"mailbox", "mb-1"}, {"accepted", false}, {"user", "bob"}}), json(nullptr));
  EXPECT_EQ(act("rows.get", {{"table", "mailbox"}, {"row", "mb-1"}})["groups"]["sharing"]["ai_consent"]["accepted"],
            false);
  auto guard = lock_core(shell_->core());
  auto history = store::read_authored_ops(guard->database, store::RowRef{"mailbox", "mb-1"}, 10);
  ASSERT_TRUE(history.has_value());
  int consents = 0;
  for (const auto& entry : *history) consents += entry.action == "mailbox.ai_consent" ? 1 : 0;
  EXPECT_EQ(consents, 2);
}

TEST_F(AiCommandsTest, ReadOnlyComputerIsRefusedAndTheVaultUntouched) {
  create();
  ASSERT_EQ(answer("set_ai_key", {{"key", "sk-kept"}}), json(nullptr));
  {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(store::set_note(guard->database, "role", "read_only").has_value());
  }
  EXPECT_EQ(answer("set_ai_key", {{"key", "sk-other"}}), json("read_only"));
  EXPECT_EQ(answer("set_ai_key", {{"key", nullptr}}), json("read_only"));
  EXPECT_EQ(vault_key(), "sk-kept");
  EXPECT_EQ(answer("set_ai_consent", {{"mailbox", "mb-1"}, {"accepted", true}, {"user", "ana"}}), json("read_only"));
  EXPECT_EQ(answer("ai_key_state"), json(true));
  EXPECT_EQ(answer("ai_access"), json("on"));
}

}  // namespace
}  // namespace tallyhand
