/*
 * Builds the JSON a mapping page starts from: the tables of a file, the table and header row in
 * use, column guesses, sample rows and a proposed set of choices. `mapping_editor_view` first does
 * what can fail (opening the file, loading the known formats and the label's settings), then
 * settles the table, then the header row. The order matters, since the suggestion, the personal
 * flags and the data rows are all worked out from that one header row. The same personal flags
 * then go to the header row texts, the column guesses and the samples, so a column is hidden alike
 * in each.
 */
#include "imports/mapping_editor.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "imports/column_samples.hpp"
#include "imports/mapping.hpp"
#include "imports/import_templates.hpp"
#include "imports/taught_formats.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "reports/file.hpp"
#include "reports/mapping_suggestion.hpp"
#include "reports/template_choice.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using reports::ReportColumn;

// Limits the rows offered, not the rows scanned: blank rows use up none of the 20, so the last row
// offered can lie well below row 20.
constexpr std::size_t kHeaderRowChoices = 20;
constexpr std::size_t kHeaderRowCells = 4;
constexpr std::size_t kSampleRows = 6;
constexpr std::string_view kJoin = " \xC2\xB7 ";  // " · "

// A row without cells counts as blank too, because `all_of` over nothing is true.
bool is_blank(reports::TableRow row) {
  return std::ranges::all_of(row, [](std::string_view cell) { return reports::trim_white_space(cell).empty(); });
}

json known_distributor(std::span<const reports::Template> known, const reports::ReportTable& table) {
  const auto layout = reports::best_template_for_table(known, table);
  return layout ? json(layout->template_->distributor) : json(nullptr);
}

std::string table_name(const reports::ReportTable& table) {
  if (table.archive_member && table.sheet) return *table.archive_member + std::string(kJoin) + *table.sheet;
  if (table.archive_member) return *table.archive_member;
  return table.sheet.value_or("");
}

// The cells of a row as shown: trimmed, personal columns and missing cells as "".
std::vector<std::string> display_cells(reports::TableRow row, const std::vector<bool>& personal, std::size_t width) {
  std::vector<std::string> cells;
  cells.reserve(width);
  for (std::size_t c = 0; c < width; ++c) {
    // The flags can be fewer than the columns asked for, so the bound is tested before
    // `personal[c]` is read.
    const bool hidden = c < personal.size() && personal[c];
    // The size test comes before `row[c]`, so a short row is padded instead of read past its end:
    // a width of 5 over 3 cells gives two empty texts at the end, and the columns stay aligned.
    cells.emplace_back(hidden || c >= row.size() ? std::string_view() : reports::trim_white_space(row[c]));
  }
  return cells;
}

json header_row_choices(const reports::TableRows& rows, const std::vector<bool>& personal) {
  json choices = json::array();
  for (std::size_t r = 0; r < rows.size() && choices.size() < kHeaderRowChoices; ++r) {
    // Skipped rows still count in `r`, so the index sent is the row's place in the table and can
    // come back unchanged as `header_row`.
    if (is_blank(rows[r])) continue;
    std::string text;
    std::size_t shown = 0;
    for (const std::string& cell : display_cells(rows[r], personal, rows[r].size())) {
      if (cell.empty()) continue;
      // The joiner goes before each shown cell but the first, and the same step counts the cell.
      // Cells A, empty, B, C, D, E give "A · B · C · D": the empty one takes no place and the
      // fourth shown cell ends the loop.
      if (shown++ > 0) text += kJoin;
      text += cell;
      if (shown == kHeaderRowCells) break;
    }
    // A row whose filled cells are all personal is not blank, so it is still offered, with an
    // empty text.
    choices.push_back(json{{"index", r}, {"text", std::move(text)}});
  }
  return choices;
}

// The answer when no table is settled: the summaries and the label's currency and country are
// real, and `table` is null with neutral values around it.
json empty_view(json tables, const std::string& currency, const std::string& home) {
  return json{{"tables", std::move(tables)}, {"table", nullptr},        {"header_row", 0},
              {"header_rows", json::array()}, {"rows", 0},              {"columns", json::array()},
              {"personal", 0},               {"samples", json::array()}, {"guess", nullptr},
              {"currency", currency},        {"home", home},            {"known", nullptr}};
}

}  // namespace

json table_summaries(std::span<const reports::ReportTable> tables, std::span<const reports::Template> known) {
  std::vector<std::size_t> filled;
  for (const reports::ReportTable& table : tables) {
    // One count is pushed per table, in table order, because the overload called below pairs the
    // two lists by position.
    filled.push_back(static_cast<std::size_t>(
        std::ranges::count_if(table.rows, [](reports::TableRow row) { return !is_blank(row); })));
  }
  return table_summaries(tables, filled, known);
}

// `filled_rows` must hold at least one entry per table: it is indexed by table number without a
// check.
json table_summaries(std::span<const reports::ReportTable> tables, std::span<const std::size_t> filled_rows,
                     std::span<const reports::Template> known) {
  json summaries = json::array();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    summaries.push_back(json{{"index", i},
                             {"name", table_name(tables[i])},
                             {"rows", filled_rows[i]},
                             {"distributor", known_distributor(known, tables[i])}});
  }
  return summaries;
}

