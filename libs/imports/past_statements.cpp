#include "imports/past_statements.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "periods/authored.hpp"
#include "periods/history.hpp"
#include "periods/settings.hpp"
#include "reports/fingerprint.hpp"
#include "reports/file.hpp"
#include "reports/statement_period.hpp"
#include "reports/unicode.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/read.hpp"
#include "terms/closings.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using base::Decimal;
using base::YearMonthParts;
using reports::FigureKind;
using Cells = std::vector<std::string_view>;

constexpr std::string_view kProblemCodes[] = {
    "unreadable",     "no_artist_column", "no_period_column", "bad_period", "bad_number",
    "no_artist",      "unknown_artist",   "already_there",    "duplicate",  "after_tallyhand",
    "not_past",       "after_reports",    "overlaps"};

// Normal form -> the one account it names; nothing for a form that two accounts share.
using AccountIndex = std::map<std::string, std::optional<std::string>>;

void index_key(AccountIndex& index, std::string key, const std::string& account) {
  auto [it, inserted] = index.try_emplace(std::move(key), account);
  if (!inserted && it->second != account) it->second.reset();
}

std::expected<AccountIndex, periods::PeriodsError> load_account_index(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "account");
  if (!ids) return std::unexpected(periods::PeriodsError::from_store(std::move(ids.error())));
  AccountIndex index;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "account", id);
    if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto identity = (*row)->groups.find("identity");
    if (identity == (*row)->groups.end() || !identity->second.is_object()) continue;
    const auto name = identity->second.find("name");
    if (name == identity->second.end() || !name->is_string()) continue;
    index_key(index, reports::normalise_phrase(name->get<std::string>()), id);
    index_key(index, reports::normalise_phrase(id), id);
  }
  return index;
}

struct ExistingStatement {
  YearMonthParts closing_month;
  base::Period period;
};

// What the checks need of the workspace, read once per preview.
struct Workspace {
  AccountIndex accounts;
  std::map<std::string, std::vector<ExistingStatement>> existing;  // by account
  std::optional<YearMonthParts> first_issued;                       // Y
  std::optional<YearMonthParts> closed_through;                     // W
  std::optional<YearMonthParts> first_open_report;                  // Z
  std::int64_t period_length = 6;                                   // L
};

// The (first, last) months of every report in force whose fingerprint reads, in report id order.
std::expected<std::vector<base::Period>, store::StoreError> live_report_months(store::WorkspaceDb& db) {
  auto spans = statement_run::report_spans(db);
  if (!spans) return std::unexpected(std::move(spans.error()));
  std::vector<base::Period> months;
  for (const statement_run::MonthRange& span : *spans) months.push_back({span.first, span.last});
  return months;
}

std::optional<YearMonthParts> first_open_report_month(const std::vector<base::Period>& reports,
                                                      const std::optional<YearMonthParts>& closed) {
  std::optional<YearMonthParts> first;
  for (const base::Period& report : reports) {
    std::optional<YearMonthParts> contribution;
    if (!closed) {
      contribution = report.from;
    } else if (report.to > *closed) {
      contribution = report.from > *closed ? std::optional(report.from) : base::next_month(*closed);
    }
    if (contribution && (!first || *contribution < *first)) first = contribution;
  }
  return first;
}

std::expected<Workspace, periods::PeriodsError> load_workspace(store::WorkspaceDb& db) {
  Workspace ws;
  auto accounts = load_account_index(db);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  ws.accounts = std::move(*accounts);

  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));
  for (const auto& [id, statement] : issued->statements) {
    if (periods::is_replaced(*issued, id) || !statement.closing) continue;
    const YearMonthParts through = statement.closing->through;
    ws.existing[statement.closing->account].push_back(
        {through, statement.period.value_or(base::Period{through, through})});
    if (statement.imported && (!ws.closed_through || through > *ws.closed_through)) ws.closed_through = through;
  }

  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  for (const auto& [id, run] : history->runs) {
    if (!ws.first_issued || run.period.from < *ws.first_issued) ws.first_issued = run.period.from;
    if (!ws.closed_through || run.period.to > *ws.closed_through) ws.closed_through = run.period.to;
  }

  auto length = statement_period_length(db);
  if (!length) return std::unexpected(periods::PeriodsError::from_store(std::move(length.error())));
  ws.period_length = *length;

  auto reports = live_report_months(db);
  if (!reports) return std::unexpected(periods::PeriodsError::from_store(std::move(reports.error())));
  ws.first_open_report = first_open_report_month(*reports, ws.closed_through);
  return ws;
}

