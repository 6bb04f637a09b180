/*
 * Runs fetches one after another on a background thread while callers wait a limited time for
 * results. fetch_within raises requested_ and wakes run, which calls the fetch with the mutex
 * released, then counts its files, sets or clears the pause and notifies the callers. With the
 * mutex free, the fetch can itself call file_arrived and wanted_first. The flags, counters and
 * pause times are shared under mutex_.
 */
#include "desktop/commands/file_fetcher.hpp"

#include <algorithm>

namespace tallyhand {

FileFetcher::~FileFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t FileFetcher::fetch_within(Fetch fetch, std::chrono::milliseconds wait,
                                        const std::vector<std::string>& first) {
  std::unique_lock lock(mutex_);
  if (stopping_) return 0;
  fetch_ = std::move(fetch);
  for (const std::string& id : first) {
    if (std::find(first_.begin(), first_.end(), id) == first_.end()) first_.push_back(id);
  }
  if (!running_ && !requested_) {
    if (std::chrono::steady_clock::now() < pause_until_) {
      // The thread, idle since the failure, waits for the pause's end from now on.
      if (!wanted_) {
        wanted_ = true;
        wake_.notify_all();
      }
      return 0;
    }
    requested_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }
  // The fetch running, or the one just asked for.
  const std::uint64_t awaited = finished_ + 1;
  // arrived_ only grows, so a difference is enough: with 5 before and 6 at the wake, the caller
  // gets 1.
  const std::uint64_t before = arrived_;
  done_.wait_for(lock, wait, [&] { return arrived_ > before || finished_ >= awaited || stopping_; });
  return arrived_ - before;
}

void FileFetcher::file_arrived(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    ++arrived_;
    ++told_;
    std::erase(first_, id);
  }
  done_.notify_all();
}

std::vector<std::string> FileFetcher::wanted_first() {
  std::lock_guard lock(mutex_);
  return first_;
}

void FileFetcher::relay_answered() {
  {
    std::lock_guard lock(mutex_);
    // Clearing pause_ as well makes the next failure start again from the shortest pause.
    pause_until_ = {};
    pause_ = std::chrono::milliseconds(0);
    if (!wanted_) return;
  }
  wake_.notify_all();
}

void FileFetcher::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!requested_ && wanted_ && std::chrono::steady_clock::now() >= pause_until_) requested_ = true;
    if (!requested_) {
      if (wanted_) {
        wake_.wait_until(lock, pause_until_);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    requested_ = false;
    wanted_ = false;
    running_ = true;
    told_ = 0;
    // A copy, because fetch_within may replace fetch_ while this one runs unlocked.
    const Fetch fetch = fetch_;
    lock.unlock();
    const Fetched fetched = fetch();
    lock.lock();
    running_ = false;
    ++finished_;
    // Adds only files not already told: 3 received with 2 told adds 1.
    if (fetched.received > told_) arrived_ += fetched.received - told_;
    told_ = 0;
    first_.clear();
    if (fetched.failed) {
      // Successive failures pause 2, 4, 8, 16, 32, then 60 seconds.
      pause_ = pause_.count() == 0 ? kFirstFetchPause : std::min(pause_ * 2, kLastFetchPause);
      pause_until_ = std::chrono::steady_clock::now() + pause_;
    } else {
      pause_ = std::chrono::milliseconds(0);
      pause_until_ = {};
    }
    done_.notify_all();
  }
}

}  // namespace tallyhand
