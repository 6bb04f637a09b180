// The typesetting process: started once and reused, replaced when it dies or takes too long,
// and unable to see any font or file but what it is given.
#include "statement/typesetter.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/required_tool.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "store/tests/store_test_support.hpp"

namespace tallyhand::statement {
namespace {

constexpr std::string_view kHello = "#set text(font: \"Inter\", fallback: false)\nHello #sys.inputs.name";
const TypesetInputs kInputs = {{"name", "Ana"}};

TypesetterSettings settings(auto&& change) {
  TypesetterSettings settings;
  change(settings);
  return settings;
}

std::string message_of(const std::expected<std::vector<std::uint8_t>, periods::DocumentError>& result) {
  return result ? std::string("a PDF") : result.error().message();
}

TEST(Typesetter, StartsOnceAndServesEveryDocument) {
  Typesetter typesetter;
  EXPECT_EQ(typesetter.starts(), 0);
  EXPECT_FALSE(typesetter.process_id().has_value());
  for (int i = 0; i < 3; ++i) {
    auto pdf = typesetter.typeset(kHello, kInputs, 0);
    ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
    EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
  }
  EXPECT_EQ(typesetter.starts(), 1);
  EXPECT_TRUE(typesetter.process_id().has_value());
}

// Each document in a process sized to it: a large request starts a process with a larger heap,
// which the next ordinary document gives back; the whole tree's resident size is read while
// the process runs, and is nothing once it ends.
TEST(Typesetter, EachDocumentIsTypesetInAProcessSizedToIt) {
  Typesetter typesetter;
  EXPECT_EQ(typesetter.resident_bytes(), 0u);
  ASSERT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value());
  EXPECT_EQ(typesetter.heap_mib(), 64u);
  const std::size_t small = typesetter.resident_bytes();
  EXPECT_GT(small, std::size_t{20} << 20);  // node and the engine, at least
  EXPECT_LT(small, std::size_t{400} << 20);

  // 40 MB of text: the heap holds it a few times over.
  const TypesetInputs large = {{"name", std::string(40u << 20, 'a')}};
  auto pdf = typesetter.typeset("#sys.inputs.name.len()", large, 0);
  ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
  EXPECT_EQ(typesetter.starts(), 2);
  EXPECT_EQ(typesetter.heap_mib(), 256u);
  // A document alike keeps the process; an ordinary one after it starts a small one again.
  ASSERT_TRUE(typesetter.typeset("#sys.inputs.name.len()", large, 0).has_value());
  EXPECT_EQ(typesetter.starts(), 2);
  ASSERT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value());
  EXPECT_EQ(typesetter.starts(), 3);
  EXPECT_EQ(typesetter.heap_mib(), 64u);
  // Sized as ordinary, it is kept; grown, it is let go.
  typesetter.release_if_grown();
  EXPECT_EQ(typesetter.heap_mib(), 64u);
  ASSERT_TRUE(typesetter.typeset("#sys.inputs.name.len()", large, 0).has_value());
  typesetter.release_if_grown();
  EXPECT_FALSE(typesetter.heap_mib().has_value());
  EXPECT_EQ(typesetter.resident_bytes(), 0u);
}

TEST(Typesetter, AProcessThatDiedIsReplaced) {
  Typesetter typesetter;
  ASSERT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value());
  const int first = typesetter.process_id().value();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto pdf = typesetter.typeset(kHello, kInputs, 0);
  ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
  EXPECT_EQ(typesetter.starts(), 2);
  EXPECT_NE(typesetter.process_id().value(), first);
}

TEST(Typesetter, ADocumentOverTheTimeLimitIsRefusedAndTheProcessReplaced) {
  Typesetter typesetter(settings([](TypesetterSettings& s) { s.time_limit = std::chrono::milliseconds(3000); }));
  ASSERT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value());
  const int first = typesetter.process_id().value();
  const auto started = std::chrono::steady_clock::now();
  auto endless = typesetter.typeset("#let n = 0\n#for i in range(1000000000) { n += 1 }\n#n", {}, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "the statement could not be laid out: the typesetter took longer than 3 s");
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_FALSE(typesetter.process_id().has_value());
  EXPECT_NE(::kill(first, 0), 0);  // the old process is gone

  auto pdf = typesetter.typeset(kHello, kInputs, 0);
  ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
  EXPECT_EQ(typesetter.starts(), 2);
}