// The trimmed cell of `kind` in the row; nothing without a column, past the row or blank.
std::optional<std::string_view> cell_of(const reports::FigureColumns& mapping, const Cells& row, FigureKind kind) {
  const auto column = mapping.find(kind);
  if (column == mapping.end() || column->second >= row.size()) return std::nullopt;
  const std::string_view text = reports::trim_white_space(row[column->second]);
  if (text.empty()) return std::nullopt;
  return text;
}

bool overlaps(const base::Period& a, const base::Period& b) { return a.from <= b.to && b.from <= a.to; }

class RowChecker {
 public:
  RowChecker(const Workspace& ws, const reports::FigureColumns& mapping, YearMonthParts today)
      : ws_(ws), mapping_(mapping), today_(today) {}

  // The accepted statement of the row, or the row's one problem.
  std::variant<AcceptedStatement, HistoryProblemCode> check(const Cells& row) {
    const auto artist = cell_of(mapping_, row, FigureKind::artist);
    if (!artist) return HistoryProblemCode::no_artist;
    const auto period_cell = cell_of(mapping_, row, FigureKind::period);
    const auto period =
        period_cell ? reports::read_statement_period(*period_cell, ws_.period_length) : std::nullopt;
    if (!period) return HistoryProblemCode::bad_period;
    const YearMonthParts end = period->to;
    if (end >= today_) return HistoryProblemCode::not_past;
    if (ws_.first_issued && end >= *ws_.first_issued) return HistoryProblemCode::after_tallyhand;
    if (ws_.first_open_report && end >= *ws_.first_open_report) return HistoryProblemCode::after_reports;
    const std::string normal = reports::normalise_phrase(*artist);
    const auto account = ws_.accounts.find(normal);
    if (account == ws_.accounts.end() || !account->second) return HistoryProblemCode::unknown_artist;

    AcceptedStatement statement{std::string(*artist), *account->second, *period, {}, {}, {}, {}, Decimal()};
    std::optional<Decimal> carried;
    const std::pair<FigureKind, std::optional<Decimal>*> amounts[] = {
        {FigureKind::gross, &statement.gross},
        {FigureKind::royalty, &statement.royalty},
        {FigureKind::advance_recouped, &statement.recouped},
        {FigureKind::balance_carried, &carried},
        {FigureKind::amount_paid, &statement.paid},
    };
    for (const auto& [kind, target] : amounts) {
      const auto cell = cell_of(mapping_, row, kind);
      if (!cell) continue;
      *target = reports::parse_statement_amount(*cell);
      if (!*target) return HistoryProblemCode::bad_number;
    }
    statement.unrecouped = carried.value_or(Decimal());

    if (seen_.contains({normal, end})) return HistoryProblemCode::duplicate;
    const auto existing = ws_.existing.find(statement.account);
    if (existing != ws_.existing.end()) {
      for (const ExistingStatement& e : existing->second) {
        if (e.closing_month == end) return HistoryProblemCode::already_there;
      }
    }
    const auto& earlier = accepted_periods_[statement.account];
    const bool overlapping =
        std::ranges::any_of(earlier, [&](const base::Period& p) { return overlaps(p, *period); }) ||
        (existing != ws_.existing.end() &&
         std::ranges::any_of(existing->second, [&](const ExistingStatement& e) { return overlaps(e.period, *period); }));
    if (overlapping) return HistoryProblemCode::overlaps;

    seen_.insert({normal, end});
    accepted_periods_[statement.account].push_back(*period);
    return statement;
  }

 private:
  const Workspace& ws_;
  const reports::FigureColumns& mapping_;
  YearMonthParts today_;
  std::set<std::pair<std::string, YearMonthParts>> seen_;
  std::map<std::string, std::vector<base::Period>> accepted_periods_;
};

