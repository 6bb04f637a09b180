// tallyhand-dev read-lines FILE TEMPLATE.json [--currency C] [--sale-month YYYY-MM]
//                          [--home-country CC]
// Reads a report file (or - for standard input) as the document intake does, fits the template
// to its tables and reads the first table it fits into report lines. Prints one JSON object per
// line, in row order, then one last line with the control-total outcome:
//   {"total_check": "not_stated" | "matches" | "differs" | "several_currencies",
//    "control_total": text or null, "found": text or null, "net_by_currency": {...},
//    "notes": [...]}
// A file that cannot be read, a template that fits no table and a refused table print the
// error's display text, then each carried reason on a line of its own ("row 4", or
// "row 4: net amount"), with exit status 1. A template file that cannot be read is named on
// stderr (exit 1).
//
// The template file holds the fields of the in-memory template under their own names; every
// key may be left out and takes the field's default, and an unknown key is refused so that a
// misspelt one is not silently ignored.
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/files.hpp"
#include "base/month.hpp"
#include "command.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/template.hpp"
#include "reports/totals.hpp"
#include "terms/sale.hpp"

namespace tallyhand::dev {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using reports::Template;

constexpr std::string_view kUsage =
    "read-lines FILE|- TEMPLATE.json [--currency C] [--sale-month YYYY-MM] [--home-country CC]";

// Why the template file could not be read: where (a JSON path) and what was wrong.
struct TemplateError {
  std::string where;
  std::string what;
};

template <typename T>
using Read = std::expected<T, TemplateError>;

std::unexpected<TemplateError> fail(std::string_view where, std::string what) {
  return std::unexpected(TemplateError{std::string(where), std::move(what)});
}

std::string at(std::string_view where, std::string_view key) { return fmt::format("{}.{}", where, key); }
std::string at(std::string_view where, std::size_t index) { return fmt::format("{}[{}]", where, index); }

// Refuses every key of `object` that is not in `known`.
Read<void> only_keys(const json& object, std::span<const std::string_view> known, std::string_view where) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const std::string_view name : known) found = found || name == key;
    if (!found) return fail(where, fmt::format("unknown key \"{}\"", key));
  }
  return {};
}

Read<const json*> object_at(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object");
  return &value;
}

Read<std::string> text(const json& value, std::string_view where) {
  if (!value.is_string()) return fail(where, "expected a string");
  return value.get<std::string>();
}

Read<bool> flag(const json& value, std::string_view where) {
  if (!value.is_boolean()) return fail(where, "expected true or false");
  return value.get<bool>();
}

