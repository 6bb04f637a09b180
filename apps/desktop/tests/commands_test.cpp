/*
 * Checks the command table, the typed reading of arguments, whole calls through a shell, the
 * blocking step and the list of recent error codes. The table's rows drive much of it: a row is
 * found by name, gives the argument types to build or read, and supplies the error code a failed
 * blocking step answers with. The fixtures run calls on the shell of ShellTest, which must be
 * configured before it is made. Recent error codes outlive a single test, so the tests that
 * examine them clear the list first.
 */
#include "desktop/commands/commands.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "desktop/shell/clock.hpp"
#include "desktop/shell/error_codes.hpp"
#include "desktop/services/self_updater.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "platform/notifications.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using testing::ShellTest;

TEST(CommandTable, HoldsTheFiftyNamesOfThreeToTwentyCharacters) {
  std::set<std::string_view> names;
  std::set<std::size_t> lengths;
  for (const CommandRow& row : command_table()) {
    names.insert(row.name);
    lengths.insert(row.name.size());
    // Compares addresses, so the lookup must return the table's own row and not a copy. It also
    // catches a repeated name: both rows would find the same one, and the other would fail here.
    EXPECT_EQ(find_command(row.name), &row);
  }
  EXPECT_EQ(names.size(), 50u);
  // The set is sorted, so its first and last elements are the shortest and longest name lengths.
  EXPECT_EQ(*lengths.begin(), 3u);
  EXPECT_EQ(*lengths.rbegin(), 20u);
  // No name has one of these lengths. Adding a command of 5, 6 or 18 characters means changing
  // this line along with the count above.
  for (const std::size_t missing : {5u, 6u, 18u}) EXPECT_FALSE(lengths.contains(missing)) << missing;
}

