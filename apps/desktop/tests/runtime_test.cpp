// The shell's runtime starts each pool's threads when the pool is first asked for: a process that
// runs one command starts only the threads that command uses, not one per processor and four
// times as many for blocking work whatever it does.
#include "desktop/shell/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/asio/post.hpp>

namespace tallyhand {
namespace {

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(Runtime, EachPoolStartsItsThreadsWhenFirstAskedFor) {
  const std::size_t before = threads_of_this_process();
  {
    Runtime runtime(3, 5);
    EXPECT_EQ(threads_of_this_process(), before);
    std::promise<int> ran;
    boost::asio::post(runtime.workers(), [&ran] { ran.set_value(1); });
    EXPECT_EQ(ran.get_future().get(), 1);
    EXPECT_EQ(threads_of_this_process(), before + 3);
    EXPECT_EQ(&runtime.workers(), &runtime.workers());
    std::promise<int> blocked;
    boost::asio::post(runtime.blocking(), [&blocked] { blocked.set_value(2); });
    EXPECT_EQ(blocked.get_future().get(), 2);
    EXPECT_EQ(threads_of_this_process(), before + 3 + 5);
  }
  EXPECT_EQ(threads_of_this_process(), before);
  // A runtime whose pools were never asked for ends without starting them.
  { Runtime unused(3, 5); }
  EXPECT_EQ(threads_of_this_process(), before);
}

}  // namespace
}  // namespace tallyhand
