// A headless shell on a temporary folder with an in-memory keychain, and calls of its commands
// through the same command handler the window uses.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/shell/invoke.hpp"
#include "desktop/shell/operations.hpp"
#include "desktop/shell/shell.hpp"
#include "libs/workspace/tests/folder_test_support.hpp"

namespace tallyhand::testing {

// The operation layer, with one operation that can be made to end by an exception, and a record
// of the time each run was given.
class FaultyOperations final : public Operations {
 public:
  std::optional<tools::OperationKind> kind(std::string_view name) const override {
    return tool_operations().kind(name);
  }
  std::expected<nlohmann::json, tools::ToolError> run(tools::ToolContext& context, std::string_view name,
                                                     nlohmann::json input,
                                                     std::optional<tools::HumanApproval> approval) override {
    last_now_ms = context.now_ms;
    if (approval) last_user = approval->user();
    ++runs;
    if (name == throw_in) throw std::runtime_error("an operation gave up");
    return tool_operations().run(context, name, std::move(input), std::move(approval));
  }

  std::string throw_in;
  std::atomic<std::uint64_t> last_now_ms{0};
  std::optional<std::string> last_user;
  std::atomic<int> runs{0};
};

class ShellTest : public workspace::testing::FolderTest {
 protected:
  void SetUp() override { make_shell(); }

  void make_shell(std::size_t workers = 2) {
    shell_.reset();
    ShellOptions options;
    options.workspace_folder = folder();
    options.keychain = &keychain_;
    options.operations = &operations_;
    options.clock = [this] { return clock_now_ ? *clock_now_ : std::chrono::system_clock::now(); };
    options.workers = workers;
    options.blocking_threads = 2;
    // No test reaches the program's relay: a closed loopback port unless a test gives its own.
    options.services.relay_address = "https://127.0.0.1:1";
    if (configure_) configure_(options);
    shell_ = std::make_unique<Shell>(std::move(options));
  }

  std::filesystem::path folder() const { return path("data") / "workspace"; }

  Answer call(std::string_view command, nlohmann::json arguments = nlohmann::json::object()) {
    return call_command_and_wait(shell_->command_handler(), command, std::move(arguments));
  }
  // The answer's value when it resolved, else the code the page reads, as a JSON string.
  nlohmann::json answer(std::string_view command, nlohmann::json arguments = nlohmann::json::object()) {
    Answer given = call(command, std::move(arguments));
    return given.resolved ? given.value : nlohmann::json(answer_code(given));
  }
  std::string code(std::string_view command, nlohmann::json arguments = nlohmann::json::object()) {
    Answer given = call(command, std::move(arguments));
    return given.resolved ? "resolved" : answer_code(given);
  }

  // Founds a workspace through the command and gives its phrase as one text.
  std::string create() {
    Answer words = call("create_workspace");
    EXPECT_TRUE(words.resolved) << words.value.dump();
    std::string phrase;
    for (const auto& word : words.value) phrase += (phrase.empty() ? "" : " ") + word.get<std::string>();
    return phrase;
  }

  std::vector<std::string> recent_codes() {
    std::vector<std::string> codes;
    for (const RecentErrorCode& entry : recent_error_codes()) codes.emplace_back(entry.code);
    return codes;
  }

  // Set before make_shell to give the shell more of its options (a notifier, an opener, ...).
  std::function<void(ShellOptions&)> configure_;
  FaultyOperations operations_;
  std::optional<std::chrono::system_clock::time_point> clock_now_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace tallyhand::testing
