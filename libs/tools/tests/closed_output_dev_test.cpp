// `tallyhand-dev tool` whose reader stops reading (`| head -c 100`): it ends quietly, as a
// program whose pipe closed, never with an uncaught error. Runs only inside scripts/with-keyring.
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

class ClosedOutputDevTest : public testing::DevCommandTest {
 protected:
  ClosedOutputDevTest() : DevCommandTest("closed-output-dev-test") {}
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ClosedOutputDevTest, AnAnswerLongerThanItsReaderWantsEndsQuietly) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  // An answer far longer than a pipe holds.
  const json change = {{"table", "track"}, {"row", "t-1"}, {"groups", {{"identity", {{"title", std::string(100'000, 'a')}}}}}};
  ASSERT_TRUE(tool_json("rows.put", {{"act", "track.add"}, {"changes", {change}}}, "ana").contains("op"));

  const std::filesystem::path errors = home_ / "errors.txt";
  const std::filesystem::path status = home_ / "status.txt";
  const std::string command = "(env HOME=" + testing::shell_quoted(home_.string()) +
                              " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " + testing::shell_quoted(dev_.string()) +
                              " tool " + testing::shell_quoted(folder_) + " rows.get '{\"table\":\"track\",\"row\":\"t-1\"}' 2>" +
                              testing::shell_quoted(errors.string()) + "; echo $? >" + testing::shell_quoted(status.string()) +
                              ") | head -c 100 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(file_text(errors), "");
  // Ended by the closed pipe's signal, as `yes | head` is: 128 + SIGPIPE.
  EXPECT_EQ(file_text(status), std::to_string(128 + SIGPIPE) + "\n");
}

}  // namespace
}  // namespace tallyhand::tools
