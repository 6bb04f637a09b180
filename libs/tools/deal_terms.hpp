// The deal-terms check of a generic row write: whether writing a deal version's terms must
// raise the program level that the workspace requires.
//
// The built-in check is the contracts layer's `deal_terms_need`: terms an older program cannot
// read (a minimum payout, a profit split, several rate rules, an abattement or an escalation, or
// an account that already has another deal) raise the requirement "deal_terms" to level 4.
// Tests may install a check of their own.
#pragma once

#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "tools/error.hpp"

namespace tallyhand::tools {

class DealTermsNeed {
 public:
  virtual ~DealTermsNeed() = default;

  // For the "terms" value of a "deal_version" row being written: nothing, or the one change
  // (a put of a "workspace.needs.N" setting) that raises the required level, to be committed
  // with the caller's changes. A failure ends the write with its code.
  virtual std::expected<std::optional<store::RowChange>, ToolError> need(store::WorkspaceDb& db,
                                                                         const nlohmann::json& terms) const = 0;
};

// The installed check (never null).
const DealTermsNeed& deal_terms_need() noexcept;

// Installs `check` (not owned; it must outlive its use), or the built-in one when null.
void install_deal_terms_need(const DealTermsNeed* check) noexcept;

}  // namespace tallyhand::tools