Read<std::vector<std::string>> texts(const json& value, std::string_view where) {
  if (!value.is_array()) return fail(where, "expected a list of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto one = text(value[i], at(where, i));
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// An enumeration written by its name: `from_name` turns the name into the value; a name it
// does not know is refused with the accepted names.
template <typename E, typename FromName, std::size_t N>
Read<E> named(const json& value, FromName from_name, const std::array<E, N>& all, std::string_view where) {
  auto name = text(value, where);
  if (!name) return std::unexpected(name.error());
  if (const auto found = from_name(*name)) return *found;
  std::string accepted;
  for (const E e : all) accepted += fmt::format("{}\"{}\"", accepted.empty() ? "" : ", ", reports::name_of(e));
  return fail(where, fmt::format("unknown name \"{}\", expected one of {}", *name, accepted));
}

Read<reports::ReportColumn> role(const json& value, std::string_view where) {
  return named(value, reports::report_column_from_name, reports::kReportColumns, where);
}

Read<reports::LineKind> line_kind(const json& value, std::string_view where) {
  constexpr std::array kinds = {reports::LineKind::sale, reports::LineKind::return_, reports::LineKind::adjustment,
                                reports::LineKind::fee, reports::LineKind::payout};
  return named(value, reports::line_kind_from_name, kinds, where);
}

Read<terms::Channel> channel(const json& value, std::string_view where) {
  auto read = terms::read_channel_value(value);
  if (!read) return fail(where, read.error().message());
  return *read;
}

Read<terms::Usage> usage(const json& value, std::string_view where) {
  auto read = terms::read_usage_value(value);
  if (!read) return fail(where, read.error().message());
  return *read;
}

// {"from": "column"}, {"from": "fixed", "value": text} or {"from": "ask"}.
Read<reports::Source> source(const json& value, std::string_view where) {
  auto object = object_at(value, where);
  if (!object) return std::unexpected(object.error());
  constexpr std::array<std::string_view, 2> keys = {"from", "value"};
  if (auto known = only_keys(value, keys, where); !known) return std::unexpected(known.error());
  if (!value.contains("from")) return fail(where, "\"from\" is missing");
  auto from_text = text(value["from"], at(where, "from"));
  if (!from_text) return std::unexpected(from_text.error());
  const auto from = reports::source_from_name(*from_text);
  if (!from) return fail(at(where, "from"), fmt::format("unknown name \"{}\", expected \"column\", \"fixed\" or \"ask\"", *from_text));
  if (*from != reports::Source::From::fixed) {
    if (value.contains("value")) return fail(where, "only a fixed source has a \"value\"");
    return reports::Source{*from, {}};
  }
  if (!value.contains("value")) return fail(where, "a fixed source needs a \"value\"");
  auto fixed = text(value["value"], at(where, "value"));
  if (!fixed) return std::unexpected(fixed.error());
  return reports::Source::fixed(std::move(*fixed));
}

Read<std::map<reports::ReportColumn, std::vector<std::string>>> columns(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object from role to header words");
  std::map<reports::ReportColumn, std::vector<std::string>> out;
  for (const auto& [key, words] : value.items()) {
    auto column = role(json(key), at(where, key));
    if (!column) return std::unexpected(column.error());
    auto read = texts(words, at(where, key));
    if (!read) return std::unexpected(read.error());
    out[*column] = std::move(*read);
  }
  return out;
}

Read<reports::RowKinds> row_kinds(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object");
  constexpr std::array<std::string_view, 3> keys = {"values", "default", "negate_returns"};
  if (auto known = only_keys(value, keys, where); !known) return std::unexpected(known.error());
  reports::RowKinds out;
  if (value.contains("values")) {
    const json& values = value["values"];
    if (!values.is_object()) return fail(at(where, "values"), "expected an object from word to line kind");
    for (const auto& [word, kind] : values.items()) {
      auto read = line_kind(kind, at(at(where, "values"), word));
      if (!read) return std::unexpected(read.error());
      out.values[word] = *read;
    }
  }
  if (value.contains("default")) {
    auto read = line_kind(value["default"], at(where, "default"));
    if (!read) return std::unexpected(read.error());
    out.default_ = *read;
  }
  if (value.contains("negate_returns")) {
    auto read = flag(value["negate_returns"], at(where, "negate_returns"));
    if (!read) return std::unexpected(read.error());
    out.negate_returns = *read;
  }
  return out;
}

Read<reports::ClassifyRule> classify_rule(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object");
  constexpr std::array<std::string_view, 4> keys = {"store_contains", "sales_type_contains", "channel", "usage"};
  if (auto known = only_keys(value, keys, where); !known) return std::unexpected(known.error());
  reports::ClassifyRule rule;
  for (const auto& [key, list] : {std::pair{"store_contains", &rule.store_contains},
                                  std::pair{"sales_type_contains", &rule.sales_type_contains}}) {
    if (!value.contains(key)) continue;
    auto read = texts(value[key], at(where, key));
    if (!read) return std::unexpected(read.error());
    *list = std::move(*read);
  }
  if (!value.contains("channel")) return fail(where, "\"channel\" is missing");
  if (!value.contains("usage")) return fail(where, "\"usage\" is missing");
  auto read_channel = channel(value["channel"], at(where, "channel"));
  if (!read_channel) return std::unexpected(read_channel.error());
  auto read_usage = usage(value["usage"], at(where, "usage"));
  if (!read_usage) return std::unexpected(read_usage.error());
  rule.channel = *read_channel;
  rule.usage = *read_usage;
  return rule;
}

Read<reports::Classify> classify(const json& value, std::string_view where) {
  if (!value.is_object()) return fail(where, "expected an object");
  constexpr std::array<std::string_view, 3> keys = {"rules", "default_channel", "default_usage"};
  if (auto known = only_keys(value, keys, where); !known) return std::unexpected(known.error());
  reports::Classify out;
  if (value.contains("rules")) {
    const json& rules = value["rules"];
    if (!rules.is_array()) return fail(at(where, "rules"), "expected a list of rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      auto rule = classify_rule(rules[i], at(at(where, "rules"), i));
      if (!rule) return std::unexpected(rule.error());
      out.rules.push_back(std::move(*rule));
    }
  }
  if (value.contains("default_channel")) {
    auto read = channel(value["default_channel"], at(where, "default_channel"));
    if (!read) return std::unexpected(read.error());
    out.default_channel = *read;
  }
  if (value.contains("default_usage")) {
    auto read = usage(value["default_usage"], at(where, "default_usage"));
    if (!read) return std::unexpected(read.error());
    out.default_usage = *read;
  }
  return out;
}

Read<std::uint32_t> version(const json& value, std::string_view where) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return fail(where, "expected a whole number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Reads one field of the template: `read` turns the JSON value into the field's value.
template <typename T, typename Reader>
Read<void> field(const json& object, std::string_view key, T& out, Reader read) {
  if (!object.contains(key)) return {};
  auto value = read(object[key], at("template", key));
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

Read<Template> read_template(const json& value) {
  if (!value.is_object()) return fail("template", "expected an object");
  constexpr std::array<std::string_view, 19> keys = {
      "id",          "version",  "distributor", "members",       "sheets",    "columns", "required",
      "header",      "drop_columns", "sale_period", "date_format", "currency", "decimal", "control_total",
      "row_kinds",   "stores",   "classify",    "amounts",       "supplementary"};
  if (auto known = only_keys(value, keys, "template"); !known) return std::unexpected(known.error());

  Template tmpl;
  const auto list_of_roles = [](const json& v, std::string_view where) -> Read<std::vector<reports::ReportColumn>> {
    if (!v.is_array()) return fail(where, "expected a list of roles");
    std::vector<reports::ReportColumn> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto one = role(v[i], at(where, i));
      if (!one) return std::unexpected(one.error());
      out.push_back(*one);
    }
    return out;
  };
  const auto optional_decimal = [](const json& v, std::string_view where) -> Read<std::optional<reports::DecimalStyle>> {
    if (v.is_null()) return std::nullopt;
    constexpr std::array styles = {reports::DecimalStyle::point, reports::DecimalStyle::comma};
    auto style = named(v, reports::decimal_style_from_name, styles, where);
    if (!style) return std::unexpected(style.error());
    return *style;
  };
  const auto control_total = [](const json& v, std::string_view where) -> Read<std::optional<reports::ControlTotal>> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) return fail(where, "expected an object or null");
    constexpr std::array<std::string_view, 1> keys = {"row_label"};
    if (auto known = only_keys(v, keys, where); !known) return std::unexpected(known.error());
    if (!v.contains("row_label")) return fail(where, "\"row_label\" is missing");
    auto label = text(v["row_label"], at(where, "row_label"));
    if (!label) return std::unexpected(label.error());
    return reports::ControlTotal{std::move(*label)};
  };
  const auto stores = [](const json& v, std::string_view where) -> Read<std::map<std::string, std::string>> {
    if (!v.is_object()) return fail(where, "expected an object from store name to store");
    std::map<std::string, std::string> out;
    for (const auto& [key, name] : v.items()) {
      auto read = text(name, at(where, key));
      if (!read) return std::unexpected(read.error());
      out[key] = std::move(*read);
    }
    return out;
  };
  const auto amounts = [](const json& v, std::string_view where) -> Read<reports::AmountMeaning> {
    if (!v.is_object()) return fail(where, "expected an object");
    constexpr std::array<std::string_view, 2> keys = {"net_of_distributor_fee", "after_distributor_splits"};
    if (auto known = only_keys(v, keys, where); !known) return std::unexpected(known.error());
    reports::AmountMeaning out;
    for (const auto& [key, target] : {std::pair{"net_of_distributor_fee", &out.net_of_distributor_fee},
                                      std::pair{"after_distributor_splits", &out.after_distributor_splits}}) {
      if (!v.contains(key)) continue;
      auto read = flag(v[key], at(where, key));
      if (!read) return std::unexpected(read.error());
      *target = *read;
    }
    return out;
  };
  const auto date_format = [](const json& v, std::string_view where) {
    return named(v, reports::date_format_from_name, reports::kDateFormats, where);
  };

  for (const Read<void>& read : {
           field(value, "id", tmpl.id, text),
           field(value, "version", tmpl.version, version),
           field(value, "distributor", tmpl.distributor, text),
           field(value, "members", tmpl.members, texts),
           field(value, "sheets", tmpl.sheets, texts),
           field(value, "columns", tmpl.columns, columns),
           field(value, "required", tmpl.required, list_of_roles),
           field(value, "header", tmpl.header, texts),
           field(value, "drop_columns", tmpl.drop_columns, texts),
           field(value, "sale_period", tmpl.sale_period, source),
           field(value, "date_format", tmpl.date_format, date_format),
           field(value, "currency", tmpl.currency, source),
           field(value, "decimal", tmpl.decimal, optional_decimal),
           field(value, "control_total", tmpl.control_total, control_total),
           field(value, "row_kinds", tmpl.row_kinds, row_kinds),
           field(value, "stores", tmpl.stores, stores),
           field(value, "classify", tmpl.classify, classify),
           field(value, "amounts", tmpl.amounts, amounts),
           field(value, "supplementary", tmpl.supplementary, flag),
       }) {
    if (!read) return std::unexpected(read.error());
  }
  return tmpl;
}

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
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
      {"currency", line.currency},
      {"original_currency", optional_text(line.original_currency)},
  };
}

