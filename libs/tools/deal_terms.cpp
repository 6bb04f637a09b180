/*
 * Holds one process-wide pointer to the deal-terms check in force, which starts at a built-in
 * check that asks the contracts layer. Installing stores with release and reading loads with
 * acquire, so a thread that sees a new check also sees what was written before its installation.
 */
#include "tools/deal_terms.hpp"

#include <atomic>

#include "contracts/advances.hpp"

namespace tallyhand::tools {
namespace {

class ContractsNeed final : public DealTermsNeed {
 public:
  std::expected<std::optional<store::RowChange>, ToolError> need(store::WorkspaceDb& db,
                                                                 const nlohmann::json& terms) const override {
    auto raise = contracts::deal_terms_need(db, terms);
    if (!raise) return std::unexpected(ToolError::from_periods(std::move(raise.error())));
    return std::move(*raise);
  }
};

const ContractsNeed kBuiltIn;
std::atomic<const DealTermsNeed*> installed{&kBuiltIn};

}  // namespace

const DealTermsNeed& deal_terms_need() noexcept { return *installed.load(std::memory_order_acquire); }

void install_deal_terms_need(const DealTermsNeed* check) noexcept {
  installed.store(check != nullptr ? check : &kBuiltIn, std::memory_order_release);
}

}  // namespace tallyhand::tools
