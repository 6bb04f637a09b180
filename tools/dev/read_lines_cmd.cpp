// tallyhand-dev read-lines FILE (TEMPLATE.json | --builtin) [--currency C] [--sale-month YYYY-MM]
//                          [--home-country CC]
// Reads a report file (or - for standard input) as the document intake does and reads the first
// table that a known template recognises into report lines. The known templates are the one of
// TEMPLATE.json, or with --builtin the program's built-in ones (the best of them for each
// table). Prints one JSON object per line, in row order, then one last line with the
// control-total outcome:
//   {"total_check": "not_stated" | "matches" | "differs" | "several_currencies",
//    "control_total": text or null, "found": text or null, "net_by_currency": {...},
//    "notes": [...]}
// A file that cannot be read, a template that fits no table and a refused table print the
// error's display text, then each carried reason on a line of its own ("row 4", or
// "row 4: net amount"), with exit status 1. A template file that cannot be read is named on
// stderr with the reader's message (exit 1).
//
// TEMPLATE.json holds a template as the program keeps one: the stored form of a taught format
// ({"format_version": 2, "template": {...}}) or a bare template object, read by the same reader
// and put through the same checks.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/month.hpp"
#include "command.hpp"
#include "file_input.hpp"
#include "reports/builtin_template.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/template.hpp"
#include "reports/template_checks.hpp"
#include "reports/template_choice.hpp"
#include "reports/template_store.hpp"
#include "reports/totals.hpp"
#include "terms/sale.hpp"

