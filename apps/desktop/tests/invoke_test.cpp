// The development command `invoke` end to end: the real command handler, the folders from HOME
// and the XDG variables, and the system keychain. Runs only inside scripts/with-keyring, whose
// private keyring it may write into.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

namespace tallyhand {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALLYHAND_REQUIRE_TOOL(std::getenv("TALLYHAND_PRIVATE_KEYRING") != nullptr,
                           "needs the private keyring of scripts/with-keyring");
    // Every workspace keeps its root key under the same keychain item as the keychain tests of
    // the other test programs, which ctest runs at the same time: take turns with them.
    lock_.emplace();
    dev_ = fs::path(tallyhand::test::bin_dir()) / "tallyhand-dev";
    TALLYHAND_REQUIRE_TOOL(fs::exists(dev_), "tallyhand-dev is not built");
    home_ = fs::temp_directory_path() /
            ("invoke-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
    lock_.reset();
  }

  // Runs the subcommand with a fresh HOME (and XDG folders under it); gives its output lines.
  std::vector<std::string> run(const std::vector<std::string>& words, int* status = nullptr,
                               const std::optional<std::string>& input = std::nullopt) {
    std::string command = "env HOME=" + quoted(home_.string()) + " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " +
                          quoted(dev_.string());
    for (const std::string& word : words) command += " " + quoted(word);
    if (input) {
      const fs::path file = home_ / "stdin.json";
      std::ofstream(file, std::ios::binary) << *input;
      command += " < " + quoted(file.string());
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(line);
        line.clear();
      }
    }
    const int closed = ::pclose(pipe);
    if (status != nullptr) *status = WEXITSTATUS(closed);
    return lines;
  }
  // The subcommand's standard error, whole: what a person reads when it fails.
  std::string errors(const std::vector<std::string>& words, int* status = nullptr) {
    std::string command = "env HOME=" + quoted(home_.string()) + " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " +
                          quoted(dev_.string());
    for (const std::string& word : words) command += " " + quoted(word);
    command += " 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int closed = ::pclose(pipe);
    if (status != nullptr) *status = WEXITSTATUS(closed);
    return out;
  }
  std::string one(const std::vector<std::string>& words, int* status = nullptr,
                  const std::optional<std::string>& input = std::nullopt) {
    auto lines = run(words, status, input);
    return lines.size() == 1 ? lines[0] : "lines: " + std::to_string(lines.size());
  }
  // Founds a workspace and confirms its words in the same run, as the welcome page does (a
  // founding whose words were never confirmed is discarded by the next start); gives the words.
  nlohmann::json found() {
    const auto lines = run({"invoke", "create_workspace", "{}", "recovery_words_seen", "{}"});
    if (lines.size() != 2 || lines[1] != "null") return nullptr;
    return nlohmann::json::parse(lines[0]);
  }

  fs::path dev_;
  fs::path home_;
  std::optional<platform::testing::KeyringTestLock> lock_;
};

const char* const kPut = R"({"name":"rows.put","user":"owner","arguments":{"act":"track.add","changes":[
    {"table":"track","row":"t-1","groups":{"identity":{"title":"Kept"}}}]}})";
const char* const kGet = R"({"name":"rows.get","arguments":{"table":"track","row":"t-1"}})";

TEST_F(InvokeTest, FoundsOpensAndRefusesAsThePageSeesIt) {
  int status = -1;
  EXPECT_EQ(one({"invoke", "workspace_state", "{}"}, &status), R"("none")");
  EXPECT_EQ(status, 0);
  // Words never confirmed: the next start discards the founding and the welcome starts again.
  EXPECT_EQ(nlohmann::json::parse(one({"invoke", "create_workspace", "{}"})).size(), 24u);
  EXPECT_EQ(one({"invoke", "workspace_state", "{}"}), R"("none")");
  const auto words = found();
  EXPECT_EQ(words.size(), 24u);
  EXPECT_EQ(run({"invoke", "workspace_state", "{}", "recovery_words", "{}"}),
            (std::vector<std::string>{R"("open")", "null"}));
  EXPECT_EQ(one({"invoke", "create_workspace", "{}"}, &status), "workspace_exists");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(one({"invoke", "read", R"({"name":"statements.issue","arguments":{}})"}), "needs_approval");
  EXPECT_EQ(one({"invoke", "Read", "{}"}, &status), "unknown");
  EXPECT_EQ(status, 1);
}

