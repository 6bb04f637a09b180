// Corrections through the development command, as tools/dev/README.md shows them: a period issued
// with `issued-put`, a correction opened (twice, answering one id), edited, listed by
// `statements.periods` and discarded. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

class CorrectionsDevTest : public testing::DevCommandTest {
 protected:
  CorrectionsDevTest() : DevCommandTest("corrections-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "ana") {
    return json::parse(run_dev(tool_words(name, input.dump(), user)), nullptr, false);
  }
};

TEST_F(CorrectionsDevTest, OpenEditListAndDiscardACorrection) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const json period{{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
  const json rows = json::array({{{"table", "statement_run"},
                                  {"row", "run-2025-01-2025-06"},
                                  {"groups", {{"run", {{"period", period}, {"issued_on", {2025, 7, 1}}}}}}}});
  const json issued = json::parse(run_dev({"issued-put", folder_, rows.dump()}), nullptr, false);
  ASSERT_EQ(issued["ops"].size(), 2u) << issued.dump();

  const json open{{"run", "run-2025-01-2025-06"}, {"reason", "late report"}, {"opened_on", {2025, 8, 1}}};
  EXPECT_EQ(tool("corrections.open", open), (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  EXPECT_EQ(tool("corrections.open", open), (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  int status = 0;
  run_dev(tool_words("corrections.open", R"({"run":"run-2024-07-2024-12","reason":"x","opened_on":[2025,8,1]})", "ana"),
          &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(tool("corrections.open", {{"run", "nope"}, {"reason", "x"}, {"opened_on", {2025, 8, 1}}}),
            (json{{"code", "not_issued"}}));

  EXPECT_EQ(tool("corrections.update", {{"id", "corr-run-2025-01-2025-06-1"}, {"reason", "late report, second file"}}),
            (json{{"id", "corr-run-2025-01-2025-06-1"}}));
  const json periods = tool("statements.periods", json::object(), "");
  EXPECT_EQ(periods, json::array({{{"corrections", json::array()},
                                   {"issuedOn", "2025-07-01"},
                                   {"openCorrection",
                                    {{"id", "corr-run-2025-01-2025-06-1"}, {"reason", "late report, second file"}}},
                                   {"period", {{"from", "2025-01"}, {"to", "2025-06"}}},
                                   {"route", "reissue"},
                                   {"run", "run-2025-01-2025-06"},
                                   {"statements", 0}}}));
  EXPECT_EQ(tool("corrections.discard", {{"id", "corr-run-2025-01-2025-06-1"}}), (json{{"discarded", true}}));
  EXPECT_EQ(tool("corrections.discard", {{"id", "corr-run-2025-01-2025-06-1"}}),
            (json{{"code", "correction_not_open"}}));
}

}  // namespace
}  // namespace tallyhand::tools
