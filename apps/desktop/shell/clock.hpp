// The wall clock as the commands hand it on: whole milliseconds or seconds since 1970 UTC,
// 0 for a clock set before 1970, saturating at the largest unsigned 64-bit value.
#pragma once

#include <chrono>
#include <cstdint>

namespace tallyhand {

// The milliseconds of a point of the system clock, as above.
std::uint64_t unix_millis(std::chrono::system_clock::time_point when) noexcept;

// unix_millis(now) and the same in whole seconds (rounded down).
std::uint64_t now_unix_millis() noexcept;
std::uint64_t now_unix_seconds() noexcept;

}  // namespace tallyhand

#include <functional>

namespace tallyhand {

// Where the shell reads the wall clock; tests set it to fixed points.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The system clock.
Clock system_clock();

}  // namespace tallyhand
