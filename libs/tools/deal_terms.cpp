#include "tools/deal_terms.hpp"

#include <atomic>

namespace tallyhand::tools {
namespace {

class NoRaise final : public DealTermsNeed {
 public:
  std::expected<std::optional<store::RowChange>, ToolError> need(store::WorkspaceDb&,
                                                                 const nlohmann::json&) const override {
    return std::optional<store::RowChange>();
  }
};

const NoRaise kNoRaise;
std::atomic<const DealTermsNeed*> installed{&kNoRaise};

}  // namespace

const DealTermsNeed& deal_terms_need() noexcept { return *installed.load(std::memory_order_acquire); }

void install_deal_terms_need(const DealTermsNeed* check) noexcept {
  installed.store(check != nullptr ? check : &kNoRaise, std::memory_order_release);
}

}  // namespace tallyhand::tools
