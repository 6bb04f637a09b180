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

// Other tests of this program may leave a thread or two ending meanwhile: the counts allow for
// them, never for a pool's threads.
TEST(Runtime, EachPoolStartsItsThreadsWhenFirstAskedFor) {
  const std::size_t before = threads_of_this_process();
  {
    Runtime runtime(4, 8);
    EXPECT_LT(threads_of_this_process(), before + 4);
    std::promise<int> ran;
    boost::asio::post(runtime.workers(), [&ran] { ran.set_value(1); });
    EXPECT_EQ(ran.get_future().get(), 1);
    const std::size_t with_workers = threads_of_this_process();
    EXPECT_GE(with_workers, before + 4);
    EXPECT_LT(with_workers, before + 8);
    EXPECT_EQ(&runtime.workers(), &runtime.workers());
    std::promise<int> blocked;
    boost::asio::post(runtime.blocking(), [&blocked] { blocked.set_value(2); });
    EXPECT_EQ(blocked.get_future().get(), 2);
    EXPECT_GE(threads_of_this_process(), before + 12);
  }
  // A runtime whose pools were never asked for ends without starting them.
  const std::size_t after = threads_of_this_process();
  { Runtime unused(4, 8); }
  EXPECT_LT(threads_of_this_process(), after + 4);
}

}  // namespace
}  // namespace tallyhand
