#include "tools/context.hpp"

#include <chrono>

#include "store/commit.hpp"

namespace tallyhand::tools {

std::uint64_t clock_now_ms() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

store::OpAuthor author_of(const HumanApproval& approval) {
  return store::OpAuthor{store::OpAuthor::Kind::user, approval.user()};
}

}  // namespace tallyhand::tools