// Lookup neither trims, folds case nor completes a prefix: "rea" stops one letter short of "read",
// and "workspace_states" runs one past "workspace_state".
TEST(CommandTable, MatchesNamesExactly) {
  for (const std::string_view name : {"Read", "read ", " read", "READ", "re", "", "workspace_states", "rea"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

// Every command of the table has its work: none is left to answer "not_built".
TEST(CommandTable, HasNoCommandLeftToBuild) { EXPECT_EQ(commands_not_built(), std::vector<std::string_view>{}); }


// Arguments of the right types for a row: what the page could send.
json arguments_for(const CommandRow& row) {
  json arguments = json::object();
  for (const ArgumentSpec& argument : row.arguments) {
    // There is no default branch, so a new argument type needs its own case here; otherwise its
    // key is left out of the call.
    switch (argument.type) {
      case ArgumentType::text: arguments[argument.key] = "x"; break;
      case ArgumentType::optional_text: arguments[argument.key] = nullptr; break;
      case ArgumentType::value: arguments[argument.key] = json::object(); break;
      case ArgumentType::boolean: arguments[argument.key] = false; break;
      case ArgumentType::port: arguments[argument.key] = 993; break;
      case ArgumentType::date: arguments[argument.key] = json::array({2026, 12, 14}); break;
    }
  }
  return arguments;
}

// One call's JSON text, set against the row named by command; accepted says only whether the
// arguments can be read, as nothing is run.
struct ArgumentCase {
  std::string_view command;
  std::string arguments;
  bool accepted;
};

// A port must be a whole JSON number that fits 16 bits: 65535 passes, while 70000, -1, 993.5 and
// the string "993" do not. An optional text may be null or absent but not a number. A plain value
// may be null, yet the other keys of its row must still be there. Keys the row does not know are
// ignored.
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
    // The message of a refused read has to name the command.
    if (!read) {
      EXPECT_NE(read.error().find(test.command), std::string::npos) << read.error();
    }
  }
}

// Values are fetched by their place in the row, not in the JSON: account is 0, issuedOn 5 and
// example 6. The parsed object sorts its keys, which would put "example" before "from", so its
// order cannot serve as the index.
TEST(CommandArguments, KeepTheirValues) {
  const CommandRow* row = find_command("open_draft_statement");
  auto read = read_arguments(*row, json::parse(R"({"account":"a-1","from":"2025-01","to":"2025-03","currency":"EUR",
      "language":"fr","issuedOn":[-2,12,255],"example":true,"ignored":{}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text(0), "a-1");
  // Reading a date checks its shape and not the calendar: year -2 and day 255 come through
  // unchanged.
  EXPECT_EQ(read->date(5).year, -2);
  EXPECT_EQ(read->date(5).month, 12);
  EXPECT_EQ(read->date(5).day, 255);
  EXPECT_TRUE(read->boolean(6));
}

class CommandCallTest : public ShellTest {};

// These calls are turned away before any work: the run counter stays at 0 and no error code is
// recorded.
TEST_F(CommandCallTest, UnknownNamesAndBadArgumentsAreReadAsUnknown) {
  clear_recent_error_codes();
  EXPECT_EQ(code("Read"), "unknown");
  EXPECT_EQ(code("read "), "unknown");
  EXPECT_EQ(code("act", json::parse(R"({"name":"rows.put","arguments":{}})")), "unknown");
  EXPECT_EQ(operations_.runs.load(), 0);
  EXPECT_TRUE(recent_codes().empty());
  // Such a refusal is a bare string, unlike a command's own error, which is an object with a code.
  // EveryPageCommandAnswers relies on this difference.
  const Answer rejected = call("Read");
  EXPECT_TRUE(rejected.value.is_string());
}

// Every command of the table, called with arguments of its row's types on a computer without a
// workspace, answers with its own work: none answers "not_built" but those still being built.
// Nothing leaves the test: files open in a recording opener, notifications go to a recording
// notifier, and update checks to an updater that answers no update.
class EveryCommandTest : public ShellTest {
 protected:
  class Recording final : public Opener, public platform::Notifier {
   public:
    bool open_file(const std::filesystem::path& path) override {
      std::lock_guard lock(mutex);
      opened.push_back(path);
      return true;
    }
    // Shares the list with open_file, so a recorded path does not tell which of the two was asked.
    bool show_in_folder(const std::filesystem::path& path) override { return open_file(path); }
    std::expected<platform::NotificationPermission, std::string> permission() override {
      return platform::NotificationPermission::allowed;
    }
    std::expected<void, std::string> post(std::string_view, std::string_view, std::string_view) override { return {}; }
    // Guards appends to the list, since commands may open files from other threads. The tests read
    // it only once the call has answered.
    std::mutex mutex;
    std::vector<std::filesystem::path> opened;
  };
  class NoUpdate final : public updater::SelfUpdater {
   public:
    std::expected<std::optional<updater::UpdateOffer>, updater::CheckFailure> check() override {
      // A successful check holding an empty optional: no update on offer, as opposed to a
      // CheckFailure.
      return std::optional<updater::UpdateOffer>();
    }
    std::expected<std::vector<std::uint8_t>, std::string> download(const updater::UpdateOffer&) override {
      return std::unexpected(std::string("none"));
    }
    bool can_install() const override { return true; }
    std::expected<void, std::string> install(const updater::UpdateOffer&, std::span<const std::uint8_t>) override {
      return std::unexpected(std::string("none"));
    }
    void restart() override {}
  };

  // HOME and configure_ are set before make_shell(), so the shell starts with the test's home
  // folder and the recording doubles. The later order would let it reach the real ones.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    ::setenv("HOME", path("home").c_str(), 1);
    configure_ = [this](ShellOptions& options) {
      options.opener = &recording_;
      options.notifier = &recording_;
      options.make_updater = [] { return std::unique_ptr<updater::SelfUpdater>(std::make_unique<NoUpdate>()); };
    };
    make_shell();
  }
  void TearDown() override {
    // The shell goes first because it was given pointers to recording_, a member of this derived
    // class that is destroyed before the base's members. HOME is restored only after that, so the
    // shell never sees the real folder.
    shell_.reset();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  Recording recording_;
  std::optional<std::string> saved_home_;
};

// A command may well fail here, for want of a workspace, and still pass: its own error is an
// object. Only "not_built" or a bare string, the form of a refused call, fails the test.
TEST_F(EveryCommandTest, EveryPageCommandAnswers) {
  for (const CommandRow& row : command_table()) {
    const Answer given = call(row.name, arguments_for(row));
    EXPECT_NE(answer_code(given), "not_built") << row.name;
    // An argument of the row's type is never refused as ill-typed.
    EXPECT_TRUE(given.resolved || given.value.is_object()) << row.name << ": " << given.value.dump();
  }
}

TEST_F(EveryCommandTest, ShowBackupsCreatesTheFolderAndOpensIt) {
  const auto folder = path("home") / "Documents" / "Tallyhand backups";
  EXPECT_EQ(answer("show_backups"), json(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Asserted, not expected, because the next line indexes the first element.
  ASSERT_EQ(recording_.opened.size(), 1u);
  EXPECT_EQ(recording_.opened[0], folder);
  // A file where the folder should be: "storage", nothing opened.
  std::filesystem::remove_all(path("home") / "Documents");
  // The temporary stream closes at the end of the statement and leaves an empty file named
  // Documents, so the backup folder cannot be created beneath it.
  std::ofstream(path("home") / "Documents") << "";
  EXPECT_EQ(code("show_backups"), "storage");
  EXPECT_EQ(recording_.opened.size(), 1u);
}

TEST_F(CommandCallTest, ManyCallsAreAnsweredEachOnce) {
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 16; ++i) {
    // The async policy gives each of the 16 calls its own thread, so they can overlap; the default
    // policy might run them one by one inside get().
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
  // The work lambda keeps its own copy of the future, which a plain std::future does not allow.
  std::shared_future<void> quick = quick_ran.get_future().share();
  std::promise<CommandResult> slow_done;
  // Spawned first, so the one worker reaches the slow step before the quick task. If blocking_step
  // held that worker, the quick task could not run, the wait would end after 10 seconds, and the
  // result would be "late" instead of 1.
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
  // Blocks the test thread until the coroutine has delivered, which keeps the locals captured by
  // reference alive while it uses them.
  const CommandResult result = slow_done.get_future().get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, json(1));
}

// An exception thrown by the work does not escape the coroutine: blocking_step turns it into the
// row's third field, "backup_failed", and the exception's own text is dropped.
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
  // Integer division gives neighbours the same second: code 5 gets 1002, codes 6 and 7 both get
  // 1003. Order must therefore come from recording, not from time alone.
  for (int i = 0; i < 25; ++i) record_error_code_at(names[i], 1000 + static_cast<std::uint64_t>(i) / 2);
  const auto entries = recent_error_codes();
  ASSERT_EQ(entries.size(), 20u);
  // Of 25 codes the first five are pushed out, so entry 0 is "c5" and the last entry "c24".
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].code, names[i + 5]);
  EXPECT_EQ(entries[0].unix_seconds, 1002u);
  EXPECT_EQ(entries[1].unix_seconds, entries[2].unix_seconds);

  // The clock is read before and after, so the check holds even if the second turns over in
  // between.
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
