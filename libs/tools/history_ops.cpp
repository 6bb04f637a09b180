#include "tools/history_ops.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "imports/past_statements.hpp"
#include "periods/settings.hpp"
#include "tools/history_records.hpp"
#include "tools/input.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;

// Nothing larger can be stored as a blob, so nothing larger is worth reading.
constexpr std::uintmax_t kLargestStatementFile = 209'715'200;

template <class T>
std::expected<T, ToolError> or_bad_input(ReadResult<T> read) {
  if (!read) return std::unexpected(bad_input(std::move(read.error())));
  return std::move(*read);
}

// The label's currency, which a given currency must equal.
std::expected<std::string, ToolError> settle_currency(store::WorkspaceDb& db, const std::optional<std::string>& given) {
  auto label = periods::label_currency(db);
  if (!label) return std::unexpected(ToolError::from_periods(std::move(label.error())));
  if (!given) return std::move(*label);
  auto code = check_input_currency(*given);
  if (!code) return std::unexpected(std::move(code.error()));
  if (*code != *label) return std::unexpected(ToolError::settings(periods::SettingsRefusal::currency_changed));
  return std::move(*label);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ToolError> read_statement_file(std::string_view path) {
  std::error_code error;
  const std::filesystem::path file(path);
  if (path.empty() || !std::filesystem::is_regular_file(file, error)) return std::unexpected(ToolError::file());
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kLargestStatementFile) return std::unexpected(ToolError::file());
  auto bytes = base::read_file(file);
  if (!bytes || bytes->size() > kLargestStatementFile) return std::unexpected(ToolError::file());
  return std::move(*bytes);
}

Answer history_preview_op(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_history_preview_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto file = read_statement_file(in->path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto today = month_of_today(in->today);
  if (!today) return std::unexpected(std::move(today.error()));
  auto preview = imports::history_preview(context.database, *file, mapping_by_figure(in->mapping), *today);
  if (!preview) return std::unexpected(ToolError::from_periods(std::move(preview.error())));
  return imports::history_preview_json(*preview);
}

Answer history_import_op(ToolContext& context, const json& input, const HumanApproval& approval) {
  auto in = or_bad_input(read_history_import_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto currency = settle_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto file = read_statement_file(in->path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto today = month_of_today(in->today);
  if (!today) return std::unexpected(std::move(today.error()));
  const store::OpAuthor author{store::OpAuthor::Kind::user, approval.user()};
  const imports::HistoryWriter writer{context.database, context.identity, author, context.now_ms};
  auto imported = imports::import_history(writer, *file, mapping_by_figure(in->mapping), *today, *currency);
  if (!imported) return std::unexpected(ToolError::from_periods(std::move(imported.error())));
  json answer = imports::history_preview_json(imported->preview);
  answer["imported"] = imported->imported;
  return answer;
}

}  // namespace tallyhand::tools
