/*
 * Turns the JSON input of the mapping operations into typed records and refuses what does not fit.
 * A record reader lists its fields for read_record, where into ties a key to a member of the local
 * record and to the function that reads it; finish then yields the filled record or the failure.
 * The helpers read enumerations by position in a name table, column roles by name, and channel,
 * usage and country by first reading text and then checking it. The rule that sets path against
 * suggestion is left to the operations.
 */
#include "tools/mapping_records.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "reports/countries.hpp"
#include "reports/unicode.hpp"
#include "terms/sale.hpp"

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;
using reports::ReportColumn;

// Matched by position with reports::kDateFormats: "month_year" is entry 2 here and selects entry 2
// there. The size is tied to that table but the order is not, so a reordering would compile and
// read the wrong format, and a format added there without a name here would leave an empty name at
// the end.
constexpr std::array<std::string_view, reports::kDateFormats.size()> kDateFormats = {
    "year_month",           "year_month_compact",   "month_year",      "year_month_day",
    "day_month_year",       "month_day_year",       "day_month_short_year", "month_day_short_year",
    "month_name_year",      "year_month_name"};
constexpr std::array<std::string_view, 2> kDecimalMarks = {"point", "comma"};

ReadResult<reports::DateFormat> read_date_format(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kDateFormats);
  if (!index) return std::unexpected(std::move(index.error()));
  return reports::kDateFormats[*index];
}

ReadResult<reports::DecimalStyle> read_decimal_mark(const json& value, std::string_view what) {
  auto index = read_enum(value, what, kDecimalMarks);
  if (!index) return std::unexpected(std::move(index.error()));
  // Index 0 is "point", the first of kDecimalMarks, so swapping the names there would swap the
  // marks.
  return *index == 0 ? reports::DecimalStyle::point : reports::DecimalStyle::comma;
}

// Reads an object of role names to column numbers; one unknown name refuses the whole object. The
// numbers are not compared with one another or with the width of a table here, so two roles may
// point to the same column.
ReadResult<std::map<ReportColumn, std::size_t>> read_columns(const json& value, std::string_view what) {
  auto members = read_json_map(value, what);
  if (!members) return std::unexpected(std::move(members.error()));
  std::map<ReportColumn, std::size_t> columns;
  for (const auto& [name, index] : *members) {
    const auto role = reports::report_column_from_name(name);
    if (!role) return std::unexpected(ReadFailure(std::string(what) + ": unknown column kind \"" + name + "\""));
    // The role joins the field's name, so that a failure can point to the one bad number within
    // the object.
    auto column = read_size(index, std::string(what) + "." + name);
    if (!column) return std::unexpected(std::move(column.error()));
    columns[*role] = *column;
  }
  return columns;
}

// A whole file's channel or usage, by the name the shared sale classifications write.
ReadResult<terms::Channel> read_file_channel(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return std::unexpected(std::move(text.error()));
  auto channel = terms::read_channel(*text);
  if (!channel) return std::unexpected(ReadFailure(std::string(what) + ": " + channel.error().message()));
  return *channel;
}

ReadResult<terms::Usage> read_file_usage(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return std::unexpected(std::move(text.error()));
  auto usage = terms::read_usage(*text);
  if (!usage) return std::unexpected(ReadFailure(std::string(what) + ": " + usage.error().message()));
  return *usage;
}

// A country's two capital letters, as ISO 3166 assigns them.
ReadResult<std::string> read_file_country(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!reports::is_country_code(*text)) {
    return std::unexpected(ReadFailure(std::string(what) + ": a country is its two capital letters (ISO 3166)"));
  }
  return text;
}

// A name that holds a character once Unicode white space is trimmed; otherwise none.
std::optional<std::string> counted_name(std::optional<std::string> name) {
  // Trimming serves the test alone: a name of two spaces becomes none, while " May " is returned
  // with its spaces.
  if (name && reports::trim_white_space(*name).empty()) return std::nullopt;
  return name;
}

}  // namespace