TEST_F(InvokeTest, AnExceptionAnswersInternalAndTheNextCommandFindsTheWorkspace) {
  found();
  one({"invoke", "act", kPut});
  const auto lines = run({"invoke", "--throw-in", "rows.get", "read", kGet, "read",
                          R"({"name":"rows.list","arguments":{"table":"track"}})"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "internal");
  EXPECT_EQ(nlohmann::json::parse(lines[1])[0]["groups"]["identity"]["title"], "Kept");
}

TEST_F(InvokeTest, RestoreBringsBackABackupAndWrongWordsChangeNothing) {
  const auto words = found();
  one({"invoke", "act", kPut});
  const fs::path data = home_ / ".local/share/app.pemdry.veldmark";
  const fs::path backup = home_ / "backups" / "veldmark-1.vmk";
  fs::create_directories(backup.parent_path());
  int status = -1;
  run({"ws-backup", (data / "workspace").string(), backup.string()}, &status);
  ASSERT_EQ(status, 0);
  fs::rename(data / "workspace", home_ / "moved-away");

  std::string phrase, reordered;
  for (std::size_t i = 0; i < words.size(); ++i) phrase += (i ? " " : "") + words[i].get<std::string>();
  for (std::size_t i = 1; i <= words.size(); ++i) reordered += (i > 1 ? " " : "") + words[i % words.size()].get<std::string>();

  const auto restore = [&](const std::string& typed) {
    return nlohmann::json{{"path", backup.string()}, {"words", typed}}.dump();
  };
  std::vector<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(data)) before.push_back(entry.path().string());
  EXPECT_EQ(one({"invoke", "restore_workspace", restore(reordered)}), "wrong_words");
  std::vector<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(data)) after.push_back(entry.path().string());
  EXPECT_EQ(after, before);

  const auto lines = run({"invoke", "restore_workspace", restore(phrase), "read", kGet});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "null");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["groups"]["identity"]["title"], "Kept");
}

// The settings page's backup button: "Tallyhand backups" in the Documents folder, the recovery
// wrap beside the backup, the newest backup's time; without a workspace "no_workspace".
TEST_F(InvokeTest, BackUpNowWritesIntoTheBackupsFolderAndLastBackupFindsIt) {
  int status = -1;
  EXPECT_EQ(run({"invoke", "last_backup", "{}", "back_up_now", "{}"}, &status),
            (std::vector<std::string>{"null", "no_workspace"}));
  EXPECT_EQ(status, 1);
  const auto words = found();
  one({"invoke", "act", kPut});
  const auto lines = run({"invoke", "back_up_now", "{}", "last_backup", "{}"}, &status);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(status, 0);
  const auto made = nlohmann::json::parse(lines[0]);
  const fs::path folder = home_ / "Documents" / "Tallyhand backups";
  EXPECT_EQ(made["folder"], folder.string());
  EXPECT_EQ(nlohmann::json::parse(lines[1]), made);
  const fs::path backup = folder / ("veldmark-" + std::to_string(made["created"].get<std::uint64_t>()) + ".vmk");
  EXPECT_TRUE(fs::is_regular_file(backup));
  EXPECT_TRUE(fs::is_regular_file(folder / "recovery.wrap"));
  // The backup restores: the folder moved away, the restore brings the row back.
  fs::rename(home_ / ".local/share/app.pemdry.veldmark" / "workspace", home_ / "moved-away");
  std::string phrase;
  for (std::size_t i = 0; i < words.size(); ++i) phrase += (i ? " " : "") + words[i].get<std::string>();
  const auto restored =
      run({"invoke", "restore_workspace", nlohmann::json{{"path", backup.string()}, {"words", phrase}}.dump(), "read", kGet});
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0], "null");
  EXPECT_EQ(nlohmann::json::parse(restored[1])["groups"]["identity"]["title"], "Kept");
}

// `ws-restore` restores with the page's code: into a sibling folder first, then over the
// workspace folder, whose old content moves aside; leftovers of killed restores are removed.
TEST_F(InvokeTest, WsRestoreRestoresOverTheLiveFolderAsThePageDoes) {
  const auto words = found();
  one({"invoke", "act", kPut});
  const fs::path data = home_ / ".local/share/app.pemdry.veldmark";
  const fs::path backup = home_ / "backups" / "veldmark-1.vmk";
  int status = -1;
  run({"ws-backup", (data / "workspace").string(), backup.string()}, &status);
  ASSERT_EQ(status, 0);
  fs::create_directories(data / "workspace-restoring-12" / "blobs");

  std::vector<std::string> command{"ws-restore", backup.string(), (data / "workspace").string()};
  for (const auto& word : words) command.push_back(word.get<std::string>());
  run(command, &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "workspace");
  EXPECT_TRUE(names[1].starts_with("workspace-locked-")) << names[1];
  EXPECT_EQ(nlohmann::json::parse(one({"invoke", "read", kGet}))["groups"]["identity"]["title"], "Kept");
}

