#include "desktop/commands.hpp"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "desktop/clock.hpp"
#include "desktop/error_codes.hpp"
#include "desktop/tests/shell_test_support.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using testing::ShellTest;

TEST(CommandTable, HoldsTheFortySevenNamesOfThreeToTwentyCharacters) {
  std::set<std::string_view> names;
  std::set<std::size_t> lengths;
  for (const CommandRow& row : command_table()) {
    names.insert(row.name);
    lengths.insert(row.name.size());
    EXPECT_EQ(find_command(row.name), &row);
  }
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(*lengths.begin(), 3u);
  EXPECT_EQ(*lengths.rbegin(), 20u);
  for (const std::size_t missing : {5u, 6u, 18u}) EXPECT_FALSE(lengths.contains(missing)) << missing;
}

TEST(CommandTable, MatchesNamesExactly) {
  for (const std::string_view name : {"Read", "read ", " read", "READ", "re", "", "workspace_states", "rea"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

// The commands whose work belongs to subsystems that are not built yet. Each later subsystem
// removes its names from this list as it adds their work to the table.
TEST(CommandTable, ListsTheCommandsNotBuiltYet) {
  const std::vector<std::string_view> expected = {
      "show_backups", "set_notifications",
      "notifications_state",
      "restart_to_update", "set_update_checks", "check_for_updates", "update_state",
      "invite_device", "invite_waiting", "invite_confirm", "join_start",
      "join_finish", "list_devices", "my_role", "set_role",
      "remove_device", "sync_health", "portal_publish",
      "portal_unpublish", "portal_questions",
  };
  EXPECT_EQ(commands_not_built(), expected);
}

struct ArgumentCase {
  std::string_view command;
  std::string arguments;
  bool accepted;
};

TEST(CommandArguments, AreTypedAsTheTableSays) {
  const ArgumentCase cases[] = {
      {"connect_mailbox", R"({"host":"h","port":993,"username":"u","password":"p","user":"owner"})", true},
      {"connect_mailbox", R"({"host":"h","port":"993","username":"u","password":"p","user":"owner"})", false},
      {"connect_mailbox", R"({"host":"h","port":70000,"username":"u","password":"p","user":"owner"})", false},
      {"connect_mailbox", R"({"host":"h","port":-1,"username":"u","password":"p","user":"owner"})", false},
      {"connect_mailbox", R"({"host":"h","port":993.5,"username":"u","password":"p","user":"owner"})", false},
      {"connect_mailbox", R"({"host":"h","port":65535,"username":"u","password":"p","user":"owner"})", true},
      {"open_draft_statement",
       R"({"account":"a","from":"2025-01","to":"2025-03","currency":"EUR","language":"en","issuedOn":[2025,1,31],"example":false})",
       true},
      {"open_draft_statement",
       R"({"account":"a","from":"2025-01","to":"2025-03","currency":"EUR","language":"en","issuedOn":"2025-01-31","example":false})",
       false},
      {"open_draft_statement",
       R"({"account":"a","from":"2025-01","to":"2025-03","currency":"EUR","language":"en","issuedOn":[2025,1,31],"example":"no"})",
       false},
      {"set_ai_key", R"({})", true},
      {"set_ai_key", R"({"key":null})", true},
      {"set_ai_key", R"({"key":7})", false},
      {"act", R"({"name":"rows.put","arguments":{}})", false},
      {"act", R"({"name":"rows.put","arguments":null,"user":""})", true},
      {"read", R"({"arguments":{}})", false},
      {"set_notifications", R"({"on":"true"})", false},
      {"workspace_state", R"({"extra":1})", true},
  };
  for (const ArgumentCase& test : cases) {
    const CommandRow* row = find_command(test.command);
    ASSERT_NE(row, nullptr) << test.command;
    const auto read = read_arguments(*row, json::parse(test.arguments));
    EXPECT_EQ(read.has_value(), test.accepted) << test.command << " " << test.arguments;
    if (!read) {
      EXPECT_NE(read.error().find(test.command), std::string::npos) << read.error();
    }
  }
}

TEST(CommandArguments, KeepTheirValues) {
  const CommandRow* row = find_command("open_draft_statement");
  auto read = read_arguments(*row, json::parse(R"({"account":"a-1","from":"2025-01","to":"2025-03","currency":"EUR",
      "language":"fr","issuedOn":[-2,12,255],"example":true,"ignored":{}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text(0), "a-1");
  EXPECT_EQ(read->date(5).year, -2);
  EXPECT_EQ(read->date(5).month, 12);
  EXPECT_EQ(read->date(5).day, 255);
  EXPECT_TRUE(read->boolean(6));
}

class CommandCallTest : public ShellTest {};

TEST_F(CommandCallTest, UnknownNamesAndBadArgumentsAreReadAsUnknown) {
  clear_recent_error_codes();
  EXPECT_EQ(code("Read"), "unknown");
  EXPECT_EQ(code("read "), "unknown");
  EXPECT_EQ(code("act", json::parse(R"({"name":"rows.put","arguments":{}})")), "unknown");
  EXPECT_EQ(operations_.runs.load(), 0);
  EXPECT_TRUE(recent_codes().empty());
  const Answer rejected = call("Read");
  EXPECT_TRUE(rejected.value.is_string());
}

TEST_F(CommandCallTest, CommandsNotBuiltAnswerACode) {
  EXPECT_EQ(code("portal_questions"), "not_built");
  EXPECT_EQ(code("connect_mailbox", json::parse(R"({"host":"h","port":"993"})")), "unknown");
}

TEST_F(CommandCallTest, ManyCallsAreAnsweredEachOnce) {
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 16; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return call("workspace_state"); }));
  }
  for (auto& given : answers) EXPECT_EQ(given.get().value, json("none"));
}

