// The fetch of the files a command found missing here (made on another computer, not here yet),
// in the background, one at a time: a command starts it, or finds it running, and waits for it a
// short while only, so that a relay that is slow or stalled never holds a page; the fetch goes
// on, and a later read finds the files.
//
// After a fetch that could not reach the relay (or was asked to wait, or was told "not found" for
// every file it asked for), commands start none for a pause that doubles from kFirstFetchPause
// up to kLastFetchPause; a command asking meanwhile is answered at once, and the fetch is tried
// again when the pause ends. Any good answer of the
// relay elsewhere (`relay_answered`: the computers list, a round, a push) ends the pause at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallyhand {

inline constexpr std::chrono::milliseconds kFirstFetchPause{2'000};
inline constexpr std::chrono::milliseconds kLastFetchPause{60'000};

class FileFetcher {
 public:
  struct Fetched {
    std::uint64_t received = 0;  // files that arrived
    bool failed = false;         // the relay could not be reached or asked to wait, or had
                                 // none of the files asked for
  };
  // One fetch; it must not throw.
  using Fetch = std::function<Fetched()>;

  FileFetcher() = default;
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;
  // Waits for the fetch running, if any (the relay's time limit bounds it).
  ~FileFetcher();

  // Starts `fetch` on the fetcher's own thread (made on first use) unless one runs or the
  // fetcher pauses, adds `first` to the files the running fetch takes before the others, then
  // waits at most `wait` for a file to arrive or the fetch to end: how many files arrived
  // meanwhile, 0 when none did (and at once during a pause). A caller thus reads again as soon
  // as a file came, while the fetch goes on with the others.
  std::uint64_t fetch_within(Fetch fetch, std::chrono::milliseconds wait, const std::vector<std::string>& first = {});

  // For the fetch: one file arrived (stored), and the files asked for first, in the order asked.
  // A fetch that does not tell of each file has the files it received counted when it ends.
  void file_arrived(const std::string& id);
  std::vector<std::string> wanted_first();

  // The relay answered another exchange well: the pause ends, and a fetch asked for during it
  // starts.
  void relay_answered();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: a fetch to start, the end of a pause, the end
  std::condition_variable done_;  // the callers: a fetch ended
  std::thread thread_;
  Fetch fetch_;
  bool requested_ = false;  // a fetch to start now
  bool running_ = false;
  bool wanted_ = false;  // asked for during the pause: started when it ends
  bool stopping_ = false;
  std::chrono::steady_clock::time_point pause_until_{};
  std::chrono::milliseconds pause_{0};
  std::uint64_t finished_ = 0;  // fetches ended
  std::uint64_t arrived_ = 0;   // files arrived, by every fetch
  std::uint64_t told_ = 0;      // files the running fetch told of
  std::vector<std::string> first_;  // asked for first; cleared when each fetch ends
};

}  // namespace tallyhand
