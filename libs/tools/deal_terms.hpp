// The deal-terms check of a generic row write: whether writing a deal version's terms must
// raise the program level that the workspace requires.
//
// The check belongs to the contracts layer. Until that layer provides it, the installed check
// is one that never asks for a raise; the contracts layer installs its own at start-up, and
// tests install fakes.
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
