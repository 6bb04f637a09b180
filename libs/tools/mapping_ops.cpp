#include "tools/mapping_ops.hpp"

#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "imports/mapping_editor.hpp"
#include "imports/mapping_preview.hpp"
#include "imports/taught_formats.hpp"
#include "reports/template.hpp"
#include "tools/history_ops.hpp"
#include "tools/mapping_records.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

template <class T>
std::expected<T, ToolError> or_bad_input(ReadResult<T> read) {
  if (!read) return std::unexpected(bad_input(std::move(read.error())));
  return std::move(*read);
}

std::span<const reports::Template> builtins_of(const ToolContext& context) {
  if (!context.templates) return {};
  return *context.templates;
}

std::string file_name_of(const std::string& path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty() || name == "." || name == "..") return path;
  return name.string();
}

}  // namespace

std::expected<ReportFile, ToolError> resolve_report_source(ToolContext&, const std::optional<std::string>& path,
                                                           const std::optional<std::string>& suggestion) {
  if (path.has_value() == suggestion.has_value()) {
    return std::unexpected(ToolError::bad_input("a path or a suggestion, one of the two"));
  }
  if (suggestion) return std::unexpected(ToolError::not_found());
  auto bytes = read_statement_file(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return ReportFile{file_name_of(*path), std::move(*bytes), std::nullopt};
}

Answer reports_mapping(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_mapping_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  auto view = imports::mapping_editor_view(context.database, file->bytes, builtins_of(context), in->table,
                                           in->header_row);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  (*view)["file"] = file->name;
  return std::move(*view);
}

Answer reports_mapping_preview(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_mapping_preview_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = resolve_report_source(context, in->path, in->suggestion);
  if (!file) return std::unexpected(std::move(file.error()));
  auto view = imports::mapping_preview_view(context.database, file->bytes, in->choices);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer reports_formats(ToolContext& context, const json&) {
  auto view = imports::taught_formats_view(context.database);
  if (!view) return std::unexpected(ToolError::from_periods(std::move(view.error())));
  return std::move(*view);
}

Answer reports_forget_format(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_forget_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  const store::OpAuthor author{store::OpAuthor::Kind::user, approval.user()};
  const imports::FormatWriter writer{context.database, context.identity, author, context.now_ms};
  auto forgotten = imports::forget_mapping(writer, in->id);
  if (!forgotten) return std::unexpected(ToolError::from_periods(std::move(forgotten.error())));
  if (*forgotten == imports::Forgotten::not_found) return std::unexpected(ToolError::not_found());
  return json{{"forgotten", true}};
}

}  // namespace tallyhand::tools