// The blocking step moves work off the runtime's workers: with a single worker, a quick task
// still runs while a slow blocking step waits on the pool.
TEST(BlockingStep, HoldsNoWorkerWhileItWaits) {
  Runtime runtime(1, 2);
  const CommandRow row{"back_up_now", {}, "backup_failed", nullptr};
  std::promise<void> quick_ran;
  std::shared_future<void> quick = quick_ran.get_future().share();
  std::promise<CommandResult> slow_done;
  boost::asio::co_spawn(
      runtime.workers(),
      [&]() -> boost::asio::awaitable<void> {
        slow_done.set_value(co_await blocking_step(runtime, row, [quick]() -> CommandResult {
          // Finishes only once the quick task has run on the one worker.
          if (quick.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("late");
          return json(1);
        }));
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      runtime.workers(), [&]() -> boost::asio::awaitable<void> { quick_ran.set_value(); co_return; },
      boost::asio::detached);
  const CommandResult result = slow_done.get_future().get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json(1));
}

TEST(BlockingStep, AnswersTheAreaCodeWhenTheWorkCannotBeJoined) {
  Runtime runtime(1, 1);
  const CommandRow row{"back_up_now", {}, "backup_failed", nullptr};
  std::promise<CommandResult> done;
  boost::asio::co_spawn(
      runtime.workers(),
      [&]() -> boost::asio::awaitable<void> {
        done.set_value(co_await blocking_step(runtime, row, []() -> CommandResult {
          throw std::logic_error("the pool thread gave up");
        }));
      },
      boost::asio::detached);
  const CommandResult result = done.get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "backup_failed");
}

TEST(ErrorJson, IsOneCodeMember) { EXPECT_EQ(error_json("storage").dump(), R"({"code":"storage"})"); }

TEST(RecentErrorCodes, KeepTheLastTwentyInOrder) {
  clear_recent_error_codes();
  static const std::string names[25] = {"c0",  "c1",  "c2",  "c3",  "c4",  "c5",  "c6",  "c7",  "c8",
                                        "c9",  "c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17",
                                        "c18", "c19", "c20", "c21", "c22", "c23", "c24"};
  for (int i = 0; i < 25; ++i) record_error_code_at(names[i], 1000 + static_cast<std::uint64_t>(i) / 2);
  const auto entries = recent_error_codes();
  ASSERT_EQ(entries.size(), 20u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].code, names[i + 5]);
  EXPECT_EQ(entries[0].unix_seconds, 1002u);
  EXPECT_EQ(entries[1].unix_seconds, entries[2].unix_seconds);

  const std::uint64_t before = now_unix_seconds();
  record_error_code("storage");
  const auto newest = recent_error_codes().back();
  EXPECT_EQ(newest.code, "storage");
  EXPECT_GE(newest.unix_seconds, before);
  EXPECT_LE(newest.unix_seconds, now_unix_seconds());
  clear_recent_error_codes();
}

}  // namespace
}  // namespace tallyhand