ordered_json note_json(const reports::ReadingNote& note) {
  using Kind = reports::ReadingNote::Kind;
  ordered_json out = {{"kind", reports::name_of(note.kind)}};
  switch (note.kind) {
    case Kind::NoCountry:
    case Kind::DroppedColumns:
    case Kind::SkippedRows:
    case Kind::UnknownLineKinds:
    case Kind::OtherTables:
    case Kind::TotalRowsMatched:
      out["count"] = note.count;
      break;
    case Kind::NonSaleRows: {
      ordered_json rows = ordered_json::array();
      for (const reports::NonSaleRow& row : note.rows) {
        rows.push_back({{"currency", optional_text(row.currency)}, {"net", row.net.to_string()}, {"row_no", row.row_no}});
      }
      out["rows"] = std::move(rows);
      break;
    }
    case Kind::DecimalsUnclear:
    case Kind::AfterDistributorSplits:
    case Kind::Supplementary:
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

std::string dump(const ordered_json& value) {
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
  std::string template_path;
  reports::ReadingAnswers answers;
};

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

std::expected<std::vector<std::uint8_t>, std::string> read_input(const std::string& path) {
  if (path != "-") {
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(stdin) != 0) return std::unexpected(std::string("standard input cannot be read"));
  return bytes;
}

int run_read_lines(std::span<const std::string> args) {
  const auto parsed = parse_arguments(args);
  if (!parsed) return dev::usage(kUsage);

  const auto template_bytes = base::read_file(parsed->template_path);
  if (!template_bytes) {
    fmt::print(stderr, "read-lines: {}: {}\n", parsed->template_path, template_bytes.error().message());
    return 1;
  }
  const json template_value = json::parse(template_bytes->begin(), template_bytes->end(), nullptr, false);
  if (template_value.is_discarded()) {
    fmt::print(stderr, "read-lines: {}: not JSON\n", parsed->template_path);
    return 1;
  }
  const auto tmpl = read_template(template_value);
  if (!tmpl) {
    fmt::print(stderr, "read-lines: {}: {}: {}\n", parsed->template_path, tmpl.error().where, tmpl.error().what);
    return 1;
  }

  const auto bytes = read_input(parsed->file);
  if (!bytes) {
    fmt::print(stderr, "read-lines: {}: {}\n", parsed->file, bytes.error());
    return 1;
  }
  const auto tables = reports::open_table_file(*bytes);
  if (!tables) return print_refusal(tables.error());

  // The first table the template fits is read; the others are told in a note.
  for (const reports::ReportTable& table : *tables) {
    const auto layout = reports::recognise_table_layout(table, *tmpl);
    if (!layout) continue;
    auto report = reports::recognise_columns(*layout, table, parsed->answers);
    if (!report) return print_refusal(report.error());
    if (tables->size() > 1) {
      report->notes.push_back(reports::ReadingNote::of(reports::ReadingNote::Kind::OtherTables, tables->size() - 1));
    }
    std::string out;
    for (const reports::Line& line : report->lines) out += dump(line_json(line)) + "\n";
    out += dump(outcome_json(*report)) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  return print_refusal(reports::ReportError::no_header_row());
}

const Registration registration{
    {"read-lines", "reads a report file through a template (JSON) and prints its lines and control-total check",
     run_read_lines}};

}  // namespace
}  // namespace tallyhand::dev
