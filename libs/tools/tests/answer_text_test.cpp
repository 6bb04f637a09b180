// An operation's answer as text is the bytes its JSON value writes: the preview, which writes its
// text as it produces it (without a JSON value for each range of rows of its provenance), blocked
// and ready, and an operation that answers a value; a refusal is the same refusal.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"
#include "tools/run.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AnswerTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("tallyhand-answer-text-{}", ::getpid());
    fs::remove_all(root_);
    ASSERT_TRUE(test::make_example_workspace(root_ / "ws", 3));
    ws_ = test::open_example_workspace(root_ / "ws");
    ASSERT_TRUE(ws_.has_value());
    // About 30,000 lines of two months, their recordings sold in turn: a range of rows a line.
    const test::ExampleFiles files = test::write_example_report(root_ / "files", 2'000'000, 1'000'000);
    auto imported = test::run_example_operation(
        *ws_, "reports.import", {{"id", "rep-1"}, {"name", "report.csv"}, {"path", files.whole.string()}}, true);
    ASSERT_TRUE(imported) << imported.error().message();
  }
  void TearDown() override {
    ws_.reset();
    fs::remove_all(root_);
  }

  // The operation's answer as a value, written, and as text; both the same.
  void expect_same(std::string_view name, const json& input) {
    auto value = test::run_example_operation(*ws_, name, input, false);
    auto text = test::run_example_operation_text(*ws_, name, input, false);
    ASSERT_EQ(value.has_value(), text.has_value()) << name;
    if (!value) {
      EXPECT_EQ(tool_error_code(value.error()), tool_error_code(text.error())) << name;
      return;
    }
    EXPECT_EQ(value->dump(-1, ' ', false, json::error_handler_t::replace), *text) << name;
  }

  fs::path root_;
  std::optional<test::ExampleWorkspace> ws_;
};

TEST_F(AnswerTextTest, ThePreviewsTextIsTheBytesOfItsValue) {
  const json period{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  const json ready = test::run_example_operation(*ws_, "statements.preview", period, false).value();
  ASSERT_EQ(ready.value("ready", false), true) << ready.dump().substr(0, 200);
  std::size_t ranges = 0;
  for (const json& statement : ready.at("run").at("statements")) {
    for (const json& entry : statement.at("provenance")) ranges += entry.at("rows").size();
  }
  EXPECT_GT(ranges, 10'000u);
  expect_same("statements.preview", period);

  // A report of March selling a recording the catalogue does not know: the period is blocked.
  const fs::path march = root_ / "files" / "march.csv";
  {
    std::ofstream out(march, std::ios::binary);
    out << test::kExampleHeader << "2025-03;FR-Z03-25-99999;Spotify;FR;Stream abonnement;1;1,00;EUR\n";
  }
  ASSERT_TRUE(test::run_example_operation(
      *ws_, "reports.import", {{"id", "rep-2"}, {"name", "march.csv"}, {"path", march.string()}}, true));
  const json blocked = test::run_example_operation(*ws_, "statements.preview", period, false).value();
  ASSERT_EQ(blocked.value("ready", true), false) << blocked.dump().substr(0, 200);
  expect_same("statements.preview", period);

  // Refused the same way; and operations that answer a value written as they were.
  expect_same("statements.preview", {{"from", "2025-01"}});
  expect_same("statements.preview", {{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "USD"}});
  expect_same("lines.view", json::object());
  expect_same("statements.overview", {{"currency", "EUR"}});
  expect_same("no.such_operation", json::object());
}

}  // namespace
}  // namespace tallyhand::tools
