// An operation that runs out of memory answers "out_of_memory" and writes nothing: the preview
// and the issue of a period run in a child process whose address space is held to a little more
// than it already uses (setrlimit RLIMIT_AS), far less than computing the period's thousands of
// lines takes. The child is this test program started afresh (held to its limit before any
// thread ran: memory a thread's heap reserved earlier would not count against it); it answers
// the operation's code through a pipe, and the workspace it leaves holds no statement, no run
// and no new operation.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "reports/builtin_template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "tests/support/example_catalogue.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/example_workspace.hpp"
#include "tools/run.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one operation answered: its code, or "answered" when it succeeded; a code other than
// out_of_memory with its message, to tell what went wrong.
template <class Value>
std::string code_of(const std::expected<Value, ToolError>& answer) {
  if (answer) return "answered";
  const std::string code(tool_error_code(answer.error()));
  return code == "out_of_memory" ? code : code + ": " + answer.error().message();
}

std::array<std::uint8_t, 32> workspace_key() {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x5A);
  return key;
}

std::expected<json, ToolError> run_on(store::WorkspaceDb& db, store::BlobStore& blobs, std::uint64_t now,
                                      std::string_view name, json input, bool write) {
  static const BuiltInTemplates builtins =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  const store::DeviceIdentity& identity = test::example_device();
  ToolContext context{db, blobs, identity, builtins, now};
  return run_tool(context, name, std::move(input), write ? std::optional(HumanApproval("test")) : std::nullopt);
}

// The code of the operation run for its answer's text.
std::string text_code_of(store::WorkspaceDb& db, store::BlobStore& blobs, std::uint64_t now, std::string_view name,
                         json input, bool write) {
  static const BuiltInTemplates builtins =
      std::make_shared<const std::vector<reports::Template>>(reports::builtin_templates());
  ToolContext context{db, blobs, test::example_device(), builtins, now};
  return code_of(
      run_tool_text(context, name, std::move(input), write ? std::optional(HumanApproval("test")) : std::nullopt));
}

// The held child: this program started again with TALLYHAND_HELD_* set runs the one operation
// before any test (and before any thread), its address space allowed to grow by the room given,
// writes its code to the pipe and ends.
class HeldOperation : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* root = std::getenv("TALLYHAND_HELD_ROOT");
    if (root == nullptr) return;
    const std::string name = std::getenv("TALLYHAND_HELD_OP");
    const json input = json::parse(std::getenv("TALLYHAND_HELD_INPUT"));
    const bool write = std::string(std::getenv("TALLYHAND_HELD_WRITE")) == "1";
    // A room beyond what the child already maps, or with TALLYHAND_HELD_CAP=1 the whole address
    // space the child may map.
    const std::uint64_t room = std::stoull(std::getenv("TALLYHAND_HELD_ROOM"));
    const bool capped = std::getenv("TALLYHAND_HELD_CAP") != nullptr;
    const std::uint64_t now = std::stoull(std::getenv("TALLYHAND_HELD_NOW"));
    const int out = std::stoi(std::getenv("TALLYHAND_HELD_FD"));
    std::string code = "no workspace";
    const auto key = workspace_key();
    auto db = store::open_workspace_db(fs::path(root) / "ws" / "workspace.db", key);
    auto blobs = store::open_blob_store(fs::path(root) / "ws" / "blobs", crypto::SymmetricKey::copy_of(key));
    if (db && blobs) {
      const std::uint64_t used = test::process_memory("VmSize");
      const std::uint64_t most = capped ? room : used + room;
      const rlimit limit{most, most};
      code = "no limit";
      // Whatever escapes the operation is its answer.
      try {
        if (most > used && ::setrlimit(RLIMIT_AS, &limit) == 0) {
        code = std::getenv("TALLYHAND_HELD_TEXT") != nullptr ? text_code_of(*db, *blobs, now, name, input, write)
                                                             : code_of(run_on(*db, *blobs, now, name, input, write));
      }
      } catch (const std::exception& escaped) {
        code = std::string("escaped: ") + escaped.what();
      }
    }
    const ssize_t written = ::write(out, code.data(), code.size());
    ::_exit(written == static_cast<ssize_t>(code.size()) ? 0 : 1);
  }
};

