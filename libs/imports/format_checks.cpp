#include "imports/format_checks.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/exact_cents.hpp"
#include "imports/import_templates.hpp"
#include "imports/mapping.hpp"
#include "imports/mapping_editor.hpp"
#include "imports/mapping_preview.hpp"
#include "imports/report_reading.hpp"
#include "imports/report_view.hpp"
#include "imports/taught_formats.hpp"
#include "lines/line_list.hpp"
#include "periods/history.hpp"
#include "periods/label_settings.hpp"
#include "reports/file.hpp"
#include "reports/lines.hpp"
#include "reports/mapping_suggestion.hpp"
#include "reports/template_checks.hpp"
#include "reports/template_choice.hpp"
#include "reports/totals.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// The month the label has not chosen yet, for a format that asks for it.
constexpr base::YearMonthParts kStandInMonth{2000, 1};

// The preview members a recognised file's check shows.
constexpr std::string_view kPreviewMembers[] = {
    "lines", "totals", "file_total", "total_check", "total_rows_left_out", "summary_rows_left_out", "summary_rows",
    "uncertain_numbers"};

std::string_view cell_or_empty(const reports::TableRows& rows, std::size_t row, std::size_t column) {
  if (row >= rows.size() || column >= rows[row].size()) return {};
  return rows[row][column];
}

// The role of each recognised column, in column order; a column two roles share shows the later.
std::map<std::size_t, reports::ReportColumn> roles_by_column(const reports::ColumnMap& columns) {
  std::map<std::size_t, reports::ReportColumn> roles;
  for (reports::ReportColumn role : reports::kReportColumns) {
    if (const auto column = columns.find(role)) roles.insert_or_assign(*column, role);
  }
  return roles;
}

std::size_t personal_columns(const reports::ReportTable& table, std::size_t header_row) {
  if (header_row >= table.rows.size()) return 0;
  const reports::TableRow header = table.rows[header_row];
  return static_cast<std::size_t>(std::ranges::count_if(header, reports::is_personal_data_header));
}


std::optional<std::string_view> line_reader_problem(const reports::ReportError& error) {
  using Kind = reports::ReportError::Kind;
  switch (error.kind()) {
    case Kind::unproven_totals: return "report_total_rows";
    case Kind::track_totals: return "report_track_totals";
    case Kind::tracks_after_total: return "report_lines_after_total";
    case Kind::answer_needed: return std::nullopt;
    default: return "report_unreadable";
  }
}

// The role whose cell an unreadable-cell problem names ("sale period", "net amount", ...).
std::optional<reports::ReportColumn> role_of_field(std::string_view field) {
  using reports::ReportColumn;
  if (field == "net amount" || field == "control total") return ReportColumn::net;
  if (field == "sale period") return ReportColumn::sale_period;
  if (field == "currency") return ReportColumn::currency;
  if (field == "quantity") return ReportColumn::quantity;
  if (field == "gross amount") return ReportColumn::gross;
  if (field == "exchange rate") return ReportColumn::fx_rate;
  if (field == "fee") return ReportColumn::fee;
  return std::nullopt;
}

