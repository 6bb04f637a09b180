/*
 * Sends `read` and `act` commands to a shell whose operations count their runs, keep the last user
 * and time, and throw on demand, and checks the code each refusal gives. A command first meets the
 * checks on its kind, on the workspace and on the device's role and level, and only then reaches
 * the operation. Some refusals go into a list of recent error codes that outlives a single test,
 * so the fixture clears it before and after. An exception inside an operation marks the workspace
 * lock broken, and the next command reopens the workspace from its folder.
 */
#include "desktop/shell/operations.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/shell/gate.hpp"
#include "desktop/services/unrecoverable.hpp"
#include "desktop/tests/shell_test_support.hpp"
#include "reports/template.hpp"
#include "store/notes.hpp"

namespace tallyhand {
namespace {

using nlohmann::json;
using testing::ShellTest;

// Used whole as the input of `act`; its "arguments" part alone is what `run_workspace_operation`
// takes.
const char* const kPutTrack =
    R"({"name":"rows.put","user":"owner","arguments":{"act":"track.add","changes":[
        {"table":"track","row":"t-1","groups":{"identity":{"title":"A"}}}]}})";
const char* const kGetTrack = R"({"name":"rows.get","arguments":{"table":"track","row":"t-1"}})";

// Adds to the shell fixture an empty list of recent codes and helpers that write the role note and
// the level setting the gate reads.
class OperationsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    clear_recent_error_codes();
  }
  void TearDown() override { clear_recent_error_codes(); }

  void set_note(std::string_view key, std::string_view value) {
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::set_note(guard->database, key, value).has_value());
  }

  // The level is in the row's key, "workspace.needs.7" for 7, and the value does not matter. Each
  // call adds a row beside the earlier ones instead of replacing them.
  void set_level(int level) {
    const store::RowChange put =
        store::RowChange::put("setting", "workspace.needs." + std::to_string(level), {{"value", {{"v", "test"}}}});
    auto guard = lock_core(shell_->core());
    ASSERT_TRUE(guard);
    auto committed = store::commit_changes(guard->database, workspace::testing::identity_of(*guard),
                                           store::Stream::authored,
                                           store::OpAuthor{store::OpAuthor::Kind::user, "tester"}, "setting.put",
                                           1'700'000'000'000, std::span(&put, 1));
    ASSERT_TRUE(committed.has_value());
  }
};

// The check on writes comes first: without a workspace the answer is still "needs_approval", not
// "no_workspace", and with one the empty arguments are not looked at. Nothing runs and nothing is
// recorded.
TEST_F(OperationsTest, ReadRefusesWritesBeforeAnythingElse) {
  EXPECT_EQ(code("read", json::parse(R"({"name":"statements.issue","arguments":{}})")), "needs_approval");
  EXPECT_EQ(operations_.runs.load(), 0);
  create();
  EXPECT_EQ(code("read", json::parse(R"({"name":"rows.put","arguments":{}})")), "needs_approval");
  EXPECT_TRUE(recent_codes().empty());
}

// The workspace is checked before the name, so an unknown operation answers "no_workspace" too.
// The list still holds one entry after `act`, which shows that its refusal was not added.
TEST_F(OperationsTest, WithoutAWorkspaceReadRecordsAndActDoesNot) {
  EXPECT_EQ(code("read", json::parse(R"({"name":"no.such","arguments":{}})")), "no_workspace");
  EXPECT_EQ(recent_codes(), std::vector<std::string>{"no_workspace"});
  EXPECT_EQ(code("act", json::parse(kPutTrack)), "no_workspace");
  EXPECT_EQ(recent_codes(), std::vector<std::string>{"no_workspace"});
}

TEST_F(OperationsTest, ActWritesWithTheApprovalAndReadFindsIt) {
  create();
  ASSERT_TRUE(call("act", json::parse(kPutTrack)).resolved);
  EXPECT_EQ(operations_.last_user, "owner");
  const json row = answer("read", json::parse(kGetTrack));
  EXPECT_EQ(row["groups"]["identity"]["title"], "A");
  EXPECT_EQ(code("read", json::parse(R"({"name":"no.such","arguments":{}})")), "unknown_command");
  EXPECT_EQ(code("act", json::parse(R"({"name":"rows.put","user":"","arguments":{"act":"x"}})")), "bad_input");
  // The empty user got as far as the operations, so "bad_input" is their answer and not the
  // gate's. That is also why it is recorded.
  EXPECT_EQ(operations_.last_user, "");
  EXPECT_EQ(recent_codes(), (std::vector<std::string>{"unknown_command", "bad_input"}));
}

