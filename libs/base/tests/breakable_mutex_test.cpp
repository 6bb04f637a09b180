#include "base/breakable_mutex.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

void throw_while_holding(BreakableMutex& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
}

TEST(BreakableMutexTest, StartsWhole) {
  BreakableMutex mutex;
  EXPECT_FALSE(mutex.is_broken());
  auto guard = mutex.lock();
  EXPECT_FALSE(guard.was_broken());
}

TEST(BreakableMutexTest, AnExceptionThroughTheHolderBreaksItUntilCleared) {
  BreakableMutex mutex;
  throw_while_holding(mutex);
  EXPECT_TRUE(mutex.is_broken());

  {  // A taker that does not repair leaves the mark for the next.
    auto guard = mutex.lock();
    EXPECT_TRUE(guard.was_broken());
  }
  EXPECT_TRUE(mutex.is_broken());

  {
    auto guard = mutex.lock();
    EXPECT_TRUE(guard.was_broken());
    guard.clear_broken();
    EXPECT_FALSE(guard.was_broken());
  }
  EXPECT_FALSE(mutex.is_broken());
  EXPECT_FALSE(mutex.lock().was_broken());
}

TEST(BreakableMutexTest, AnExceptionCaughtInsideTheHolderDoesNotBreakIt) {
  BreakableMutex mutex;
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(mutex.is_broken());
}

// A guard taken and released inside a destructor that runs during unwinding was not itself
// interrupted: only an exception that started after the guard counts.
TEST(BreakableMutexTest, AGuardUsedWhileAnotherExceptionUnwindsStaysWhole) {
  BreakableMutex mutex;
  struct LocksOnUnwind {
    BreakableMutex& mutex;
    ~LocksOnUnwind() { auto guard = mutex.lock(); }
  };
  try {
    LocksOnUnwind cleanup{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_broken());
}

TEST(BreakableMutexTest, ExcludesOtherThreads) {
  BreakableMutex mutex;
  long counter = 0;  // plain: only the mutex keeps the increments apart
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto guard = mutex.lock();
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(mutex.is_broken());
}

// The mark is set before the mutex is released, so a thread already waiting for it sees it.
TEST(BreakableMutexTest, AWaitingThreadSeesTheMarkOfAnInterruptedHolder) {
  BreakableMutex mutex;
  std::promise<void> holding;
  std::atomic<bool> waiter_started{false};
  std::thread holder([&] {
    try {
      auto guard = mutex.lock();
      holding.set_value();
      while (!waiter_started.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the waiter block in lock()
      throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
  });
  holding.get_future().wait();
  bool seen = false;
  std::thread waiter([&] {
    waiter_started.store(true);
    auto guard = mutex.lock();
    seen = guard.was_broken();
    guard.clear_broken();
  });
  holder.join();
  waiter.join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(mutex.is_broken());
}

}  // namespace
}  // namespace tallyhand::base
