// The report formats an import tries on a file: the built-in templates first, then the
// formats the label has taught, in that order.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "periods/error.hpp"
#include "reports/template.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// Copies of `builtin` in their order, followed by the workspace's taught formats in mapping id
// order (imports/taught_formats.hpp), so that a taught format wins a full tie against a built-in
// one. Fails only when the store cannot be read.
std::expected<std::vector<reports::Template>, periods::PeriodsError> candidate_templates(
    store::WorkspaceDb& db, std::span<const reports::Template> builtin);
// The same without the taught format of mapping `left_out`, which the label is teaching again.
std::expected<std::vector<reports::Template>, periods::PeriodsError> candidate_templates(
    store::WorkspaceDb& db, std::span<const reports::Template> builtin, const std::optional<std::string>& left_out);

}  // namespace tallyhand::imports
