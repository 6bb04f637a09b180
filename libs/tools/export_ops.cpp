#include "tools/export_ops.hpp"

#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "imports/audit_pack.hpp"
#include "imports/workspace_export.hpp"
#include "reports/normalise.hpp"
#include "reports/unicode.hpp"
#include "statement/yearly_report.hpp"
#include "statement_run/yearly_figures.hpp"
#include "tools/answers.hpp"
#include "tools/input.hpp"
#include "tools/settings.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

struct YearInput {
  std::optional<std::int32_t> year;
  std::optional<std::string> currency;
  std::optional<std::string> language;
  std::string today;
  bool pdf = false;
};

ReadResult<std::int32_t> read_year(const json& value, std::string_view what) {
  auto number = read_i64(value, what);
  if (!number) return std::unexpected(std::move(number.error()));
  if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(ReadFailure(std::string(what) + ": expected a signed 32-bit year"));
  }
  return static_cast<std::int32_t>(*number);
}

ReadResult<YearInput> read_year_input(const json& value) {
  YearInput in;
  auto read = read_record("YearInput", value,
                          {{"year", Presence::optional, into(in.year, read_year, "year")},
                           {"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"language", Presence::optional, into(in.language, read_text, "language")},
                           {"today", Presence::required, into(in.today, read_text, "today")},
                           {"pdf", Presence::optional, into(in.pdf, read_bool, "pdf")}});
  return finish(std::move(read), std::move(in));
}

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string raw = path.string();
  std::string text;
  for (std::size_t pos = 0; pos < raw.size();) reports::append_utf8(text, reports::next_char(raw, pos));
  return text;
}

// The folder an export writes into: an absolute path, since a relative one would depend on the
// program's current folder and "" would put the files at the root of the file system.
ReadResult<std::string> read_folder(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return text;
  if (text->empty()) {
    return std::unexpected(
        ReadFailure(fmt::format("{}: no folder is given; the path of a folder must be absolute", what)));
  }
  if (!text->starts_with('/')) {
    return std::unexpected(ReadFailure(
        fmt::format("{}: the path must be absolute (begin with \"/\"), not \"{}\"", what, path_text(*text))));
  }
  return text;
}

struct ExportInput {
  DayParts on;
  std::string folder;
};

struct PackInput {
  std::string statement;
  std::string folder;
};

}  // namespace


Answer yearly_report(ToolContext& context, const json& input) {
  auto in = or_bad_input(read_year_input(input));
  if (!in) return std::unexpected(std::move(in.error()));
  auto years = statement_run::report_years(context.database, context.blobs);
  if (!years) return std::unexpected(ToolError::from_periods(std::move(years.error())));
  json years_json = json::array();
  for (const std::int32_t year : *years) years_json.push_back(year);
  if (!in->year && years->empty()) return json{{"years", std::move(years_json)}, {"report", nullptr}};
  const std::int32_t year = in->year ? *in->year : years->front();

  auto currency = operation_currency(context.database, in->currency);
  if (!currency) return std::unexpected(std::move(currency.error()));
  auto figures = statement_run::yearly_figures(context.database, context.blobs, year, *currency, in->today);
  if (!figures) return std::unexpected(ToolError::from_periods(std::move(figures.error())));
  json answer{{"years", std::move(years_json)}, {"report", statement::yearly_figures_json(*figures)}};
  if (!in->pdf) return answer;

  const statement::DocDate made = statement::made_date(in->today, year);
  auto language = parse_language(in->language);
  if (!language) return std::unexpected(std::move(language.error()));
  auto rendered = statement::render_yearly_report(context.database, *figures, *language == Language::english, made);
  if (!rendered) return std::unexpected(ToolError::from_periods(std::move(rendered.error())));
  auto path = write_output_file(rendered->file_name, rendered->pdf);
  if (!path) return std::unexpected(ToolError::file(path.error().message()));
  answer["path"] = path_text(*path);
  return answer;
}

Answer export_all(ToolContext& context, const json& input, const HumanApproval&) {
  ExportInput in;
  auto read = read_record("ExportInput", input,
                          {{"on", Presence::required, into(in.on, read_calendar_day, "on")},
                           {"folder", Presence::required, into(in.folder, read_folder, "folder")}});
  if (!read) return std::unexpected(bad_input(std::move(read.error())));
  auto counts = imports::export_workspace(context.database, context.blobs, in.folder, in.on.year, in.on.month, in.on.day);
  if (!counts) return std::unexpected(ToolError::periods(periods::PeriodsError::from_store(std::move(counts.error()))));
  return json{{"folder", path_text(counts->folder)}, {"tables", counts->tables},       {"statements", counts->statements},
              {"reports", counts->reports},         {"documents", counts->documents}, {"history", counts->history}};
}

Answer export_audit_pack(ToolContext& context, const json& input, const HumanApproval&) {
  PackInput in;
  auto read = read_record("PackInput", input,
                          {{"statement", Presence::required, into(in.statement, read_text, "statement")},
                           {"folder", Presence::required, into(in.folder, read_folder, "folder")}});
  if (!read) return std::unexpected(bad_input(std::move(read.error())));
  auto path = imports::write_audit_pack(context.database, context.blobs, in.statement, in.folder);
  if (!path) return std::unexpected(ToolError::periods(std::move(path.error())));
  if (!*path) return std::unexpected(ToolError::not_found());
  return json{{"path", path_text(**path)}};
}

}  // namespace tallyhand::tools