Cells row_cells(const reports::TableRows& rows, std::size_t row) {
  Cells cells;
  cells.reserve(reports::cell_count(rows, row));
  for (std::size_t column = 0; column < reports::cell_count(rows, row); ++column) {
    cells.push_back(reports::cell_text(rows, row, column));
  }
  return cells;
}

bool blank_row(const Cells& cells) {
  return std::ranges::all_of(cells, [](std::string_view cell) { return reports::is_blank(cell); });
}

std::optional<ClosesProposal> propose_closes(const std::vector<AcceptedStatement>& statements,
                                             const std::optional<YearMonthParts>& closed, std::int64_t length) {
  if (statements.empty()) return std::nullopt;
  YearMonthParts through = statements.front().period.to;
  for (const AcceptedStatement& s : statements) through = std::max(through, s.period.to);
  if (closed && through <= *closed) return std::nullopt;
  const auto from = base::next_month(through);
  if (!from) return std::nullopt;
  const int block = static_cast<int>(reports::effective_period_length(length));
  const int last = ((from->month - 1) / block + 1) * block;
  return ClosesProposal{through, {*from, {from->year, static_cast<std::uint8_t>(last)}}};
}

json cents_or_null(const std::optional<Decimal>& value) {
  return value ? json(terms::cents_or_zero(*value)) : json(nullptr);
}

json text_or_null(const std::optional<Decimal>& value) { return value ? json(value->to_string()) : json(nullptr); }

json period_texts(const base::Period& period) {
  return {{"from", period.from.to_text()}, {"to", period.to.to_text()}};
}

store::Groups imported_statement_groups(const AcceptedStatement& s, const std::string& currency) {
  const terms::Closing closing{s.account, s.period.to, s.unrecouped, Decimal(), {}};
  json group = {
      {"run", nullptr},
      {"imported", true},
      {"account", s.account},
      {"number", s.period.to.to_text() + "-imp"},
      {"period", s.period.to_json()},
      {"currency", currency},
      {"due", s.paid ? s.paid->to_string() : "0"},
      {"unrecouped_close", s.unrecouped.to_string()},
      {"figures", {{"gross", text_or_null(s.gross)}, {"royalty", text_or_null(s.royalty)},
                   {"recouped", text_or_null(s.recouped)}}},
      {"closing", terms::closing_to_json(closing)},
  };
  return {{"statement", std::move(group)}};
}

HistoryPreview file_problem(HistoryProblemCode code, reports::FigureColumns mapping = {}) {
  HistoryPreview preview;
  preview.problems.push_back({code, std::nullopt});
  preview.mapping = std::move(mapping);
  return preview;
}

}  // namespace

std::expected<std::int64_t, store::StoreError> statement_period_length(store::WorkspaceDb& db) {
  auto setting = periods::read_setting(db, "statements.period");
  if (!setting) return std::unexpected(std::move(setting.error()));
  if (!*setting || !(*setting)->is_number_integer()) return 6;
  return reports::effective_period_length((*setting)->get<std::int64_t>());
}

std::string_view history_problem_code(HistoryProblemCode code) { return kProblemCodes[static_cast<std::size_t>(code)]; }

std::string imported_statement_id(std::string_view account, YearMonthParts end) {
  std::string text = "statement/imported\n";
  text += account;
  text += '\n';
  text += end.to_text();
  return base::blake3_hex(text).substr(0, 32);
}