// The first cells a format cannot read, each {"row" (from 1), "field", "column" (the column's
// name in the file, or null), "text" (what the cell holds, or null when the table kept no text
// for it)}; personal columns are never the format's, so no personal data is shown.
json unreadable_cells_json(std::span<const reports::UnreadableCell> cells, const reports::TableLayout& layout,
                           const reports::ReportTable& shown) {
  constexpr std::size_t kListed = 6;
  json out = json::array();
  for (std::size_t i = 0; i < cells.size() && i < kListed; ++i) {
    const reports::UnreadableCell& cell = cells[i];
    json entry{{"row", cell.row}, {"field", unreadable_field_word(cell.field)}, {"column", nullptr}, {"text", nullptr}};
    const auto role = role_of_field(cell.field);
    const auto column = role ? layout.columns.find(*role) : std::nullopt;
    if (column) {
      const std::string_view header = cell_or_empty(shown.rows, layout.header_row, *column);
      if (!header.empty()) entry["column"] = header;
      if (cell.row >= 1 && cell.row - 1 < shown.rows.size()) entry["text"] = cell_or_empty(shown.rows, cell.row - 1, *column);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The mapping id of the taught format whose template is `tmpl`, when it is a taught one.
std::expected<std::optional<std::string>, PeriodsError> taught_mapping_of(store::WorkspaceDb& db,
                                                                          const reports::Template& tmpl) {
  auto taught = load_taught_formats(db);
  if (!taught) return std::unexpected(std::move(taught.error()));
  for (const TaughtFormat& format : *taught) {
    if (format.tmpl.id == tmpl.id && format.tmpl.version == tmpl.version) return std::optional(format.mapping_id);
  }
  return std::optional<std::string>();
}

std::expected<bool, PeriodsError> retired(store::WorkspaceDb& db, const std::string& id) {
  auto events = store::read_events(db, "lifecycle_event", "report:" + id);
  if (!events) return std::unexpected(PeriodsError::from_store(std::move(events.error())));
  return std::ranges::any_of(*events, [](const store::Event& e) { return e.kind == "replaced" || e.kind == "removed"; });
}

// The choice of table: the asked one, the only recognised one, none among several, else the
// mapping editor's pick.
std::optional<std::size_t> chosen_table(const std::vector<std::optional<reports::TableLayout>>& layouts,
                                        std::span<const reports::ReportTable> tables,
                                        std::optional<std::size_t> asked) {
  if (asked && *asked < tables.size()) return asked;
  std::optional<std::size_t> recognised;
  std::size_t count = 0;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    if (!layouts[i]) continue;
    recognised = i;
    ++count;
  }
  if (count == 1) return recognised;
  if (count > 1) return std::nullopt;
  return pick_table(tables);
}

// The first issued run, in run order, whose period shares a month with the report's: a report
// saved there arrives after its period was issued. {"run", "from", "to"}, or nothing.
std::expected<std::optional<json>, PeriodsError> issued_period_of(store::WorkspaceDb& db,
                                                                  const reports::StoredFingerprint& fingerprint) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  for (const auto& [id, run] : history->runs) {
    if (run.period.to < fingerprint.first_month || fingerprint.last_month < run.period.from) continue;
    return std::optional<json>(
        json{{"run", id}, {"from", run.period.from.to_text()}, {"to", run.period.to.to_text()}});
  }
  return std::optional<json>();
}

// Every issued run, in run order: {"run", "from", "to"}. What the page compares the month the
// label gives with, for a format that asks for it.
std::expected<json, PeriodsError> issued_periods_json(store::WorkspaceDb& db) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  json list = json::array();
  for (const auto& [id, run] : history->runs) {
    list.push_back(json{{"run", id}, {"from", run.period.from.to_text()}, {"to", run.period.to.to_text()}});
  }
  return list;
}

}  // namespace

json compare_formats(const reports::TableLayout& layout, const reports::ReportTable& table) {
  json columns = json::array();
  for (const auto& [column, role] : roles_by_column(layout.columns)) {
    columns.push_back(json{{"theirs", cell_or_empty(table.rows, layout.header_row, column)},
                           {"ours", reports::name_of(role)},
                           {"sample", cell_or_empty(table.rows, layout.header_row + 1, column)}});
  }
  return columns;
}

std::expected<std::optional<json>, PeriodsError> find_duplicate_report(store::WorkspaceDb& db,
                                                                       const reports::StoredFingerprint& fingerprint) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  struct Candidate {
    std::string id;
    std::string name;
  };
  std::vector<Candidate> candidates;
  std::vector<reports::StoredFingerprint> earlier;
  for (const std::string& id : *ids) {
    auto gone = retired(db, id);
    if (!gone) return std::unexpected(std::move(gone.error()));
    if (*gone) continue;
    auto row = store::read_row(db, "report", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    auto stored = reports::read_stored_fingerprint(import->second);
    if (!stored) continue;
    const auto name = import->second.is_object() ? import->second.find("name") : import->second.end();
    const bool named = import->second.is_object() && name != import->second.end() && name->is_string();
    candidates.push_back({id, named ? name->get<std::string>() : id});
    earlier.push_back(std::move(*stored));
  }
  const auto found = reports::find_duplicate_fingerprints(earlier, fingerprint);
  if (found.empty()) return std::optional<json>();
  const reports::StoredFingerprint& match = earlier[found.front().position];
  auto issued = report_overlaps_issued(db, match.first_month, match.last_month);
  if (!issued) return std::unexpected(std::move(issued.error()));
  const Candidate& report = candidates[found.front().position];
  return std::optional<json>(json{
      {"kind", found.front().kind == reports::DuplicateKind::same_file ? "same_file" : "same_period"},
      {"report",
       {{"id", report.id}, {"name", report.name}, {"from", match.first_month.to_text()},
        {"to", match.last_month.to_text()}}},
      {"issued", *issued}});
}

