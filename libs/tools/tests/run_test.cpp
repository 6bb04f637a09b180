// The checks of run_tool before an operation runs: the name, the approval and the workspace level.
#include "tools/run.hpp"

#include <gtest/gtest.h>

#include "libs/tools/tests/tool_test_support.hpp"
#include "tools/registry.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using testing::ToolTest;

constexpr std::string_view kPut =
    R"({"act":"track.add","changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":"A"}}}]})";

TEST_F(ToolTest, UnknownNamesComeFirst) {
  EXPECT_EQ(code("Rows.get", "{}"), "unknown_command");
  EXPECT_EQ(code("rows.get ", "{}"), "unknown_command");
  EXPECT_EQ(code("no.such", "{}", "ana"), "unknown_command");
  auto answer = call("no.such", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "no.such");
}

TEST_F(ToolTest, WritesNeedAnApprovalAndReadsIgnoreOne) {
  EXPECT_EQ(code("rows.put", kPut), "needs_approval");
  EXPECT_EQ(code("rows.get", R"({"table":"track","row":"t-1"})"), "not_found");
  // An empty text is a valid approval.
  EXPECT_EQ(code("rows.put", kPut, ""), "ok");
  EXPECT_EQ(code("rows.get", R"({"table":"track","row":"t-1"})", "someone"), "ok");
}

TEST_F(ToolTest, LevelReadsTheHighestWorkspaceNeedsSetting) {
  EXPECT_EQ(workspace_needs(db()).value(), 1u);
  put_setting("workspace.needs.3", "feature");
  put_setting("workspace.needs.x", "ignored");
  put_setting("workspace.needs.+4", "plus");
  put_setting("workspace.needs.99999999999", "too large for 32 bits");
  EXPECT_EQ(workspace_needs(db()).value(), 4u);
  EXPECT_EQ(code("rows.put", kPut, "ana"), "ok");

  // Deleted rows still count.
  put_setting("workspace.needs.5", "deals");
  const store::RowChange remove = store::RowChange::remove("setting", "workspace.needs.5");
  commit_direct(std::span(&remove, 1));
  EXPECT_EQ(workspace_needs(db()).value(), 5u);
}

TEST_F(ToolTest, NewerLevelRefusesWritesButTheExportsAndNoReads) {
  put_setting("workspace.needs.7", "later");
  EXPECT_EQ(code("rows.put", kPut, "ana"), "update_required");
  EXPECT_EQ(code("events.add", R"({"about":"x","kind":"y"})", "ana"), "update_required");
  // Refused before the input is read.
  EXPECT_EQ(code("rows.put", "null", "ana"), "update_required");
  // The approval check comes before the level check.
  EXPECT_EQ(code("rows.put", kPut), "needs_approval");
  // The exports pass the level check and read their input.
  EXPECT_EQ(code("export.all", "{}", "ana"), "bad_input");
  EXPECT_EQ(code("export.audit_pack", "{}", "ana"), "bad_input");
  EXPECT_EQ(code("rows.list", R"({"table":"setting"})"), "ok");
  EXPECT_EQ(code("history.list", "{}"), "ok");
}

TEST_F(ToolTest, EveryWriteIsCheckedForTheLevel) {
  put_setting("workspace.needs.6", "later");
  for (const ToolSpec& tool : tool_registry()) {
    if (tool.kind != OperationKind::write) continue;
    const bool exempt = tool.name == "export.all" || tool.name == "export.audit_pack";
    EXPECT_EQ(code(tool.name, "{}", "ana") == "update_required", !exempt) << tool.name;
  }
}

TEST_F(ToolTest, OperationsWithoutARecordIgnoreTheirInput) {
  for (const std::string_view input : {"{}", "null", "[]", R"({"any":"key"})", "5"}) {
    auto answer = call("conflicts.list", input);
    ASSERT_TRUE(answer.has_value()) << input;
    EXPECT_EQ(*answer, nlohmann::json::array());
  }
}

TEST_F(ToolTest, RecordOperationsRefuseNonRecordInputs) {
  for (const std::string_view name : {"rows.list", "rows.get", "events.list", "search", "suggestions.list"}) {
    for (const std::string_view input : {"null", R"("text")", "5"}) EXPECT_EQ(code(name, input), "bad_input") << name;
  }
  for (const std::string_view name : {"rows.put", "rows.delete", "rows.freeze", "events.add", "suggestions.decide"}) {
    EXPECT_EQ(code(name, "null", "ana"), "bad_input") << name;
  }
}

}  // namespace
}  // namespace tallyhand::tools
