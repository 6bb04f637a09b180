// The development command's `recovery-keys` and `words` subcommands, run as a process.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "tests/support/test_paths.hpp"

namespace {

// The path goes into a shell command unquoted, so it has to be free of spaces and shell
// characters.
const std::string kDev = tallyhand::test::bin_dir() + "/tallyhand-dev";

struct Outcome {
  // The exit code, or -1 when the pipe could not be opened or the process did not exit normally.
  int status;
  std::string output;  // stdout, or stdout and stderr with merge_stderr
};

// Runs the command through the shell, which splits the arguments at spaces. Output is read to its
// end before pclose waits for the process; a line longer than the buffer simply arrives in several
// pieces.
Outcome run(const std::string& arguments, bool merge_stderr = false) {
  const std::string command = kDev + " " + arguments + (merge_stderr ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class DevCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(kDev), "tallyhand-dev is not built");
    // A binary from before these subcommands existed (a partial build) cannot be tested.
    TALLYHAND_REQUIRE_TOOL(run("help").output.find("recovery-keys ") != std::string::npos,
                           "tallyhand-dev is out of date");
  }
};

// The 64 hex digits are 32 bytes of entropy. With 8 checksum bits that makes 264 bits, or 24 words
// of 11 bits each.
TEST_F(DevCommand, RecoveryKeysPrintsWordsAndBothPublicKeys) {
  const Outcome result = run("recovery-keys 68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "words: hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
            "tennis maple dilemma loan word shrug inflict delay length\n"
            "sign-public: 0f68c26d782e4ffb4ea1a6059691f765e68201661c79500bb033ba0c2f560375\n"
            "encryption-public: 1c84da45c609d41c7836e746a953478bffca582fd7d970f239682be71ba2a10a\n");
}

// Sixteen bytes give 128 + 4 = 132 bits, hence 12 words. In the all-ones case 23 words use up 253
// bits, and the last word mixes the remaining 3 with the 8 checksum bits, so it differs. That case
// also shows that uppercase hex is accepted.
TEST_F(DevCommand, WordsPrintsTwelveOrTwentyFourWords) {
  EXPECT_EQ(run("words 7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f").output,
            "legal winner thank year wave sausage worth useful legal winner thank yellow\n");
  EXPECT_EQ(run("words FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").output,
            "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote\n");
}

TEST_F(DevCommand, BadEntropyIsRefusedWithStatusTwo) {
  // Covers a missing argument, wrong lengths (2, 63 and 34 digits), a non-hex last digit at the
  // right length, and a surplus argument.
  const char* const bad[] = {
      "recovery-keys",
      "recovery-keys 00",
      "recovery-keys 68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7",
      "recovery-keys 68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7x",
      "words",
      "words 0011223344556677889900112233445566",
      "words 7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7g",
      "words 7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f extra",
  };
  for (const char* arguments : bad) {
    SCOPED_TRACE(arguments);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "") << "nothing on standard output";
    // The second run is needed to see the message: the first discards standard error to show that
    // standard output stays empty.
    const Outcome merged = run(arguments, /*merge_stderr=*/true);
    EXPECT_TRUE(merged.output.starts_with("usage: tallyhand-dev") || merged.output.starts_with("tallyhand-dev "))
        << merged.output;
  }
}

}  // namespace
