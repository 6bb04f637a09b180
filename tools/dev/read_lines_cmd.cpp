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
#include "json_input.hpp"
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

Read<std::vector<std::string>> texts(const json& value, std::string_view where) {
  return list_of<std::string>(value, where, text, "expected a list of strings");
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

Read<std::vector<reports::ReportColumn>> roles(const json& value, std::string_view where) {
  return list_of<reports::ReportColumn>(value, where, role, "expected a list of roles");
}

Read<reports::LineKind> line_kind(const json& value, std::string_view where) {
  constexpr std::array kinds = {reports::LineKind::sale, reports::LineKind::return_, reports::LineKind::adjustment,
                                reports::LineKind::fee, reports::LineKind::payout};
  return named(value, reports::line_kind_from_name, kinds, where);
}

Read<reports::DateFormat> date_format(const json& value, std::string_view where) {
  return named(value, reports::date_format_from_name, reports::kDateFormats, where);
}

Read<std::optional<reports::DecimalStyle>> decimal_style(const json& value, std::string_view where) {
  if (value.is_null()) return std::nullopt;
  constexpr std::array styles = {reports::DecimalStyle::point, reports::DecimalStyle::comma};
  auto style = named(value, reports::decimal_style_from_name, styles, where);
  if (!style) return std::unexpected(style.error());
  return *style;
}

Read<terms::Channel> channel(const json& value, std::string_view where) {
  return placed(terms::read_channel_value(value), where);
}

Read<terms::Usage> usage(const json& value, std::string_view where) {
  return placed(terms::read_usage_value(value), where);
}

// An object from each key to a value read by `read`; `key_of` turns the key into the map's.
template <typename K, typename V, typename KeyOf, typename ReadValue>
Read<std::map<K, V>> keyed(const json& value, std::string_view where, std::string_view not_an_object, KeyOf key_of,
                           ReadValue read) {
  if (!value.is_object()) return fail(where, std::string(not_an_object));
  std::map<K, V> out;
  for (const auto& [key, member] : value.items()) {
    const std::string place = at(where, key);
    auto k = key_of(key, place);
    if (!k) return std::unexpected(k.error());
    auto v = read(member, place);
    if (!v) return std::unexpected(v.error());
    out[std::move(*k)] = std::move(*v);
  }
  return out;
}

Read<std::string> as_text(const std::string& key, std::string_view) { return key; }

Read<reports::Source::From> source_from(const json& value, std::string_view where) {
  auto name = text(value, where);
  if (!name) return std::unexpected(name.error());
  const auto from = reports::source_from_name(*name);
  if (!from) return fail(where, fmt::format("unknown name \"{}\", expected \"column\", \"fixed\" or \"ask\"", *name));
  return *from;
}

// {"from": "column"}, {"from": "fixed", "value": text} or {"from": "ask"}.
Read<reports::Source> source(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"from"}, {"value", base::Presence::nullable}};
  reports::Source out;
  bool has_value = false;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::refuse, [&](std::size_t i, const json& v) {
        const std::string place = at(where, kFields[i].key);
        if (i == 0) return keep(source_from(v, place), out.from);
        has_value = true;
        return keep(text(v, place), out.value);
      });
  if (!read) return std::unexpected(read.error());
  const bool fixed = out.from == reports::Source::From::fixed;
  if (!fixed && has_value) return fail(where, "only a fixed source has a \"value\"");
  if (fixed && !has_value) return fail(where, "a fixed source needs a \"value\"");
  return out;
}

Read<std::map<reports::ReportColumn, std::vector<std::string>>> columns(const json& value, std::string_view where) {
  return keyed<reports::ReportColumn, std::vector<std::string>>(
      value, where, "expected an object from role to header words",
      [](const std::string& key, std::string_view place) { return role(json(key), place); }, texts);
}

Read<reports::RowKinds> row_kinds(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"values", base::Presence::nullable},
                                                  {"default", base::Presence::nullable},
                                                  {"negate_returns", base::Presence::nullable}};
  reports::RowKinds out;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::refuse, [&](std::size_t i, const json& v) {
        const std::string place = at(where, kFields[i].key);
        switch (i) {
          case 0:
            return keep(keyed<std::string, reports::LineKind>(v, place, "expected an object from word to line kind",
                                                              as_text, line_kind),
                        out.values);
          case 1: return keep(line_kind(v, place), out.default_);
          default: return keep(flag(v, place), out.negate_returns);
        }
      });
  if (!read) return std::unexpected(read.error());
  return out;
}

Read<reports::ClassifyRule> classify_rule(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"store_contains", base::Presence::nullable},
                                                  {"sales_type_contains", base::Presence::nullable},
                                                  {"channel"},
                                                  {"usage"}};
  reports::ClassifyRule rule;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::refuse, [&](std::size_t i, const json& v) {
        const std::string place = at(where, kFields[i].key);
        switch (i) {
          case 0: return keep(texts(v, place), rule.store_contains);
          case 1: return keep(texts(v, place), rule.sales_type_contains);
          case 2: return keep(channel(v, place), rule.channel);
          default: return keep(usage(v, place), rule.usage);
        }
      });
  if (!read) return std::unexpected(read.error());
  return rule;
}

