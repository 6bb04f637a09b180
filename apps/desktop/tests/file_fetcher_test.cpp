// The background fetch of missing files: one at a time, a caller waits for it no longer than it
// asks, and after a failure the fetcher pauses, then tries again by itself for the callers that
// asked meanwhile, or at once when the relay answered elsewhere.
#include "desktop/commands/file_fetcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tallyhand {
namespace {

using namespace std::chrono_literals;

// A fetch that blocks until released, counting its runs.
struct HeldFetch {
  ~HeldFetch() {
    if (!released_once) release.set_value();
  }
  void let_go() {
    released_once = true;
    release.set_value();
  }
  bool released_once = false;
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FileFetcher::Fetch fetch(std::uint64_t received, bool failed = false) {
    return [this, received, failed] {
      ++runs;
      released.wait();
      return FileFetcher::Fetched{received, failed};
    };
  }
};

FileFetcher::Fetch counting(std::atomic<int>& runs, std::uint64_t received, bool failed = false) {
  return [&runs, received, failed] {
    ++runs;
    return FileFetcher::Fetched{received, failed};
  };
}

template <typename F>
std::chrono::steady_clock::duration took(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(FileFetcher, AFetchThatHangsHoldsNoCallerPastItsWaitAndRunsOnce) {
  std::atomic<int> runs{0};
  FileFetcher fetcher;
  HeldFetch held;  // released when it goes, before the fetcher joins its thread
  EXPECT_LT(took([&] { EXPECT_EQ(fetcher.fetch_within(held.fetch(3), 200ms), 0u); }), 1s);
  EXPECT_LT(took([&] { EXPECT_EQ(fetcher.fetch_within(held.fetch(3), 200ms), 0u); }), 1s);
  EXPECT_EQ(held.runs.load(), 1);
  // Once it ends, a caller waiting for it hears how many files came.
  auto waiting = std::async(std::launch::async, [&] { return fetcher.fetch_within(held.fetch(3), 5s); });
  std::this_thread::sleep_for(50ms);
  held.let_go();
  EXPECT_EQ(waiting.get(), 3u);
  EXPECT_EQ(held.runs.load(), 1);
  // The next caller starts a fetch of its own.
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 2), 5s), 2u);
  EXPECT_EQ(runs.load(), 1);
}

TEST(FileFetcher, AfterAFailureCallersAreAnsweredAtOnceAndTheFetchIsTriedAgainAfterThePause) {
  std::atomic<int> failed_runs{0};
  std::atomic<int> runs{0};
  FileFetcher fetcher;
  EXPECT_EQ(fetcher.fetch_within(counting(failed_runs, 0, true), 5s), 0u);
  EXPECT_EQ(failed_runs.load(), 1);
  EXPECT_LT(took([&] { EXPECT_EQ(fetcher.fetch_within(counting(runs, 1), 5s), 0u); }), kFirstFetchPause / 4);
  EXPECT_EQ(runs.load(), 0);
  // The fetch asked for during the pause runs once it ends, without another caller.
  const auto deadline = std::chrono::steady_clock::now() + kFirstFetchPause + 3s;
  while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.load(), 1);
}

TEST(FileFetcher, AGoodExchangeElsewhereEndsThePauseAtOnce) {
  std::atomic<int> failed_runs{0};
  std::atomic<int> runs{0};
  FileFetcher fetcher;
  EXPECT_EQ(fetcher.fetch_within(counting(failed_runs, 0, true), 5s), 0u);
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 1), 5s), 0u);
  fetcher.relay_answered();
  const auto deadline = std::chrono::steady_clock::now() + kFirstFetchPause / 2;
  while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 4), 5s), 4u);
}

TEST(FileFetcher, ThePauseDoublesWithEachFailure) {
  std::atomic<int> runs{0};
  FileFetcher fetcher;
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 0, true), 5s), 0u);
  // The retry after the first pause fails too: the second pause is twice as long.
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 0, true), 5s), 0u);
  const auto first_deadline = std::chrono::steady_clock::now() + kFirstFetchPause + 3s;
  while (runs.load() < 2 && std::chrono::steady_clock::now() < first_deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(runs.load(), 2);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fetcher.fetch_within(counting(runs, 0, true), 5s), 0u);
  std::this_thread::sleep_for(kFirstFetchPause + 200ms);
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace tallyhand

namespace tallyhand {
namespace {

// A caller is answered as soon as a file arrives, while the fetch goes on with the others; the
// files it asks for first are offered to the fetch, in the order asked, until they arrive.
TEST(FileFetcher, ACallerIsAnsweredOnceAFileArrivesWhileTheFetchGoesOn) {
  FileFetcher fetcher;
  HeldFetch held;
  std::vector<std::string> offered;
  const FileFetcher::Fetch fetch = [&] {
    offered = fetcher.wanted_first();
    fetcher.file_arrived("pdf");
    held.released.wait();
    return FileFetcher::Fetched{2, false};
  };
  std::uint64_t arrived = 0;
  EXPECT_LT(took([&] { arrived = fetcher.fetch_within(fetch, 5s, {"pdf", "snapshot"}); }), 1s);
  EXPECT_EQ(arrived, 1u);
  EXPECT_EQ(offered, (std::vector<std::string>{"pdf", "snapshot"}));
  EXPECT_EQ(fetcher.wanted_first(), std::vector<std::string>{"snapshot"});
  // A caller meanwhile waits for the next arrival: the end of the fetch, which counts the file
  // it did not tell of.
  auto waiting = std::async(std::launch::async, [&] { return fetcher.fetch_within(fetch, 5s); });
  std::this_thread::sleep_for(100ms);
  held.let_go();
  EXPECT_EQ(waiting.get(), 1u);
  EXPECT_TRUE(fetcher.wanted_first().empty());
}

}  // namespace
}  // namespace tallyhand
