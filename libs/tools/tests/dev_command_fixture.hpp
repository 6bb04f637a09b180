// A test that runs the development command `tallyhand-dev` as a user would, in a home folder of
// its own: the workspace folder sits in that home, the XDG variables are cleared so that nothing of
// the machine's own profile is read. Runs only inside scripts/with-keyring, whose private keyring
// the workspace's root key goes into.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/required_tool.hpp"
#include "libs/platform/tests/real_keychain.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::tools::testing {

// The path of a committed test file in libs/tools/tests/fixtures.
inline std::string fixture(const char* name) {
  return (std::filesystem::path(tallyhand::test::source_dir()) / "libs/tools/tests/fixtures" / name).string();
}

// `text` as one word for the shell.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The lines of `out`, each without its line feed.
inline std::vector<std::string> output_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : out) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

class DevCommandTest : public ::testing::Test {
 protected:
  // `name` tells this test's home folder from those of the other test programs running at once.
  explicit DevCommandTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    TALLYHAND_SKIP_WITHOUT_REAL_KEYCHAIN();
    // The root key of every workspace lives under one keychain item: take turns with the other
    // programs' keychain tests.
    lock_.emplace();
    dev_ = std::filesystem::path(tallyhand::test::bin_dir()) / "tallyhand-dev";
    TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(dev_), "tallyhand-dev is not built");
    home_ = std::filesystem::temp_directory_path() / (name_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    folder_ = (home_ / "ws").string();
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
    lock_.reset();
  }

  // The subcommand's standard output, whole (its standard error is dropped); `status` gets the
  // exit status, -1 when the command did not exit.
  std::string run_dev(const std::vector<std::string>& words, int* status = nullptr) const {
    std::string command = "env HOME=" + shell_quoted(home_.string()) + " " + extra_environment_ +
                          " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " + shell_quoted(dev_.string());
    for (const std::string& word : words) command += " " + shell_quoted(word);
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    // Read as bytes: a blob or a PDF on standard output holds NUL bytes.
    char buffer[4096];
    std::size_t got = 0;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int closed = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != nullptr) *status = WIFEXITED(closed) ? WEXITSTATUS(closed) : -1;
    return out;
  }

  // The subcommand's standard error, whole (its standard output is dropped): the messages a
  // person reads when a command fails.
  std::string run_dev_errors(const std::vector<std::string>& words) const {
    std::string command = "env HOME=" + shell_quoted(home_.string()) + " " + extra_environment_ +
                          " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " + shell_quoted(dev_.string());
    for (const std::string& word : words) command += " " + shell_quoted(word);
    command += " 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (pipe != nullptr) ::pclose(pipe);
    return out;
  }

  // The words of one `tool` call on the test's workspace, written by `user` when given.
  std::vector<std::string> tool_words(const std::string& name, const std::string& input,
                                      const std::string& user) const {
    std::vector<std::string> words{"tool", folder_};
    if (!user.empty()) words.insert(words.end(), {"--user", user});
    words.insert(words.end(), {name, input});
    return words;
  }

  // The subcommand's standard output without its final line feed.
  std::string run_line(const std::vector<std::string>& words) const {
    std::string out = run_dev(words);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The JSON answer of one `tool` call (discarded JSON when the output does not parse).
  nlohmann::json tool_json(const std::string& name, const nlohmann::json& input, const std::string& user = "") const {
    return nlohmann::json::parse(run_line(tool_words(name, input.dump(), user)), nullptr, false);
  }

  // Writes `text` as the report file `name` in the test's home and imports it as the report `id`
  // with `reports.import`, as user "ana"; the import's answer.
  nlohmann::json import_report_file(const std::string& id, const std::string& name, const std::string& text) const {
    const std::filesystem::path path = home_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return tool_json("reports.import", {{"id", id}, {"name", name}, {"path", path.string()}}, "ana");
  }

  // Stands in for the report import where a test needs lines of its own making: the lines of
  // LINES_FILE stored with `lines-put`, then the "report" row `id` whose "import" group names them
  // (with the members of `import`) written with `rows.put` and frozen with `rows.freeze`. False
  // when a step fails.
  bool put_report_rows(const std::string& id, const std::string& lines_file, nlohmann::json import) const {
    const nlohmann::json stored = nlohmann::json::parse(run_line({"lines-put", folder_, lines_file}), nullptr, false);
    if (!stored.is_object() || !stored.contains("blob")) return false;
    import["lines_blob"] = stored["blob"];
    const nlohmann::json change = {{"table", "report"}, {"row", id}, {"groups", {{"import", import}}}};
    if (!tool_json("rows.put", {{"act", "report.import"}, {"changes", {change}}}, "ana").contains("op")) return false;
    const nlohmann::json row = tool_json("rows.get", {{"table", "report"}, {"row", id}});
    return tool_json("rows.freeze", {{"act", "report.freeze"}, {"table", "report"}, {"row", id}, {"content", row["content"]}},
                     "ana")
        .contains("op");
  }

  std::filesystem::path dev_;
  std::filesystem::path home_;
  std::string folder_;
  // More NAME=value words for the command's environment, already quoted.
  std::string extra_environment_;

 private:
  std::string name_;
  std::optional<platform::testing::KeyringTestLock> lock_;
};

}  // namespace tallyhand::tools::testing
