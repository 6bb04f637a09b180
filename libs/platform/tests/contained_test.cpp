// The child's memory cap bounds what its work adds, whatever the program had already reserved
// (a range reserved and never touched, as the report reader's text range is).
#include "platform/contained.hpp"

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::platform {
namespace {

TEST(Contained, TheCapCountsFromWhatTheProgramAlreadyHolds) {
  ContainedLimits limits;
  limits.memory_bytes = std::size_t{512} << 20;
  const std::size_t reserved = std::size_t{4} << 30;
  void* range = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(range, MAP_FAILED);
  const auto work = [](std::size_t bytes) {
    return [bytes]() {
      std::vector<char> held(bytes);
      std::memset(held.data(), 1, held.size());
      return std::to_string(held.size());
    };
  };
  // Within the cap: answered, though the program reserved more than the cap before.
  EXPECT_EQ(run_contained(work(std::size_t{64} << 20), limits).value_or("failed"), std::to_string(std::size_t{64} << 20));
  // Past it: the child only fails.
  EXPECT_FALSE(run_contained(work(std::size_t{1} << 30), limits).has_value());
  ::munmap(range, reserved);
}

}  // namespace
}  // namespace tallyhand::platform