// The level stops ordinary writes but lets exports through; the read-only role stops exports as
// well. Both refusals happen before the operation.
TEST_F(OperationsTest, TheGateRefusesUnrecordedByRoleAndLevel) {
  create();
  set_level(7);
  EXPECT_EQ(code("act", json::parse(kPutTrack)), "update_required");
  // The exports pass the gate; what they answer then is the operation's own affair.
  EXPECT_NE(code("act", json::parse(R"({"name":"export.all","user":"owner","arguments":{}})")), "update_required");
  // Taken after the export, which passed the gate and may have run; from here on the count must
  // not move.
  const int runs = operations_.runs.load();
  set_note("role", "read_only");
  EXPECT_EQ(code("act", json::parse(R"({"name":"export.all","user":"owner","arguments":{}})")), "read_only");
  EXPECT_EQ(operations_.runs.load(), runs);
  // The export may have recorded a code of its own, so the test looks for the two gate codes
  // instead of expecting an empty list.
  std::vector<std::string> recorded = recent_codes();
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "update_required"), 0);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "read_only"), 0);
}

// 5 is the highest level accepted and 6 the first refused. The row for 5 is still there when 6 is
// added, so the higher one decides. Without an operation name `check_may_act` treats the request
// as an ordinary write.
TEST_F(OperationsTest, LevelFiveRefusesNothing) {
  create();
  set_level(5);
  EXPECT_TRUE(call("act", json::parse(kPutTrack)).resolved);
  set_level(6);
  EXPECT_EQ(check_may_act(shell_->core(), std::nullopt).error(), "update_required");
  EXPECT_TRUE(check_may_act(shell_->core(), "export.audit_pack").has_value());
}

// A missing note means owner, but a note that is present must match exactly: the empty text and
// "owner " with a trailing space both give the role with the fewest rights.
TEST_F(OperationsTest, RolesComeFromTheExactNote) {
  EXPECT_EQ(this_device_role(shell_->core()).error(), "no_workspace");
  create();
  EXPECT_EQ(this_device_role(shell_->core()), DeviceRole::owner);
  const std::pair<std::string_view, DeviceRole> cases[] = {
      {"admin", DeviceRole::admin},    {"staff", DeviceRole::staff},   {"read_only", DeviceRole::read_only},
      {"owner", DeviceRole::owner},
      // A text the program never writes fails closed.
      {"READ_ONLY", DeviceRole::read_only}, {"owner ", DeviceRole::read_only}, {"", DeviceRole::read_only},
  };
  for (const auto& [note, role] : cases) {
    set_note("role", note);
    EXPECT_EQ(this_device_role(shell_->core()), role) << note;
  }
}

TEST_F(OperationsTest, AnExceptionInsideAnOperationAnswersInternalAndTheWorkspaceIsReopened) {
  create();
  ASSERT_TRUE(call("act", json::parse(kPutTrack)).resolved);
  operations_.throw_in = "rows.put";
  EXPECT_EQ(code("act", json::parse(kPutTrack)), "internal");
  EXPECT_TRUE(shell_->core().workspace_lock_broken());
  EXPECT_EQ(recent_codes(), std::vector<std::string>{"internal"});

  // Earlier keychain calls are dropped so that the list below holds only what the reopening reads.
  // The row is found again because the first write was committed before the exception.
  operations_.throw_in.clear();
  keychain_.clear_calls();
  const json row = answer("read", json::parse(kGetTrack));
  EXPECT_EQ(row["groups"]["identity"]["title"], "A");
  EXPECT_FALSE(shell_->core().workspace_lock_broken());
  // The workspace was opened afresh from the folder, which reads the root key again; a lock
  // that was not broken reads nothing.
  EXPECT_EQ(keychain_.calls(), std::vector<std::string>{"read app.pemdry.veldmark"});
  keychain_.clear_calls();
  EXPECT_EQ(answer("workspace_state"), json("open"));
  EXPECT_TRUE(keychain_.calls().empty());
}

