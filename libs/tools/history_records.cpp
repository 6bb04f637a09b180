/*
 * Turns the JSON inputs of the reconciliation and history operations into plain structs. Small
 * readers for a figure, a column kind or a list are bound to the struct's members, read_record
 * runs them, and finish gives back either the filled struct or the failure. Months, currency,
 * language and digest stay as texts here and are interpreted later by the operations. Two helpers
 * then prepare values for the services: the column mapping as a lookup by kind, and the month of a
 * "today" text.
 */
#include "tools/history_records.hpp"

#include <nlohmann/json.hpp>

namespace tallyhand::tools {
namespace {

using json = nlohmann::json;
using reports::FigureKind;

// Amounts must be texts because the JSON reader would hold a number such as 12.30 as a binary
// double, which cannot represent it exactly. The result is wrapped in an optional to fit the
// figure slots; on success it holds a value.
ReadResult<std::optional<base::Decimal>> read_figure_text(const json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(ReadFailure(std::string(what) + ": expected a decimal text"));
  auto decimal = base::Decimal::parse(value.get_ref<const std::string&>());
  if (!decimal) return std::unexpected(ReadFailure(std::string(what) + ": " + decimal.error().message()));
  return std::optional<base::Decimal>(*decimal);
}

ReadResult<TheirStatementInput> read_their_statement(const json& value) {
  TheirStatementInput in;
  using F = reports::StatementFigure;
  // Gives a reference to the slot of one figure, so each reader writes straight into the struct.
  // The slot is chosen by the enum's value, not by the order of the fields below.
  auto figure = [&](F f) -> std::optional<base::Decimal>& { return in.figures[static_cast<std::size_t>(f)]; };
  auto read = read_record("TheirStatement", value,
                          {{"artist", Presence::required, into(in.artist, read_text, "artist")},
                           {"gross", Presence::optional, into(figure(F::gross), read_figure_text, "gross")},
                           {"rate", Presence::optional, into(figure(F::rate), read_figure_text, "rate")},
                           {"royalty", Presence::optional, into(figure(F::royalty), read_figure_text, "royalty")},
                           {"costs_charged", Presence::optional,
                            into(figure(F::costs_charged), read_figure_text, "costs_charged")},
                           {"advance_recouped", Presence::optional,
                            into(figure(F::advance_recouped), read_figure_text, "advance_recouped")},
                           {"balance_carried", Presence::optional,
                            into(figure(F::balance_carried), read_figure_text, "balance_carried")},
                           {"amount_paid", Presence::optional,
                            into(figure(F::amount_paid), read_figure_text, "amount_paid")}},
                          UnknownKeys::skip);
  return finish(std::move(read), std::move(in));
}

ReadResult<FigureKind> read_figure_kind(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return std::unexpected(std::move(text.error()));
  // A name that matches no kind is refused with the name quoted, so a misspelt column is reported
  // and not dropped.
  const auto kind = reports::figure_kind_of_name(*text);
  if (!kind) return std::unexpected(ReadFailure(std::string(what) + ": unknown column \"" + *text + "\""));
  return *kind;
}

ReadResult<MappedColumn> read_mapped_column(const json& value) {
  MappedColumn in;
  // The index goes through read_size, so -1 or 2.0 is refused. Whether the file has such a column
  // is not known at this point.
  auto read = read_record("MappedColumn", value,
                          {{"column", Presence::required, into(in.column, read_figure_kind, "column")},
                           {"index", Presence::required, into(in.index, read_size, "index")}});
  return finish(std::move(read), in);
}

ReadResult<std::vector<MappedColumn>> read_mapping(const json& value, std::string_view what) {
  return read_list<MappedColumn>(value, what, read_mapped_column);
}

ReadResult<std::vector<TheirStatementInput>> read_typed(const json& value, std::string_view what) {
  return read_list<TheirStatementInput>(value, what, read_their_statement);
}

}  // namespace

// Checks shapes only. "from" and "to" are plain texts until parse_month_pair reads them, and a
// record with neither "path" nor "typed" is accepted here.
ReadResult<ReconcileInput> read_reconcile_input(const json& value) {
  ReconcileInput in;
  auto read = read_record("ReconcileInput", value,
                          {{"from", Presence::required, into(in.from, read_text, "from")},
                           {"to", Presence::required, into(in.to, read_text, "to")},
                           {"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"language", Presence::optional, into(in.language, read_text, "language")},
                           {"path", Presence::optional, into(in.path, read_text, "path")},
                           {"typed", Presence::nullable, into(in.typed, read_typed, "typed")},
                           {"mapping", Presence::optional, into(in.mapping, read_mapping, "mapping")},
                           {"made_on", Presence::optional, into(in.made_on, read_calendar_day, "made_on")},
                           {"example", Presence::nullable, into(in.example, read_bool, "example")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<HistoryPreviewInput> read_history_preview_input(const json& value) {
  HistoryPreviewInput in;
  // The month comes from the caller's "today" and not from the clock, which is why it is required.
  auto read = read_record("HistoryPreviewInput", value,
                          {{"path", Presence::required, into(in.path, read_text, "path")},
                           {"mapping", Presence::optional, into(in.mapping, read_mapping, "mapping")},
                           {"today", Presence::required, into(in.today, read_text, "today")}});
  return finish(std::move(read), std::move(in));
}

ReadResult<HistoryImportInput> read_history_import_input(const json& value) {
  HistoryImportInput in;
  // The digest is read as any text, without a check of its length or letters; a malformed one
  // simply fails the comparison in history_import_op and is answered as a changed file.
  auto read = read_record("HistoryImportInput", value,
                          {{"path", Presence::required, into(in.path, read_text, "path")},
                           {"currency", Presence::optional, into(in.currency, read_text, "currency")},
                           {"mapping", Presence::optional, into(in.mapping, read_mapping, "mapping")},
                           {"today", Presence::required, into(in.today, read_text, "today")},
                           {"digest", Presence::optional, into(in.digest, read_text, "digest")}});
  return finish(std::move(read), std::move(in));
}

reports::FigureColumns mapping_by_figure(const std::vector<MappedColumn>& mapping) {
  reports::FigureColumns columns;
  // Assigning through [] is what lets a later entry win: artist at 0 followed by artist at 3
  // leaves 3. An insert would keep the first.
  for (const MappedColumn& column : mapping) columns[column.column] = static_cast<std::size_t>(column.index);
  return columns;
}

std::optional<reports::FigureColumns> mapping_by_figure(const std::optional<std::vector<MappedColumn>>& mapping) {
  // No mapping and an empty mapping stay apart: the first gives nothing, the second an empty map.
  if (!mapping) return std::nullopt;
  return mapping_by_figure(*mapping);
}

std::expected<base::YearMonthParts, ToolError> month_of_today(std::string_view today) {
  // A byte of the form 10xxxxxx continues a UTF-8 character, and cutting in front of it would
  // split that character. Such a text is passed on whole and parse_month refuses it, since the
  // byte is no digit. "2026-3-14" is cut to "2026-3-", whose month part "3-" is refused too. The
  // length test comes first so that today[7] exists.
  const bool cut = today.size() > 7 && (static_cast<unsigned char>(today[7]) & 0xC0) != 0x80;
  return parse_month(cut ? today.substr(0, 7) : today);
}

}  // namespace tallyhand::tools