// The second parameter is unused; it gives this function the shape that into expects of a reader,
// so that the preview and import records can read "choices" with it.
ReadResult<imports::MappingChoices> read_mapping_choices(const json& value, std::string_view) {
  imports::MappingChoices in;
  auto read = read_record(
      "MappingChoices", value,
      {{"distributor", Presence::required, into(in.distributor, read_text, "distributor")},
       {"table", Presence::nullable, into(in.table, read_size, "table")},
       {"header_row", Presence::required, into(in.header_row, read_size, "header_row")},
       {"columns", Presence::required, into(in.columns, read_columns, "columns")},
       {"date_format", Presence::required, into(in.date_format, read_date_format, "date_format")},
       {"sale_month", Presence::optional, into(in.sale_month, read_text, "sale_month")},
       {"currency", Presence::optional, into(in.currency, read_text, "currency")},
       {"net_of_distributor_fee", Presence::required,
        into(in.net_of_distributor_fee, read_bool, "net_of_distributor_fee")},
       {"after_distributor_splits", Presence::required,
        into(in.after_distributor_splits, read_bool, "after_distributor_splits")},
       {"refunds", Presence::nullable, into(in.refunds, read_text_list, "refunds")},
       {"decimal", Presence::optional, into(in.decimal, read_decimal_mark, "decimal")},
       {"territory", Presence::optional, into(in.territory, read_file_country, "territory")},
       {"channel", Presence::optional, into(in.channel, read_file_channel, "channel")},
       {"usage", Presence::optional, into(in.usage, read_file_usage, "usage")},
       // Members added after the first eleven go last, so that their array form still reads.
       {"visible_rows_only", Presence::optional, into(in.visible_rows_only, read_bool, "visible_rows_only")}});
  // This must come after read_record, which fills the members through the ties made by into; the
  // record is moved out here.
  return finish(std::move(read), std::move(in));
}

// Serves both reports_mapping and reports_inspect. Path and suggestion are optional one by one, so
// a record with both or neither still reads and is refused later, by resolve_report_source.
ReadResult<MappingInput> read_mapping_input(const json& value) {
  MappingInput in;
  auto read = read_record("MappingInput", value,
                          {{"path", Presence::optional, into(in.path, read_text, "path")},
                           {"suggestion", Presence::optional, into(in.suggestion, read_text, "suggestion")},
                           {"table", Presence::optional, into(in.table, read_size, "table")},
                           {"header_row", Presence::optional, into(in.header_row, read_size, "header_row")},
                           {"taught_again", Presence::optional, into(in.taught_again, read_text, "taught_again")}});
  return finish(std::move(read), std::move(in));
}

// Has no table or header row of its own, since the choices carry both.
ReadResult<MappingPreviewInput> read_mapping_preview_input(const json& value) {
  MappingPreviewInput in;
  auto read = read_record("MappingPreviewInput", value,
                          {{"path", Presence::optional, into(in.path, read_text, "path")},
                           {"suggestion", Presence::optional, into(in.suggestion, read_text, "suggestion")},
                           {"choices", Presence::required, into(in.choices, read_mapping_choices, "choices")}});
  return finish(std::move(read), std::move(in));
}

// The id is optional because a suggestion's file can bring its own report id;
// reports_import_mapped refuses the record when neither source gives one.
ReadResult<ImportMappedInput> read_import_mapped_input(const json& value) {
  ImportMappedInput in;
  auto read = read_record("ImportMappedInput", value,
                          {{"id", Presence::optional, into(in.id, read_new_record_id, "id")},
                           {"name", Presence::optional, into(in.name, read_text, "name")},
                           {"path", Presence::optional, into(in.path, read_text, "path")},
                           {"suggestion", Presence::optional, into(in.suggestion, read_text, "suggestion")},
                           {"choices", Presence::required, into(in.choices, read_mapping_choices, "choices")},
                           {"taught_again", Presence::optional, into(in.taught_again, read_text, "taught_again")}});
  // Done before the record is handed over, so that a name of spaces reaches the import as absent
  // and the file's name takes its place.
  in.name = counted_name(std::move(in.name));
  return finish(std::move(read), std::move(in));
}

ReadResult<ForgetInput> read_forget_input(const json& value) {
  ForgetInput in;
  auto read = read_record("ForgetInput", value, {{"id", Presence::required, into(in.id, read_text, "id")}});
  return finish(std::move(read), std::move(in));
}

}  // namespace tallyhand::tools