TEST(Typesetter, ATypesetterThatCannotStartSaysWhy) {
  Typesetter no_sandbox(settings([](TypesetterSettings& s) { s.sandbox = "/nonexistent/bwrap"; }));
  auto refused = no_sandbox.typeset(kHello, kInputs, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the statement could not be laid out: the typesetter could not be started: /nonexistent/bwrap could not "
            "be run: No such file or directory");

  Typesetter no_node(settings([](TypesetterSettings& s) { s.node = "/nonexistent/node"; }));
  refused = no_node.typeset(kHello, kInputs, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the statement could not be laid out: the typesetter could not be started: Node.js (/nonexistent/node) "
            "was not found");

  Typesetter no_script(settings([](TypesetterSettings& s) { s.folder = "/nonexistent/typesetter"; }));
  refused = no_script.typeset(kHello, kInputs, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the statement could not be laid out: the typesetter could not be started: the typesetting script "
            "/nonexistent/typesetter/typeset.js cannot be read");
}

// A typesetter whose engine ends as Node.js or its native code end when memory runs out (under
// the program's address-space limit, which the typesetter inherits) throws
// TypesetterOutOfMemory, which the operation answers out_of_memory; any other end stays a layout
// failure. The engine here is a script that says its last words and ends as the real one does.
TEST(Typesetter, AnEngineThatRunsOutOfMemoryThrowsOutOfMemory) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tallyhand-typesetter-oom-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct Case {
    const char* said;
    int status;
    bool out_of_memory;
  };
  const Case cases[] = {
      {"\n#\n# Fatal process OOM in Failed to reserve virtual memory for CodeRange\n#\n", 133, true},
      {"FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory", 134, true},
      {"memory allocation of 102416 bytes failed", 134, true},
      {"SyntaxError: Unexpected token", 1, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::filesystem::path engine = folder / ("node-" + std::to_string(++k));
    {
      std::ofstream script(engine);
      script << "#!/bin/sh\nprintf '%b' '" << c.said << "' >&2\nexit " << c.status << "\n";
    }
    std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
    Typesetter typesetter(settings([&](TypesetterSettings& s) { s.node = engine; }));
    if (c.out_of_memory) {
      EXPECT_THROW((void)typesetter.typeset(kHello, kInputs, 0), TypesetterOutOfMemory) << c.said;
      EXPECT_THROW((void)typesetter.typeset(kHello, kInputs, 0), std::bad_alloc) << c.said;
    } else {
      auto refused = typesetter.typeset(kHello, kInputs, 0);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message(),
                "the statement could not be laid out: the typesetter could not be started: it ended with status 1: "
                "SyntaxError: Unexpected token");
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(Typesetter, EngineErrorsAreLayoutFailuresWithTheEnginesText) {
  Typesetter& typesetter = shared_typesetter();
  auto broken = typesetter.typeset("#let x = ", {}, 0);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), periods::DocumentError::Kind::layout);
  EXPECT_EQ(broken.error().message(), "the statement could not be laid out: expected expression");
  // The process keeps serving after a refused document.
  EXPECT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value());
}

TEST(Typesetter, NoDocumentCanReadAFile) {
  auto read = shared_typesetter().typeset("#read(\"/etc/hostname\")", {}, 0);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("file not found"), std::string::npos) << read.error().message();
}

class TypesetterFonts : public store::testing::TempDirTest {};

