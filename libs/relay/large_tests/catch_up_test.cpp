// A computer far behind catches up through a relay that pages its pull answers by count alone:
// 300 MB of batches, 140 batches (200 MB of answer) at a time, with the relay as a process of its
// own (tallyhand-fake-relay), so that this process's memory is the catching-up computer's alone.
// Its peak memory is measured while it catches up: the live heap (every operator new of the
// process is counted here) and the resident size's high-water mark, both against the largest
// batch as the relay sends it.
//
// Before pull answers were kept in a scratch file, every answer over 64 MiB was dropped as a
// relay that cannot be reached: this computer never caught up.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/relay/tests/relay_test_support.hpp"
#include "store/commit.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/test_paths.hpp"

extern char** environ;

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void count_new(void* p) {
  if (p == nullptr) return;
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void count_delete(void* p) {
  if (p != nullptr) live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

}  // namespace

// Every allocation of the process goes through these, so the live heap is known at each moment.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count_new(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  count_new(p);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  count_delete(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace tallyhand::relay {
namespace {

using testing::RelayTest;
using workspace::OpenWorkspace;
using workspace::testing::track_title;

// 300 MB of rows of 64 KB, eleven to an op and one op to a batch: 426 batches of 1.4 MB as the
// relay sends them; 140 batches to an answer make answers of about 200 MB.
constexpr int kOps = 426;
constexpr int kRowsPerOp = 11;
constexpr std::size_t kTitleBytes = 64'000;
constexpr int kPage = 140;

// One op putting kRowsPerOp track rows "t<op>-<row>" whose titles are kTitleBytes long.
void put_tracks(OpenWorkspace& open, int op) {
  std::vector<store::RowChange> changes;
  for (int row = 0; row < kRowsPerOp; ++row) {
    const std::string title = std::string(kTitleBytes - 1, static_cast<char>('a' + (op + row) % 26)) + std::to_string(row % 10);
    changes.push_back(store::RowChange::put("track", "t" + std::to_string(op) + "-" + std::to_string(row),
                                            {{"identity", {{"title", title}}}}));
  }
  auto committed = store::commit_changes(open.database, workspace::testing::identity_of(open), store::Stream::authored,
                                         store::OpAuthor{store::OpAuthor::Kind::user, "tester"}, "track.put",
                                         1'700'000'000'000, changes);
  ASSERT_TRUE(committed.has_value()) << store::message(committed.error());
}

// tallyhand-fake-relay as a child process, its input and output piped.
class RelayProcess {
 public:
  RelayProcess(const std::filesystem::path& authority, std::vector<std::string> flags) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = test::bin_dir() + "/tallyhand-fake-relay";
    std::vector<std::string> words{program, authority.string()};
    words.insert(words.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    address_ = line();
  }
  ~RelayProcess() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }
  // Sends a line and reads the relay's one-line answer.
  std::string ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return line();
  }

 private:
  std::string line() {
    std::string text;
    for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) text += static_cast<char>(c);
    return text;
  }
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  std::string address_;
};

class CatchUp : public RelayTest {};

TEST_F(CatchUp, ThreeHundredMegabytesBehindThroughAnswersPagedByCount) {
  RelayProcess relay(path("relay-authority.pem"), {"--pull-page", std::to_string(kPage), "--pull-bytes", "0"});
  ASSERT_EQ(relay.address().rfind("https://127.0.0.1:", 0), 0u) << relay.address();
  options_.base_address = relay.address();
  options_.trust_anchor_file = path("relay-authority.pem").string();

  OpenWorkspace a = found_first();
  OpenWorkspace b = another_computer(a, "b");
  add_member(a, b);
  const auto started = std::chrono::steady_clock::now();
  const auto seconds_since = [](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  };
  for (int op = 0; op < kOps; ++op) put_tracks(a, op);
  std::printf("a wrote %d ops of %d rows of %zu bytes in %.1f s\n", kOps, kRowsPerOp, kTitleBytes,
              seconds_since(started));
  const auto pushing = std::chrono::steady_clock::now();
  const SyncOutcome sent = round(a);
  std::printf("a pushed them in %.1f s\n", seconds_since(pushing));
  ASSERT_EQ(sent.authored.ops_pushed, static_cast<std::uint64_t>(kOps));
  (void)relay.ask("traffic");  // counted afresh from here

  // B catches up, an answer of kPage batches a round.
  const auto resident_before = static_cast<long>(test::resident_memory());
  test::reset_peak_memory();
  const std::int64_t heap_before = live_bytes.load();
  peak_bytes.store(heap_before);
  std::uint64_t received = 0;
  int rounds = 0;
  const auto catching_up = std::chrono::steady_clock::now();
  for (; rounds < 10 && received < kOps; ++rounds) received += round(b).authored.ops_received;
  const double caught_up_in = seconds_since(catching_up);
  const std::int64_t heap_peak = peak_bytes.load() - heap_before;
  const long resident_peak = static_cast<long>(test::peak_memory()) - resident_before;
  const auto traffic = nlohmann::json::parse(relay.ask("traffic"));

  ASSERT_EQ(received, static_cast<std::uint64_t>(kOps));
  EXPECT_EQ(track_title(b, "t425-10").size(), kTitleBytes);
  const std::size_t batches = log_rows(b).size();
  EXPECT_EQ(rounds, static_cast<int>((batches + kPage - 1) / kPage));
  EXPECT_EQ(log_rows(a).size(), static_cast<std::size_t>(kPage));  // a's own round took its first answer back
  // Every batch but the last holds the same ops: the answer's bytes per batch are the largest
  // batch as the relay sends it (its element of the answer, its bytes written as hex).
  const std::uint64_t pulled = traffic["/pull"]["bytes_out"].get<std::uint64_t>();
  const std::uint64_t batch = pulled / batches;
  EXPECT_GT(batch * kPage, 190'000'000u) << "a whole answer is about 200 MB";
  EXPECT_GT(batch * batches, 290'000'000u) << "about 300 MB of batches";
  std::printf("b caught up on %zu batches (%llu MB as sent) in %d rounds in %.1f s; largest batch %llu bytes as "
              "sent (about %llu as bytes); peak live heap %lld bytes (%.2f x the batch as sent), peak resident "
              "growth %ld bytes (%.2f x)\n",
              batches, static_cast<unsigned long long>(pulled >> 20), rounds, caught_up_in,
              static_cast<unsigned long long>(batch), static_cast<unsigned long long>(batch / 2),
              static_cast<long long>(heap_peak), static_cast<double>(heap_peak) / static_cast<double>(batch),
              resident_peak, static_cast<double>(resident_peak) / static_cast<double>(batch));
  EXPECT_LT(heap_peak, static_cast<std::int64_t>(2 * batch));
}

}  // namespace
}  // namespace tallyhand::relay
