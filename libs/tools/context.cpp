#include "tools/context.hpp"

#include <chrono>

namespace tallyhand::tools {

std::uint64_t clock_now_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tallyhand::tools