namespace {

// A row that holds some text, as the table summaries count rows.
bool blank_row_not(reports::TableRow row) {
  return std::ranges::any_of(row, [](std::string_view cell) { return !reports::trim_white_space(cell).empty(); });
}

// A table's lines as the check reads them: the report with its first lines at least (all of them
// for a table held whole), their number and the span of their sale months.
struct ReadLines {
  reports::ParsedReport report;
  std::uint64_t lines = 0;
  std::optional<base::YearMonthParts> first;
  std::optional<base::YearMonthParts> last;
  bool net_past_exact_range = false;  // some line's net lies past the whole cents kept exactly
};

// What the check reads of a file: its tables, whole or (for a text table read as it streams)
// its first rows, which every step that looks at rows reads, with the count of all its rows and
// of those that are not blank; the reading of a table's lines; and the file's hash.
struct CheckedFile {
  std::vector<reports::ReportTable> tables;
  std::vector<std::size_t> rows;
  std::vector<std::size_t> filled;
  std::function<std::expected<ReadLines, reports::ReportError>(const reports::TableLayout&, std::size_t,
                                                      const reports::ReadingAnswers&)>
      read;
  std::function<std::expected<std::string, PeriodsError>()> file_hash;
};

// The months of a reading's lines, and its first few lines, with their texts kept: what the
// check shows of a report read as it streams.
class FirstLines final : public reports::LineReceiver {
 public:
  bool take(std::span<const reports::Line> lines, const reports::TextPool&) override {
    for (const reports::Line& line : lines) {
      first = first ? std::min(*first, line.sale_month) : line.sale_month;
      last = last ? std::max(*last, line.sale_month) : line.sale_month;
      if (kept.size() < kShownLines) kept.push_back(line);
      if (!base::exact_cents(line.net)) net_past_exact_range = true;
    }
    return true;
  }
  static constexpr std::size_t kShownLines = 6;
  lines::LineList kept;
  std::optional<base::YearMonthParts> first;
  std::optional<base::YearMonthParts> last;
  bool net_past_exact_range = false;
};

// Whether the import would refuse the reading's amounts: a line's net, or a currency's sum,
// past the whole cents every figure is kept exactly in.
bool amounts_past_exact_range(const ReadLines& read) {
  if (read.net_past_exact_range) return true;
  for (const auto& [currency, total] : read.report.net_by_currency) {
    if (!base::exact_cents(total)) return true;
  }
  return false;
}

std::expected<json, PeriodsError> check_file(store::WorkspaceDb& db, CheckedFile& file,
                                             std::span<const reports::Template> builtins,
                                             std::optional<std::size_t> table) {
  auto known = candidate_templates(db, builtins);
  if (!known) return std::unexpected(std::move(known.error()));
  std::vector<std::optional<reports::TableLayout>> layouts;
  for (const reports::ReportTable& each : file.tables) layouts.push_back(reports::best_template_for_table(*known, each));

  const std::optional<std::size_t> chosen = chosen_table(layouts, file.tables, table);
  json answer{{"recognised", false}, {"tables", table_summaries(file.tables, file.filled, *known)}, {"table", nullptr}};
  if (!chosen) {
    answer["rows"] = 0;
    answer["headers"] = json::array();
    return answer;
  }
  answer["table"] = *chosen;
  const reports::ReportTable& shown = file.tables[*chosen];
  const std::size_t rows = file.rows[*chosen];
  const auto below = [&](std::size_t header) { return rows > header + 1 ? rows - header - 1 : 0; };
  const std::optional<reports::TableLayout>& layout = layouts[*chosen];
  if (!layout) {
    const std::optional<std::size_t> header = reports::find_header_row(shown.rows);
    answer["rows"] = header ? below(*header) : rows;
    json headers = json::array();
    if (header) {
      for (std::string_view cell : shown.rows[*header]) headers.push_back(cell);
    }
    answer["headers"] = std::move(headers);
    // No format can be taught from a file that is no table: the page says what it is instead.
    if (!header && !reports::has_columns(shown.rows)) {
      answer["no_table"] = true;
    } else if (!reports::table_holds_money(shown.rows)) {
      // A report that counts plays and says nothing of money has nothing for a statement.
      answer["no_money"] = true;
    }
    return answer;
  }

  const reports::Template& format = *layout->template_;
  const bool asks_month = format.sale_period.from == reports::Source::From::ask;
  answer["recognised"] = true;
  answer["distributor"] = format.distributor;
  answer["template"] = template_label(format);
  answer["taught"] = !format.header.empty();
  answer["rows"] = below(layout->header_row);
  answer["personal_columns"] = personal_columns(shown, layout->header_row);
  answer["columns"] = compare_formats(*layout, shown);
  answer["asks_month"] = asks_month;
  answer["other_tables"] = file.tables.size() - 1;

  const auto competing = find_competing_templates(*known, shown, format);
  if (!competing.empty()) {
    json formats = json::array({format_summary(format)});
    for (const reports::Template* other : competing) formats.push_back(format_summary(*other));
    answer["problem"] = "report_formats_disagree";
    answer["formats"] = std::move(formats);
    return answer;
  }

  auto country = periods::label_country(db);
  if (!country) return std::unexpected(PeriodsError::from_store(std::move(country.error())));
  reports::ReadingAnswers reading;
  reading.home_country = *country;
  if (asks_month) reading.sale_month = kStandInMonth;
  auto read = file.read(*layout, *chosen, reading);
  if (!read) {
    if (const auto problem = line_reader_problem(read.error())) answer["problem"] = *problem;
    if (read.error().kind() == reports::ReportError::Kind::unreadable_cells) {
      // The cells the format cannot read, and the taught format, which the label can teach again.
      answer["count"] = read.error().cells().size();
      answer["cells"] = unreadable_cells_json(read.error().cells(), *layout, shown);
      auto mapping = taught_mapping_of(db, format);
      if (!mapping) return std::unexpected(std::move(mapping.error()));
      if (*mapping) answer["format"] = **mapping;
    }
    return answer;
  }
  if (!asks_month && read->lines > 0 && read->first && read->last) {
    auto hash = file.file_hash();
    if (!hash) return std::unexpected(std::move(hash.error()));
    const reports::StoredFingerprint fingerprint =
        reports::fingerprint_with(read->report, std::move(*hash), *read->first, *read->last);
    auto duplicate = find_duplicate_report(db, fingerprint);
    if (!duplicate) return std::unexpected(std::move(duplicate.error()));
    if (*duplicate) answer["duplicate"] = std::move(**duplicate);
    auto issued = issued_period_of(db, fingerprint);
    if (!issued) return std::unexpected(std::move(issued.error()));
    if (*issued) answer["issued_period"] = std::move(**issued);
  }
  {
    auto issued = issued_periods_json(db);
    if (!issued) return std::unexpected(std::move(issued.error()));
    if (!issued->empty()) {
      // Months before every issued period are on no statement, and no correction takes them.
      std::string first = (*issued)[0]["from"].get<std::string>();
      for (const json& run : *issued) first = std::min(first, run["from"].get<std::string>());
      if (!asks_month && read->lines > 0 && read->first && read->first->to_text() < first) {
        answer["before_first_period"] = json{{"first", first}};
      }
      answer["issued_periods"] = std::move(*issued);
    }
  }
  // Figures past the exact range are null, and the check answers the import's refusal.
  json preview = preview_figures(read->report);
  preview["lines"] = read->lines;
  for (std::string_view member : kPreviewMembers) answer[std::string(member)] = preview[std::string(member)];
  if (read->report.hidden) answer["hidden_rows"] = hidden_rows_json(read->report);
  if (reports::check_report_total(read->report).outcome == reports::TotalCheck::Outcome::differs) {
    answer["problem"] = "report_total_differs";
    if (auto explained = total_explanation_json(reports::explain_total_difference(read->report))) {
      answer["total_explained"] = std::move(*explained);
    }
  } else if (!preview_figures_exact(read->report)) {
    answer["problem"] = "report_amounts_too_large";
  }
  // Amounts the import refuses are said before the label asks for the import.
  if (amounts_past_exact_range(*read)) answer["problem"] = "report_amounts_too_large";
  return answer;
}

}  // namespace