[[maybe_unused]] ::testing::Environment* const held_operation = ::testing::AddGlobalTestEnvironment(new HeldOperation);

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("tallyhand-out-of-memory-{}", ::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_ / "ws");
    std::array<std::uint8_t, 32> key{};
    key.fill(0x5A);
    db_.emplace(std::move(store::create_workspace_db(root_ / "ws" / "workspace.db", key).value()));
    blobs_.emplace(std::move(store::open_blob_store(root_ / "ws" / "blobs", crypto::SymmetricKey::copy_of(key)).value()));
    const test::CatalogueChanges catalogue = test::example_catalogue(10);
    const store::OpAuthor author{store::OpAuthor::Kind::user, "test"};
    const store::Action actions[] = {{"test.setup", catalogue.puts}, {"test.freeze", catalogue.freezes}};
    ASSERT_TRUE(store::commit_actions(*db_, identity_, store::Stream::authored, author, 1, actions).has_value());
    const test::ExampleFiles files = test::write_example_report(root_ / "files", report_bytes(), report_bytes());
    auto imported = run(
        "reports.import", json{{"id", "rep-1"}, {"name", "report.csv"}, {"path", files.whole.string()}}, true);
    ASSERT_TRUE(imported) << imported.error().message();
  }
  // About 260,000 lines of one month: the period's computation holds well over 100 MB.
  virtual std::uint64_t report_bytes() const { return 17'000'000; }

  void TearDown() override {
    blobs_.reset();
    db_.reset();
    fs::remove_all(root_);
  }

  std::expected<json, ToolError> run(std::string_view name, json input, bool write) {
    return run_on(*db_, *blobs_, 1'770'000'000'000 + ++clock_, name, std::move(input), write);
  }

  // Runs the operation in a child process whose address space may grow by `room` bytes at most
  // (with `capped`, may be `room` bytes in all); its answer's code.
  std::string run_held(std::string_view name, const json& input, bool write, std::uint64_t room,
                       bool capped = false, bool text = false) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::setenv("TALLYHAND_HELD_ROOT", root_.c_str(), 1);
      ::setenv("TALLYHAND_HELD_OP", std::string(name).c_str(), 1);
      ::setenv("TALLYHAND_HELD_INPUT", input.dump().c_str(), 1);
      ::setenv("TALLYHAND_HELD_WRITE", write ? "1" : "0", 1);
      ::setenv("TALLYHAND_HELD_ROOM", std::to_string(room).c_str(), 1);
      if (capped) ::setenv("TALLYHAND_HELD_CAP", "1", 1);
      if (text) ::setenv("TALLYHAND_HELD_TEXT", "1", 1);
      ::setenv("TALLYHAND_HELD_NOW", std::to_string(1'770'000'000'000 + ++clock_).c_str(), 1);
      ::setenv("TALLYHAND_HELD_FD", std::to_string(fds[1]).c_str(), 1);
      if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      const char* args[] = {"held", "--gtest_filter=OutOfMemoryTest.*", nullptr};
      ::execv("/proc/self/exe", const_cast<char* const*>(args));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string code;
    std::array<char, 256> buffer{};
    for (ssize_t got; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;) code.append(buffer.data(), got);
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child";
    if (!WIFEXITED(status)) return fmt::format("the child ended by signal {}", WTERMSIG(status));
    return code;
  }

  std::int64_t count(const std::string& sql) {
    auto statement = db_->prepare(sql);
    EXPECT_TRUE(statement && statement->step().value_or(false)) << sql;
    return statement ? statement->column_int(0) : -1;
  }

  fs::path root_;
  const store::DeviceIdentity& identity_ = test::example_device();
  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  std::uint64_t clock_ = 0;
};

TEST_F(OutOfMemoryTest, AnOperationThatRunsOutOfMemoryAnswersSoAndWritesNothing) {
  const json period{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  json issue = period;
  issue["language"] = "fr";
  issue["issued_on"] = json::array({2025, 7, 3});
  const std::int64_t ops = count("SELECT count(*) FROM ws_op");
  constexpr std::uint64_t kRoom = std::uint64_t{48} << 20;
  EXPECT_EQ(run_held("statements.preview", period, false, kRoom), "out_of_memory");
  EXPECT_EQ(run_held("statements.issue", issue, true, kRoom), "out_of_memory");
  EXPECT_EQ(count("SELECT count(*) FROM ws_op"), ops);
  EXPECT_EQ(count("SELECT count(*) FROM ws_row WHERE tbl IN ('statement', 'statement_run')"), 0);
  // With the memory it needs, the same issue goes through.
  auto issued = run("statements.issue", issue, true);
  ASSERT_TRUE(issued) << issued.error().message();
  EXPECT_EQ((*issued)["issued"], true) << issued->dump();
}

// A period of about 50 MB (780,000 lines) under caps of the whole address space from 500 MB to
// 1.5 GB: wherever the memory runs out (the computation, the answer's building, a thread that
// cannot be started, the typesetter), the preview and the issue answer, and an issue that ran
// out wrote nothing. A child that ends by a signal is an answer missed.
class OutOfMemoryCapsTest : public OutOfMemoryTest {
 protected:
  std::uint64_t report_bytes() const override { return 50'000'000; }
};

TEST_F(OutOfMemoryCapsTest, UnderEveryCapThePreviewAndTheIssueAnswer) {
  const json period{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  json issue = period;
  issue["language"] = "fr";
  issue["issued_on"] = json::array({2025, 7, 3});
  const std::int64_t ops = count("SELECT count(*) FROM ws_op");
  bool issued = false;
  for (const std::uint64_t cap_mb : {350, 400, 500, 600, 650, 800, 1000, 1500}) {
    const std::uint64_t cap = cap_mb << 20;
    const std::string previewed = run_held("statements.preview", period, false, cap, true);
    EXPECT_TRUE(previewed == "answered" || previewed == "out_of_memory") << cap_mb << " MB: the preview: " << previewed;
    // The preview's text, as the development command writes it.
    const std::string written = run_held("statements.preview", period, false, cap, true, true);
    EXPECT_TRUE(written == "answered" || written == "out_of_memory") << cap_mb << " MB: the preview's text: " << written;
    if (issued) continue;
    const std::string answered = run_held("statements.issue", issue, true, cap, true);
    EXPECT_TRUE(answered == "answered" || answered == "out_of_memory") << cap_mb << " MB: the issue: " << answered;
    issued = answered == "answered";
    if (issued) continue;
    EXPECT_EQ(count("SELECT count(*) FROM ws_op"), ops) << cap_mb << " MB";
    EXPECT_EQ(count("SELECT count(*) FROM ws_row WHERE tbl IN ('statement', 'statement_run')"), 0) << cap_mb << " MB";
  }
}

}  // namespace
}  // namespace tallyhand::tools
