#include "imports/import_templates.hpp"

namespace tallyhand::imports {

std::expected<std::vector<reports::Template>, periods::PeriodsError> candidate_templates(
    store::WorkspaceDb& /*db*/, std::span<const reports::Template> builtin) {
  return std::vector<reports::Template>(builtin.begin(), builtin.end());
}

}  // namespace tallyhand::imports