Read<reports::Classify> classify(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"rules", base::Presence::nullable},
                                                  {"default_channel", base::Presence::nullable},
                                                  {"default_usage", base::Presence::nullable}};
  reports::Classify out;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::refuse, [&](std::size_t i, const json& v) {
        const std::string place = at(where, kFields[i].key);
        switch (i) {
          case 0:
            return keep(list_of<reports::ClassifyRule>(v, place, classify_rule, "expected a list of rules"), out.rules);
          case 1: return keep(channel(v, place), out.default_channel);
          default: return keep(usage(v, place), out.default_usage);
        }
      });
  if (!read) return std::unexpected(read.error());
  return out;
}

Read<std::optional<reports::ControlTotal>> control_total(const json& value, std::string_view where) {
  if (value.is_null()) return std::nullopt;
  static constexpr base::RecordField kFields[] = {{"row_label"}};
  reports::ControlTotal out;
  const Status read = read_object(value, {std::string(where), "expected an object or null"}, kFields,
                                  base::UnknownKeys::refuse, [&](std::size_t, const json& v) {
                                    return keep(text(v, at(where, "row_label")), out.row_label);
                                  });
  if (!read) return std::unexpected(read.error());
  return out;
}

Read<reports::AmountMeaning> amounts(const json& value, std::string_view where) {
  static constexpr base::RecordField kFields[] = {{"net_of_distributor_fee", base::Presence::nullable},
                                                  {"after_distributor_splits", base::Presence::nullable}};
  reports::AmountMeaning out;
  const Status read =
      read_object(value, {std::string(where)}, kFields, base::UnknownKeys::refuse, [&](std::size_t i, const json& v) {
        const std::string place = at(where, kFields[i].key);
        return keep(flag(v, place), i == 0 ? out.net_of_distributor_fee : out.after_distributor_splits);
      });
  if (!read) return std::unexpected(read.error());
  return out;
}

Read<std::uint32_t> version(const json& value, std::string_view where) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return fail(where, "expected a whole number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Reads the template field of position `i`, found at `where`.
Status read_template_field(std::size_t i, const json& v, const std::string& where, Template& tmpl) {
  switch (i) {
    case 0: return keep(text(v, where), tmpl.id);
    case 1: return keep(version(v, where), tmpl.version);
    case 2: return keep(text(v, where), tmpl.distributor);
    case 3: return keep(texts(v, where), tmpl.members);
    case 4: return keep(texts(v, where), tmpl.sheets);
    case 5: return keep(columns(v, where), tmpl.columns);
    case 6: return keep(roles(v, where), tmpl.required);
    case 7: return keep(texts(v, where), tmpl.header);
    case 8: return keep(texts(v, where), tmpl.drop_columns);
    case 9: return keep(source(v, where), tmpl.sale_period);
    case 10: return keep(date_format(v, where), tmpl.date_format);
    case 11: return keep(source(v, where), tmpl.currency);
    case 12: return keep(decimal_style(v, where), tmpl.decimal);
    case 13: return keep(control_total(v, where), tmpl.control_total);
    case 14: return keep(row_kinds(v, where), tmpl.row_kinds);
    case 15:
      return keep(
          keyed<std::string, std::string>(v, where, "expected an object from store name to store", as_text, text),
          tmpl.stores);
    case 16: return keep(classify(v, where), tmpl.classify);
    case 17: return keep(amounts(v, where), tmpl.amounts);
    default: return keep(flag(v, where), tmpl.supplementary);
  }
}

// The template file: the fields of the in-memory template under their own names, each of them
// optional, no other key.
Read<Template> read_template(const json& value) {
  static constexpr base::RecordField kFields[] = {
      {"id", base::Presence::nullable},          {"version", base::Presence::nullable},
      {"distributor", base::Presence::nullable}, {"members", base::Presence::nullable},
      {"sheets", base::Presence::nullable},      {"columns", base::Presence::nullable},
      {"required", base::Presence::nullable},    {"header", base::Presence::nullable},
      {"drop_columns", base::Presence::nullable}, {"sale_period", base::Presence::nullable},
      {"date_format", base::Presence::nullable}, {"currency", base::Presence::nullable},
      {"decimal", base::Presence::nullable},     {"control_total", base::Presence::nullable},
      {"row_kinds", base::Presence::nullable},   {"stores", base::Presence::nullable},
      {"classify", base::Presence::nullable},    {"amounts", base::Presence::nullable},
      {"supplementary", base::Presence::nullable}};
  Template tmpl;
  const Status read = read_object(value, {"template"}, kFields, base::UnknownKeys::refuse,
                                  [&](std::size_t i, const json& v) {
                                    return read_template_field(i, v, at("template", kFields[i].key), tmpl);
                                  });
  if (!read) return std::unexpected(read.error());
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
    case Kind::no_country:
    case Kind::dropped_columns:
    case Kind::skipped_rows:
    case Kind::unknown_line_kinds:
    case Kind::other_tables:
    case Kind::total_rows_matched:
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
      report->notes.push_back(reports::ReadingNote::of(reports::ReadingNote::Kind::other_tables, tables->size() - 1));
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
