#include "desktop/shell/clock.hpp"

namespace tallyhand {

std::uint64_t unix_millis(std::chrono::system_clock::time_point when) noexcept {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // The system clock counts in signed 64-bit ticks, so a non-negative count of milliseconds
  // always fits the unsigned 64-bit answer: only the negative side needs a bound.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::uint64_t now_unix_millis() noexcept { return unix_millis(std::chrono::system_clock::now()); }

std::uint64_t now_unix_seconds() noexcept { return now_unix_millis() / 1000; }

}  // namespace tallyhand

namespace tallyhand {

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace tallyhand
