// A mutex that remembers when its holder was interrupted by an exception.
//
// The data a mutex guards may be left half-changed when an exception unwinds through the code
// that holds it. A `BreakableMutex::Guard` destroyed during such unwinding (more uncaught
// exceptions at its destruction than at its construction) marks the mutex broken. The mark
// stays until a holder clears it: the next taker sees it through `was_broken()`, repairs or
// reloads what it must, and calls `clear_broken()`. A taker that does not clear it leaves it for
// the one after.
//
//   BreakableMutex mutex;
//   {
//     auto guard = mutex.lock();
//     if (guard.was_broken()) { reload_state(); guard.clear_broken(); }
//     change_state();  // may throw: the guard then marks the mutex broken
//   }
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace tallyhand::base {

class BreakableMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    explicit Guard(BreakableMutex& mutex)
        : mutex_(mutex), lock_(mutex.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}

    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_start_) {
        mutex_.broken_.store(true);
      }
    }

    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Whether the mutex carries the broken mark now: a previous holder was unwound by an
    // exception and nobody has cleared the mark since.
    bool was_broken() const noexcept { return mutex_.broken_.load(); }

    // Clears the mark, once what the interrupted holder left behind has been repaired.
    void clear_broken() noexcept { mutex_.broken_.store(false); }

   private:
    BreakableMutex& mutex_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_at_start_;
  };

  BreakableMutex() = default;
  BreakableMutex(const BreakableMutex&) = delete;
  BreakableMutex& operator=(const BreakableMutex&) = delete;

  // Blocks until the mutex is free and holds it until the guard is destroyed.
  Guard lock() { return Guard(*this); }

  // Whether the mutex carries the broken mark, for inspection without taking it (the answer
  // may be out of date as soon as it is read, unless the caller holds the mutex).
  bool is_broken() const noexcept { return broken_.load(); }

 private:
  std::mutex mutex_;
  // Written only while the mutex is held; atomic so that is_broken() can read it without.
  std::atomic<bool> broken_{false};
};

}  // namespace tallyhand::base