namespace tallyhand::dev {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using reports::Template;

constexpr std::string_view kReadLinesUsage =
    "read-lines FILE|- TEMPLATE.json|--builtin [--currency C] [--sale-month YYYY-MM] [--home-country CC]";

// A template file's template: the stored form when the object has "format_version", else a bare
// template object that must pass the checks as well.
std::expected<Template, reports::TemplateError> read_template_file(const json& value) {
  if (value.is_object() && value.contains("format_version")) return reports::read_stored_template(value);
  auto tmpl = reports::parse_template_value(value);
  if (!tmpl) return tmpl;
  if (auto checked = reports::check_template(*tmpl); !checked) return std::unexpected(checked.error());
  return tmpl;
}

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json optional_text(const reports::OptionalText& value) {
  return value ? ordered_json(value->view()) : ordered_json(nullptr);
}

ordered_json optional_decimal(const std::optional<base::Decimal>& value) {
  return value ? ordered_json(value->to_string()) : ordered_json(nullptr);
}

// A line with its fields under their JSON keys, in field order; amounts as decimal texts.
ordered_json line_json(const reports::Line& line) {
  return {
      {"row_no", line.row_no},
      {"kind", reports::name_of(line.kind)},
      {"sale_month", {{"year", line.sale_month.year}, {"month", line.sale_month.month}}},
      {"isrc", optional_text(line.isrc)},
      {"upc", optional_text(line.upc)},
      {"track_title", optional_text(line.track_title)},
      {"track_artist", optional_text(line.track_artist)},
      {"release_title", optional_text(line.release_title)},
      {"release_artist", optional_text(line.release_artist)},
      {"catalogue_no", optional_text(line.catalogue_no)},
      {"label", optional_text(line.label)},
      {"sales_type", optional_text(line.sales_type)},
      {"store_raw", optional_text(line.store_raw)},
      {"store", optional_text(line.store)},
      {"territory_raw", optional_text(line.territory_raw)},
      {"country", optional_text(line.country)},
      {"territory", terms::name_of(line.territory)},
      {"channel", terms::name_of(line.channel)},
      {"usage", terms::name_of(line.usage)},
      {"product_level", reports::name_of(line.product_level)},
      {"product", line.product ? ordered_json(reports::name_of(*line.product)) : ordered_json(nullptr)},
      {"quantity", line.quantity.to_string()},
      {"net", line.net.to_string()},
      {"gross", optional_decimal(line.gross)},
      {"fx_rate", optional_decimal(line.fx_rate)},
      {"fee", optional_decimal(line.fee)},
      {"currency", line.currency.view()},
      {"original_currency", optional_text(line.original_currency)},
  };
}

ordered_json note_json(const reports::ReadingNote& note) {
  using Kind = reports::ReadingNote::Kind;
  ordered_json out = {{"kind", reports::name_of(note.kind)}};
  switch (note.kind) {
    case Kind::no_country:
    case Kind::dropped_columns:
    case Kind::skipped_rows:
    case Kind::unknown_line_kinds:
    case Kind::other_tables:
    case Kind::total_rows_matched:
    case Kind::sums_rounded:
      out["count"] = note.count;
      break;
    case Kind::non_sale_rows: {
      ordered_json rows = ordered_json::array();
      for (const reports::NonSaleRow& row : note.rows) {
        rows.push_back({{"currency", optional_text(row.currency)}, {"net", row.net.to_string()}, {"row_no", row.row_no}});
      }
      out["rows"] = std::move(rows);
      break;
    }
    case Kind::decimals_unclear:
    case Kind::after_distributor_splits:
    case Kind::supplementary:
      break;
  }
  return out;
}

ordered_json outcome_json(const reports::ParsedReport& report) {
  const reports::TotalCheck check = reports::check_control_total(report.control_total, report.net_by_currency);
  ordered_json sums = ordered_json::object();
  for (const auto& [currency, sum] : report.net_by_currency) sums[currency] = sum.to_string();
  ordered_json notes = ordered_json::array();
  for (const reports::ReadingNote& note : report.notes) notes.push_back(note_json(note));
  return {{"total_check", check.name()},
          {"control_total", optional_decimal(report.control_total)},
          {"found", optional_decimal(check.found)},
          {"net_by_currency", std::move(sums)},
          {"notes", std::move(notes)}};
}

std::string compact_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The error's display text, then each carried reason on a line of its own.
int print_refusal(const reports::ReportError& error) {
  fmt::print("{}\n", error.message());
  for (const reports::UnreadableCell& cell : error.cells()) fmt::print("row {}: {}\n", cell.row, cell.field);
  for (const std::uint32_t row : error.row_numbers()) fmt::print("row {}\n", row);
  return 1;
}

struct Arguments {
  std::string file;
  std::string template_path;  // "--builtin" for the built-in templates
  reports::ReadingAnswers answers;
};

constexpr std::string_view kBuiltIn = "--builtin";

std::optional<Arguments> parse_arguments(std::span<const std::string> args) {
  if (args.size() < 2 || args.size() % 2 != 0) return std::nullopt;
  Arguments out{args[0], args[1], {}};
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string& value = args[i + 1];
    if (args[i] == "--currency") {
      out.answers.currency = value;
    } else if (args[i] == "--home-country") {
      out.answers.home_country = value;
    } else if (args[i] == "--sale-month") {
      auto month = base::YearMonthParts::from_text(value);
      if (!month) return std::nullopt;
      out.answers.sale_month = *month;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The known templates of the call: the built-in ones, or the one of the template file.
std::optional<std::vector<Template>> known_templates(const std::string& template_path) {
  if (template_path == kBuiltIn) return reports::builtin_templates();
  const auto bytes = base::read_file(template_path);
  if (!bytes) {
    fmt::print(stderr, "read-lines: {}: {}\n", template_path, bytes.error().message());
    return std::nullopt;
  }
  const json value = base::parse_json_text(*bytes);
  if (value.is_discarded()) {
    fmt::print(stderr, "read-lines: {}: not JSON\n", template_path);
    return std::nullopt;
  }
  auto tmpl = read_template_file(value);
  if (!tmpl) {
    fmt::print(stderr, "read-lines: {}: {}\n", template_path, tmpl.error().message());
    return std::nullopt;
  }
  return std::vector<Template>{std::move(*tmpl)};
}

int run_read_lines(std::span<const std::string> args) {
  const auto parsed = parse_arguments(args);
  if (!parsed) return dev::usage(kReadLinesUsage);
  const auto templates = known_templates(parsed->template_path);
  if (!templates) return 1;

  const auto bytes = read_file_or_stdin(parsed->file);
  if (!bytes) {
    fmt::print(stderr, "read-lines: {}: {}\n", parsed->file, bytes.error());
    return 1;
  }
  const auto tables = reports::open_table_file(*bytes);
  if (!tables) return print_refusal(tables.error());

  // The first table a template recognises is read; the others are told in a note.
  for (const reports::ReportTable& table : *tables) {
    const auto layout = reports::best_template_for_table(*templates, table);
    if (!layout) continue;
    auto report = reports::recognise_columns(*layout, table, parsed->answers);
    if (!report) return print_refusal(report.error());
    if (tables->size() > 1) {
      report->notes.push_back(reports::ReadingNote::of(reports::ReadingNote::Kind::other_tables, tables->size() - 1));
    }
    std::string out;
    for (const reports::Line& line : report->lines) out += compact_text(line_json(line)) + "\n";
    out += compact_text(outcome_json(*report)) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  return print_refusal(reports::ReportError::no_header_row());
}

const Registration registration{
    {"read-lines",
     "reads a report file through a template (JSON, or --builtin) and prints its lines and control-total check",
     run_read_lines}};

}  // namespace
}  // namespace tallyhand::dev