// The observer is a plain function and cannot capture anything, so it counts in a global, which
// the test sets to zero first.
std::atomic<int> observed_errors{0};
void count_error(std::exception_ptr) noexcept { ++observed_errors; }

// Every unrecoverable error passes through the crash handler first, also one that a command
// catches and answers "internal".
TEST_F(OperationsTest, AnInternalErrorIsHandedToTheCrashHandlerOnce) {
  create();
  observed_errors = 0;
  set_unrecoverable_observer(count_error);
  operations_.throw_in = "rows.put";
  EXPECT_EQ(code("act", json::parse(kPutTrack)), "internal");
  // The observer is set for the whole process; taking it away keeps errors raised by later tests
  // from being counted.
  set_unrecoverable_observer(nullptr);
  operations_.throw_in.clear();
  EXPECT_EQ(observed_errors.load(), 1);
}

// The failing read breaks the lock, then the key is removed before the next command tries to
// reopen. That command finds no workspace, and the state is "locked", not "open".
TEST_F(OperationsTest, AReopeningThatFailsLeavesNoWorkspace) {
  create();
  operations_.throw_in = "rows.get";
  EXPECT_EQ(code("read", json::parse(kGetTrack)), "internal");
  ASSERT_TRUE(keychain_.remove(workspace::kBundleIdentifier, "workspace").has_value());
  EXPECT_EQ(code("read", json::parse(kGetTrack)), "no_workspace");
  EXPECT_EQ(answer("workspace_state"), json("locked"));
}

// Unlike `act`, this call records "no_workspace". An exception is handled as for a command:
// "internal", a broken lock, and a reopening at the next read.
TEST_F(OperationsTest, RunWorkspaceOperationWritesRowsOrAnswersItsCode) {
  const json put = json::parse(kPutTrack)["arguments"];
  auto none = run_workspace_operation(shell_->operation_environment(), put, "owner");
  EXPECT_EQ(none.error(), "no_workspace");
  EXPECT_EQ(recent_codes(), std::vector<std::string>{"no_workspace"});
  create();
  EXPECT_TRUE(run_workspace_operation(shell_->operation_environment(), put, "owner").has_value());
  operations_.throw_in = "rows.put";
  EXPECT_EQ(run_workspace_operation(shell_->operation_environment(), put, "owner").error(), "internal");
  EXPECT_TRUE(shell_->core().workspace_lock_broken());
  operations_.throw_in.clear();
  EXPECT_EQ(answer("read", json::parse(kGetTrack))["groups"]["identity"]["title"], "A");
}

TEST_F(OperationsTest, AClockBefore1970GivesTimeZero) {
  create();
  // 86,400 seconds times 100 is 100 days before 1970. Such a time becomes 0 instead of a negative
  // or wrapped number, while a later one keeps its milliseconds, as the 123 below shows.
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::seconds(-86'400 * 100));
  (void)call("read", json::parse(kGetTrack));  // "not_found": only the time matters
  EXPECT_EQ(operations_.last_now_ms.load(), 0u);
  clock_now_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'750'000'000'123));
  (void)call("read", json::parse(kGetTrack));  // "not_found": only the time matters
  EXPECT_EQ(operations_.last_now_ms.load(), 1'750'000'000'123u);
}

// The operations' context carries the example template, and only it: a built-in text that
// stopped reading would leave the list empty without a word, so this is where it shows.
TEST(BuiltInTemplates, HoldExactlyTheExampleTemplateSharedByEveryCall) {
  tools::BuiltInTemplates from_thread;
  std::thread other([&] { from_thread = built_in_templates(); });
  const tools::BuiltInTemplates templates = built_in_templates();
  // The other thread writes `from_thread`, so it must have ended before the value is read.
  other.join();
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->size(), 1u);
  EXPECT_EQ(templates->front().id, "exemple-distribution");
  // Equal pointers, not just equal contents: both threads get the one shared list, even if they
  // ask for it at the same moment.
  EXPECT_EQ(from_thread.get(), templates.get());
}

}  // namespace
}  // namespace tallyhand