std::optional<std::size_t> pick_table(std::span<const reports::ReportTable> tables) {
  static constexpr ReportColumn kKeyFields[] = {ReportColumn::sale_period, ReportColumn::isrc, ReportColumn::store,
                                                ReportColumn::territory,   ReportColumn::sales_type,
                                                ReportColumn::quantity,    ReportColumn::net, ReportColumn::currency};
  std::optional<std::size_t> best;
  // Pairs compare by their first part, so a net column outweighs any number of other fields: a
  // table with net and two more scores (true, 3) and beats one without net that names seven
  // (false, 7).
  std::pair<bool, std::size_t> best_score{false, 0};
  bool tied = false;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const reports::TableRows& rows = tables[i].rows;
    const std::size_t header = reports::find_header_row(rows).value_or(0);
    // A table without rows gets an empty role map, since its header index 0 does not exist, and so
    // scores (false, 0).
    const reports::RoleMap roles = header < rows.size() ? reports::header_roles(rows[header]) : reports::RoleMap();
    const auto found = static_cast<std::size_t>(
        std::ranges::count_if(kKeyFields, [&](ReportColumn role) { return roles.contains(role); }));
    const std::pair<bool, std::size_t> score{roles.contains(ReportColumn::net), found};
    // The first table is taken whatever its score, so a file's single table is picked even when
    // none of its headers is recognised.
    if (!best || score > best_score) {
      best = i;
      best_score = score;
      // A better score cancels an earlier tie: counts of 3, 3 and 5, all with net, pick the third
      // table. Only a tie at the final best score gives none.
      tied = false;
    } else if (score == best_score) {
      tied = true;
    }
  }
  return tied ? std::nullopt : best;
}

std::expected<json, PeriodsError> mapping_editor_view(store::WorkspaceDb& db, std::span<const std::uint8_t> file,
                                                      std::span<const reports::Template> builtins,
                                                      std::optional<std::size_t> table,
                                                      std::optional<std::size_t> header_row,
                                                      const std::optional<std::string>& taught_again) {
  auto tables = reports::open_table_file(file);
  if (!tables) return std::unexpected(table_error(tables.error()));
  auto known = candidate_templates(db, builtins, taught_again);
  if (!known) return std::unexpected(std::move(known.error()));
  json summaries = table_summaries(*tables, *known);
  auto home = periods::label_country(db);
  if (!home) return std::unexpected(PeriodsError::from_store(std::move(home.error())));
  auto currency = periods::label_currency(db);
  if (!currency) return std::unexpected(std::move(currency.error()));

  std::optional<std::size_t> shown = table && *table < tables->size() ? table : pick_table(*tables);
  // Reached with no usable table asked for when `pick_table` finds a tie or gets an empty list.
  if (!shown) return empty_view(std::move(summaries), *currency, *home);
  const reports::ReportTable& chosen = (*tables)[*shown];
  const reports::TableRows& rows = chosen.rows;
  // For a table without rows this ends as 0, which is not a valid index; `header_cells` below
  // therefore tests the bound again before reading the row.
  const std::size_t header = header_row && *header_row < rows.size()
                                 ? *header_row
                                 : reports::find_header_row(rows).value_or(0);

  const reports::MappingSuggestion suggestion = reports::suggest_mapping(rows, header, *home);
  const reports::TableRow header_cells = header < rows.size() ? rows[header] : reports::TableRow();
  const std::vector<bool> personal = personal_flags(header_cells);
  const std::vector<DataRow> data = data_rows(rows, header);

  // A column named for dates, read or not: when the label gives one month for the whole file
  // instead, the page says its rows may span several.
  const reports::RoleMap named = reports::header_roles(header_cells);
  const auto date_column = named.find(ReportColumn::sale_period);

  json samples = json::array();
  for (std::size_t i = 0; i < data.size() && i < kSampleRows; ++i) {
    // The wider of header and row, so no cell is cut off: with 8 headers, a row of 6 cells is
    // padded to 8 and a row of 9 keeps all 9.
    const std::size_t width = std::max(header_cells.size(), data[i].cells.size());
    // Sample rows are numbered from 1, while `header_row` and the header choices count from 0: an
    // index of 4 is sent as row 5.
    samples.push_back(json{{"row", data[i].index + 1}, {"cells", display_cells(data[i].cells, personal, width)}});
  }
  // `rows` counts all the data rows, of which `samples` holds the first six at most.
  return json{{"tables", std::move(summaries)},
              {"table", *shown},
              {"header_row", header},
              {"header_rows", header_row_choices(rows, personal)},
              {"rows", data.size()},
              {"columns", column_guesses(rows, header, header_cells, personal, data)},
              {"personal", std::ranges::count(personal, true)},
              {"samples", std::move(samples)},
              {"guess", mapped_columns_json(choices_from_suggestion(suggestion, *shown))},
              {"currency", *currency},
              {"home", *home},
              {"known", known_distributor(*known, chosen)},
              {"date_column", date_column != named.end() ? json(date_column->second) : json(nullptr)},
              {"no_money", !reports::table_holds_money(rows)}};
}

}  // namespace tallyhand::imports