std::expected<json, PeriodsError> check_report_format(store::WorkspaceDb& db, std::span<const std::uint8_t> file,
                                                      std::span<const reports::Template> builtins,
                                                      std::optional<std::size_t> table) {
  auto tables = reports::open_table_file(file);
  if (!tables) return std::unexpected(table_error(tables.error()));
  return check_report_format(db, file, std::move(*tables), builtins, table);
}

std::expected<json, PeriodsError> check_report_format(store::WorkspaceDb& db, std::span<const std::uint8_t> file,
                                                      std::vector<reports::ReportTable> opened,
                                                      std::span<const reports::Template> builtins,
                                                      std::optional<std::size_t> table) {
  CheckedFile checked;
  checked.tables = std::move(opened);
  for (const reports::ReportTable& each : checked.tables) {
    checked.rows.push_back(each.rows.size());
    checked.filled.push_back(static_cast<std::size_t>(std::ranges::count_if(each.rows, blank_row_not)));
  }
  checked.read = [&](const reports::TableLayout& layout, std::size_t index,
                     const reports::ReadingAnswers& answers) -> std::expected<ReadLines, reports::ReportError> {
    auto report = reports::recognise_columns(layout, checked.tables[index], answers);
    if (!report) return std::unexpected(std::move(report.error()));
    checked.tables.clear();  // only the lines are needed from here on
    ReadLines read{std::move(*report), 0, std::nullopt, std::nullopt, false};
    read.lines = read.report.lines.size();
    for (const reports::Line& line : read.report.lines) {
      if (!base::exact_cents(line.net)) read.net_past_exact_range = true;
      read.first = read.first ? std::min(*read.first, line.sale_month) : line.sale_month;
      read.last = read.last ? std::max(*read.last, line.sale_month) : line.sale_month;
    }
    return read;
  };
  checked.file_hash = [&]() -> std::expected<std::string, PeriodsError> { return base::blake3_hex(file); };
  return check_file(db, checked, builtins, table);
}

