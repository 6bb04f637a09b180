// A founded workspace with an in-memory keychain, and calls of named operations on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/workspace/tests/folder_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "store/commit.hpp"
#include "tools/input.hpp"
#include "tools/run.hpp"

namespace tallyhand::tools::testing {

inline constexpr std::uint64_t kNow = 1'750'000'000'000;

class ToolTest : public workspace::testing::FolderTest {
 protected:
  void SetUp() override {
    open_ = found(path("ws"));
    ASSERT_TRUE(open_.has_value());
  }

  workspace::OpenWorkspace& ws() { return *open_; }
  store::WorkspaceDb& db() { return open_->database; }

  // From now on, calls know the built-in report formats, as the program's do.
  void know_builtin_formats() {
    static const BuiltInTemplates builtins =
        std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
    templates_ = builtins;
  }

  // Runs `name` with the JSON text `input`, approved by `user` when given.
  std::expected<nlohmann::json, ToolError> call(std::string_view name, std::string_view input,
                                                std::optional<std::string> user = std::nullopt) {
    auto parsed = parse_input_json(input);
    if (!parsed) return std::unexpected(parsed.error());
    const store::DeviceIdentity identity = workspace::device_identity(*open_);
    ToolContext context{open_->database, open_->blobs, identity, templates_, tick()};
    std::optional<HumanApproval> approval;
    if (user) approval.emplace(*user);
    return run_tool(context, name, std::move(*parsed), std::move(approval));
  }

  // The code of a failed call, or "ok".
  std::string code(std::string_view name, std::string_view input, std::optional<std::string> user = std::nullopt) {
    auto answer = call(name, input, std::move(user));
    return answer ? std::string("ok") : std::string(tool_error_code(answer.error()));
  }

  // Commits changes straight through the store, for rows the generic writes refuse.
  void commit_direct(std::span<const store::RowChange> changes, std::string_view action = "test",
                     store::Stream stream = store::Stream::authored) {
    const store::OpAuthor author{stream == store::Stream::authored ? store::OpAuthor::Kind::user
                                                                   : store::OpAuthor::Kind::pipeline,
                                 "tester"};
    auto committed = store::commit_changes(db(), workspace::testing::identity_of(*open_), stream, author, action, tick(),
                                           changes);
    ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
  }

  void put_setting(const std::string& key, nlohmann::json value) {
    const store::RowChange change = store::RowChange::put("setting", key, {{"value", {{"v", std::move(value)}}}});
    commit_direct(std::span(&change, 1));
  }

  // Each call and each direct commit happens one millisecond after the one before, so that the
  // history (newest first) follows the order of the test.
  std::uint64_t tick() { return kNow + clock_++; }

  std::optional<workspace::OpenWorkspace> open_;
  std::uint64_t clock_ = 0;
  BuiltInTemplates templates_;
};

}  // namespace tallyhand::tools::testing
