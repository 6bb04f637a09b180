/*
 * Builds the list of formats to try on a file by copying the built-in templates and moving the
 * taught ones in behind them, with one taught format left out on request.
 */
#include "imports/import_templates.hpp"

#include "imports/taught_formats.hpp"

namespace tallyhand::imports {

std::expected<std::vector<reports::Template>, periods::PeriodsError> candidate_templates(
    store::WorkspaceDb& db, std::span<const reports::Template> builtin) {
  // No mapping id to leave out, so every taught format stays in.
  return candidate_templates(db, builtin, std::nullopt);
}

std::expected<std::vector<reports::Template>, periods::PeriodsError> candidate_templates(
    store::WorkspaceDb& db, std::span<const reports::Template> builtin, const std::optional<std::string>& left_out) {
  auto taught = load_taught_formats(db);
  if (!taught) return std::unexpected(std::move(taught.error()));
  std::vector<reports::Template> templates(builtin.begin(), builtin.end());
  templates.reserve(templates.size() + taught->size());
  for (TaughtFormat& format : *taught) {
    // Skipping keeps the others in order; an id that matches no mapping leaves out nothing.
    if (left_out && format.mapping_id == *left_out) continue;
    templates.push_back(std::move(format.tmpl));
  }
  return templates;
}

}  // namespace tallyhand::imports