// A backup without the "recovery.wrap" beside it is refused before anything is written, and the
// message names the file that is missing.
TEST_F(InvokeTest, WsRestoreOfABackupWithoutItsWrapNamesTheMissingFile) {
  const auto words = found();
  const fs::path data = home_ / ".local/share/app.pemdry.veldmark";
  const fs::path backup = home_ / "backups" / "veldmark-1.vmk";
  int status = -1;
  run({"ws-backup", (data / "workspace").string(), backup.string()}, &status);
  ASSERT_EQ(status, 0);
  const fs::path wrap = backup.parent_path() / "recovery.wrap";
  ASSERT_TRUE(fs::remove(wrap));

  std::vector<std::string> command{"ws-restore", backup.string(), (home_ / "restored").string()};
  for (const auto& word : words) command.push_back(word.get<std::string>());
  const std::string message = errors(command, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, "a file operation failed: the backup has no \"recovery.wrap\" beside it: cannot open \"" +
                         wrap.string() + "\": No such file or directory\n");
  EXPECT_FALSE(fs::exists(home_ / "restored"));
}

// What the page sends reaches the commands read as strictly as an operation's input: a key given
// twice anywhere in the message is refused with "bad_input" before any command runs, as is a
// message nested deeper than 127 levels, however long; the call after it runs as usual.
TEST_F(InvokeTest, RepeatedKeysAndDeepNestingAreRefusedBeforeTheCommandRuns) {
  found();
  const char* const twice = R"({"name":"rows.put","user":"owner","arguments":{"act":"track.add","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":"First","title":"Second"}}}]}})";
  int status = -1;
  const auto lines = run({"invoke", "act", twice, "read", kGet}, &status);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "bad_input");
  EXPECT_EQ(lines[1], "not_found");
  EXPECT_EQ(status, 1);

  // 300,000 levels (600 KB): more than a command-line argument may hold, so through stdin.
  const std::string deep = R"({"name":"rows.put","user":"owner","arguments":{"act":"track.add","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":)" + std::string(300'000, '[') +
                           std::string(300'000, ']') + "}}}]}}";
  const auto deep_lines = run({"invoke", "act", "-", "read", kGet}, &status, deep);
  ASSERT_EQ(deep_lines.size(), 2u);
  EXPECT_EQ(deep_lines[0], "bad_input");
  EXPECT_EQ(deep_lines[1], "not_found");

  // Read from stdin, the same call runs.
  EXPECT_EQ(run({"invoke", "act", "-"}, &status, kPut).size(), 1u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(nlohmann::json::parse(one({"invoke", "read", kGet}))["groups"]["identity"]["title"], "Kept");
}

// `tool` refuses the same inputs on its own path: a deep input read from stdin is bad_input
// for both writes that copy their values (rows.put, events.add); a user name that is not UTF-8
// is refused at commit with nothing written.
TEST_F(InvokeTest, ToolRefusesDeepInputsAndNamesThatAreNotText) {
  found();
  const std::string folder = (home_ / ".local/share/app.pemdry.veldmark/workspace").string();
  const std::string deep_value = std::string(300'000, '[') + std::string(300'000, ']');
  int status = -1;
  const std::string put = R"({"act":"track.add","changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":)" +
                          deep_value + "}}}]}";
  EXPECT_EQ(one({"tool", folder, "--user", "owner", "rows.put", "-"}, &status, put), R"({"code":"bad_input"})");
  EXPECT_EQ(status, 1);
  const std::string event = R"({"about":"t-1","kind":"replaced","value":)" + deep_value + "}";
  EXPECT_EQ(one({"tool", folder, "--user", "owner", "events.add", "-"}, &status, event), R"({"code":"bad_input"})");

  const std::string simple = R"({"act":"track.add","changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":"A"}}}]})";
  EXPECT_EQ(one({"tool", folder, "--user", "u\xff", "rows.put", simple}, &status), R"({"code":"refused"})");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(one({"tool", folder, "history.list", "{}"}), "[]");
  EXPECT_EQ(one({"tool", folder, "rows.get", R"({"table":"track","row":"t-1"})"}), R"({"code":"not_found"})");
}

}  // namespace
}  // namespace tallyhand