TEST_F(TypesetterFonts, SystemFontsAreHiddenFromTheEngine) {
  TALLYHAND_REQUIRE_TOOL(std::filesystem::exists("/usr/share/fonts/truetype/dejavu"),
                         "no system font to hide: fonts-dejavu-core is not installed (scripts/setup installs it)");
  auto pdf = shared_typesetter().typeset(
      "#set text(font: (\"DejaVu Sans\", \"Inter\"), fallback: false)\nA system font *bold* _italic_", {}, 0);
  ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
  const std::filesystem::path path = dir_ / "fonts.pdf";
  testing::write_bytes(path, *pdf);
  const std::vector<std::string> fonts = testing::pdf_font_names(path);
  ASSERT_FALSE(fonts.empty());
  for (const std::string& font : fonts) EXPECT_TRUE(font.ends_with("+Inter-Regular")) << font;
}

TEST(Typesetter, DocumentsFromSeveralThreadsAreTypesetOneAtATime) {
  Typesetter& typesetter = shared_typesetter();
  std::vector<std::thread> threads;
  std::atomic<int> made = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&typesetter, &made, i] {
      const TypesetInputs inputs = {{"name", "thread " + std::to_string(i)}};
      if (typesetter.typeset(kHello, inputs, 0).has_value()) ++made;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 4);
}

// A pool's typesetters are processes of their own, each as sandboxed as the first, and they
// typeset at the same time: the same document gives the same bytes in each.
TEST(TypesetterPool, ItsTypesettersAreProcessesOfTheirOwnGivingTheSameBytes) {
  Typesetter first;
  TypesetterPool pool(first, 3);
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_EQ(&pool.at(0), &first);
  std::vector<std::vector<std::uint8_t>> pdfs(pool.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    threads.emplace_back([&, i] {
      auto pdf = pool.at(i).typeset(kHello, kInputs, 0);
      if (pdf) pdfs[i] = std::move(*pdf);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int> processes;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    ASSERT_FALSE(pdfs[i].empty()) << i;
    EXPECT_EQ(pdfs[i], pdfs[0]) << i;
    EXPECT_EQ(pool.at(i).starts(), 1) << i;
    processes.insert(pool.at(i).process_id().value_or(-1));
  }
  EXPECT_EQ(processes.size(), 3u);
  EXPECT_THROW(pool.at(3), std::out_of_range);
}

// The sandbox ends a process with the thread that started it: a typesetter first used by a
// thread that has ended since still runs, and serves the next document without a new start.
TEST(Typesetter, OutlivesTheThreadThatStartedIt) {
  Typesetter typesetter;
  std::thread([&] { ASSERT_TRUE(typesetter.typeset(kHello, kInputs, 0).has_value()); }).join();
  const std::optional<int> pid = typesetter.process_id();
  ASSERT_TRUE(pid.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto pdf = typesetter.typeset(kHello, kInputs, 0);
  ASSERT_TRUE(pdf.has_value()) << message_of(pdf);
  EXPECT_EQ(typesetter.starts(), 1);
  EXPECT_EQ(typesetter.process_id(), pid);
}

TEST(TypesetterPool, TheDefaultCountIsTheCoresUpToFourOrTheEnvironmentsNumber) {
  const char* const kName = "TALLYHAND_TYPESETTERS";
  const char* const before = std::getenv(kName);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::unsetenv(kName);
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  EXPECT_GE(default_typesetter_count(), 1u);
  EXPECT_LE(default_typesetter_count(), cores);
  const struct {
    const char* value;
    std::optional<std::size_t> count;  // none: the default
  } cases[] = {{"1", 1}, {"8", 8}, {"64", 64}, {"0", std::nullopt}, {"65", std::nullopt}, {"two", std::nullopt},
               {"3 ", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    ::setenv(kName, c.value, 1);
    if (c.count) {
      EXPECT_EQ(default_typesetter_count(), *c.count) << c.value;
    } else {
      EXPECT_LE(default_typesetter_count(), 4u) << c.value;
    }
  }
  if (saved) {
    ::setenv(kName, saved->c_str(), 1);
  } else {
    ::unsetenv(kName);
  }
}

}  // namespace
}  // namespace tallyhand::statement