std::expected<json, StreamedCheckError> check_streamed_report_format(store::WorkspaceDb& db,
                                                               const reports::ByteSource& source,
                                                               const reports::TextForm& form,
                                                               std::span<const reports::Template> builtins,
                                                               std::optional<std::size_t> table,
                                                               const reports::ByteSource* file,
                                                               std::optional<std::string> archive_member) {
  const reports::ByteSource& whole = file != nullptr ? *file : source;
  const auto unreadable = [&]() {
    return PeriodsError::from_store(store::StoreError::file(!source.failure().empty() ? source.failure() : whole.failure()));
  };
  if (source.size() == 0) return std::unexpected(reports::ReportError::empty_file());
  reports::TextFileRows rows(source, form);
  if (!rows.choose_delimiter()) return std::unexpected(unreadable());
  CheckedFile checked;
  reports::ReportTable head;
  std::size_t count = 0;
  std::size_t filled = 0;
  auto counted = rows.each_row([&](std::size_t, reports::TableRow row) {
    if (head.rows.size() <= reports::kHeaderRowsLooked) head.rows.push_back(row);
    ++count;
    filled += blank_row_not(row);
    return true;
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (!*counted) return std::unexpected(unreadable());
  if (count == 0) return std::unexpected(reports::ReportError::no_table());
  head.archive_member = std::move(archive_member);
  checked.tables.push_back(std::move(head));
  checked.rows.push_back(count);
  checked.filled.push_back(filled);
  bool stopped = false;
  checked.read = [&](const reports::TableLayout& layout, std::size_t,
                     const reports::ReadingAnswers& answers) -> std::expected<ReadLines, reports::ReportError> {
    FirstLines first;
    auto read = reports::read_streamed_lines(layout, rows, answers, first);
    if (!read) {
      if (const auto* error = std::get_if<reports::ReportError>(&read.error())) return std::unexpected(*error);
      stopped = true;  // the source failed
      return std::unexpected(reports::ReportError::no_table());
    }
    read->report.lines.assign(first.kept.begin(), first.kept.end());
    read->report.texts = first.kept.shared_texts();
    return ReadLines{std::move(read->report), read->lines, first.first, first.last, first.net_past_exact_range};
  };
  checked.file_hash = [&]() -> std::expected<std::string, PeriodsError> {
    base::Blake3Hasher hash;
    if (!whole.read([&](std::span<const std::uint8_t> piece) {
          hash.update(piece);
          return true;
        })) {
      return std::unexpected(unreadable());
    }
    return base::hex_encode(hash.finalize());
  };
  auto answer = check_file(db, checked, builtins, table);
  if (stopped) return std::unexpected(unreadable());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(*answer);
}

}  // namespace tallyhand::imports