std::expected<HistoryPreview, periods::PeriodsError> history_preview(store::WorkspaceDb& db,
                                                                     std::span<const std::uint8_t> file,
                                                                     const std::optional<reports::FigureColumns>& mapping,
                                                                     YearMonthParts today) {
  auto tables = reports::open_table_file(file);
  if (!tables || tables->empty() || reports::row_count(tables->front().rows) == 0) {
    return file_problem(HistoryProblemCode::unreadable);
  }
  const reports::TableRows& rows = tables->front().rows;
  const reports::FigureColumns columns = mapping ? *mapping : reports::read_statement_figures(row_cells(rows, 0));
  if (!columns.contains(FigureKind::artist)) return file_problem(HistoryProblemCode::no_artist_column);
  if (!columns.contains(FigureKind::period)) return file_problem(HistoryProblemCode::no_period_column, columns);

  auto ws = load_workspace(db);
  if (!ws) return std::unexpected(std::move(ws.error()));
  HistoryPreview preview;
  preview.mapping = columns;
  RowChecker checker(*ws, columns, today);
  for (std::size_t row = 1; row < reports::row_count(rows); ++row) {
    const Cells cells = row_cells(rows, row);
    if (blank_row(cells)) continue;
    auto checked = checker.check(cells);
    if (auto* problem = std::get_if<HistoryProblemCode>(&checked)) {
      preview.problems.push_back({*problem, static_cast<std::uint32_t>(row + 1)});
    } else {
      preview.statements.push_back(std::move(std::get<AcceptedStatement>(checked)));
    }
  }
  preview.closes = propose_closes(preview.statements, ws->closed_through, ws->period_length);
  return preview;
}

std::expected<ImportedHistory, periods::PeriodsError> import_history(const periods::Writer& writer,
                                                                     std::span<const std::uint8_t> file,
                                                                     const std::optional<reports::FigureColumns>& mapping,
                                                                     YearMonthParts today, std::string_view currency) {
  // Checked under the write lock: reports or statements another writer commits meanwhile are seen.
  auto transaction = periods::begin_guarded_write(writer.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto label = periods::label_currency(writer.db);
  if (!label) return std::unexpected(std::move(label.error()));
  if (*label != currency) return std::unexpected(periods::PeriodsError::settings_refused(periods::SettingsRefusal::currency_changed));

  auto preview = history_preview(writer.db, file, mapping, today);
  if (!preview) return std::unexpected(std::move(preview.error()));
  ImportedHistory out{{}, std::move(*preview)};
  std::vector<store::RowChange> puts;
  std::vector<store::RowChange> freezes;
  for (const AcceptedStatement& statement : out.preview.statements) {
    std::string id = imported_statement_id(statement.account, statement.period.to);
    store::Groups groups = imported_statement_groups(statement, *label);
    freezes.push_back(store::RowChange::freeze("statement", id, store::content_hash(groups)));
    puts.push_back(store::RowChange::put("statement", id, std::move(groups)));
    out.imported.push_back(std::move(id));
  }
  if (puts.empty()) return out;
  const store::Action actions[] = {{"history.import", puts}, {"history.freeze", freezes}};
  auto committed = periods::commit_authored_in(std::move(*transaction), {writer.identity, writer.author, writer.time_ms},
                                               actions);
  if (!committed) return std::unexpected(std::move(committed.error()));
  return out;
}

json figure_columns_json(const reports::FigureColumns& columns) {
  json out = json::array();
  for (const auto& [kind, index] : columns) {
    out.push_back({{"column", reports::figure_kind_name(kind)}, {"index", index}});
  }
  return out;
}

json history_preview_json(const HistoryPreview& preview) {
  json statements = json::array();
  for (const AcceptedStatement& s : preview.statements) {
    statements.push_back({
        {"artist", s.artist},
        {"account", s.account},
        {"period", period_texts(s.period)},
        {"gross", cents_or_null(s.gross)},
        {"royalty", cents_or_null(s.royalty)},
        {"recouped", cents_or_null(s.recouped)},
        {"paid", cents_or_null(s.paid)},
        {"unrecouped", terms::cents_or_zero(s.unrecouped)},
    });
  }
  json problems = json::array();
  for (const HistoryProblem& p : preview.problems) {
    json item = {{"code", history_problem_code(p.code)}};
    if (p.row) item["row"] = *p.row;
    problems.push_back(std::move(item));
  }
  json closes = nullptr;
  if (preview.closes) closes = {{"through", preview.closes->through.to_text()}, {"first", period_texts(preview.closes->first)}};
  return {{"statements", std::move(statements)},
          {"problems", std::move(problems)},
          {"mapping", figure_columns_json(preview.mapping)},
          {"closes", std::move(closes)}};
}

}  // namespace tallyhand::imports
