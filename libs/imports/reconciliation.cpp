#include "imports/reconciliation.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "imports/past_statements.hpp"
#include "reports/file.hpp"
#include "reports/statement_period.hpp"
#include "reports/unicode.hpp"
#include "royalty/album.hpp"
#include "royalty/engine.hpp"
#include "statement/format.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/run_inputs.hpp"
#include "store/read.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using base::Decimal;
using periods::PeriodsError;
using reports::FigureKind;
using reports::StatementFigure;
using Cells = std::vector<std::string_view>;

constexpr std::string_view kFileProblemCodes[] = {"no_artist_column", "bad_number", "no_artist", "duplicate_artist",
                                                  "other_period"};

// The file's kinds of the compared figures, in their order.
constexpr std::array<FigureKind, 7> kComparedKinds = {FigureKind::gross,           FigureKind::rate,
                                                      FigureKind::royalty,         FigureKind::costs_charged,
                                                      FigureKind::advance_recouped, FigureKind::balance_carried,
                                                      FigureKind::amount_paid};

std::expected<bool, PeriodsError> period_issued(store::WorkspaceDb& db, const base::Period& period) {
  auto row = store::read_row(db, "statement_run", period_row_id(period));
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  return *row && (*row)->frozen;
}

Cells row_cells(const reports::TableRows& rows, std::size_t row) {
  Cells cells;
  for (std::size_t column = 0; column < reports::cell_count(rows, row); ++column) {
    cells.push_back(reports::cell_text(rows, row, column));
  }
  return cells;
}

struct FileRow {
  reports::StatedRow stated;
  std::uint32_t row = 0;
  std::optional<std::string> period_cell;
};

struct ReadFile {
  std::vector<FileRow> rows;
  std::vector<FileProblem> problems;
  reports::FigureColumns mapping;
};

// The statement file's rows, or nothing when it gives no table.
std::optional<ReadFile> read_statement_file_rows(std::span<const std::uint8_t> bytes,
                                                 const std::optional<reports::FigureColumns>& mapping) {
  auto tables = reports::open_table_file(bytes);
  if (!tables || tables->empty()) return std::nullopt;
  ReadFile out;
  const reports::TableRows& rows = tables->front().rows;
  if (reports::row_count(rows) == 0) return out;
  out.mapping = mapping ? *mapping : reports::read_statement_figures(row_cells(rows, 0));
  const auto artist_column = out.mapping.find(FigureKind::artist);
  if (artist_column == out.mapping.end()) {
    out.problems.push_back({FileProblem::Kind::no_artist_column, 0, FigureKind::gross});
    return out;
  }
  std::set<std::string> artists;
  for (std::size_t index = 1; index < reports::row_count(rows); ++index) {
    const Cells cells = row_cells(rows, index);
    const auto row = static_cast<std::uint32_t>(index + 1);
    if (std::ranges::all_of(cells, [](std::string_view c) { return reports::is_blank(c); })) continue;
    const std::string_view artist =
        artist_column->second < cells.size() ? reports::trim_white_space(cells[artist_column->second]) : "";
    if (artist.empty()) {
      out.problems.push_back({FileProblem::Kind::no_artist, row, FigureKind::gross});
      continue;
    }
    if (!artists.insert(reports::normalise_phrase(artist)).second) {
      out.problems.push_back({FileProblem::Kind::duplicate_artist, row, FigureKind::gross});
      continue;
    }
    FileRow file_row{{std::string(artist), {}}, row, std::nullopt};
    std::vector<reports::BadNumber> bad;
    for (std::size_t i = 0; i < kComparedKinds.size(); ++i) {
      file_row.stated.figures[i] = reports::read_figure(out.mapping, cells, kComparedKinds[i], row, bad);
    }
    for (const reports::BadNumber& b : bad) out.problems.push_back({FileProblem::Kind::bad_number, row, b.kind});
    const auto period = out.mapping.find(FigureKind::period);
    if (period != out.mapping.end() && period->second < cells.size()) {
      const std::string_view cell = reports::trim_white_space(cells[period->second]);
      if (!cell.empty()) file_row.period_cell = std::string(cell);
    }
    out.rows.push_back(std::move(file_row));
  }
  return out;
}

// Drops the rows whose period cell names another period than the one reconciled.
void drop_other_periods(ReadFile& file, const base::Period& period, std::int64_t length) {
  std::vector<FileRow> kept;
  for (FileRow& row : file.rows) {
    if (row.period_cell) {
      const auto named = reports::read_statement_period(*row.period_cell, length);
      if (named && *named != period) {
        file.problems.push_back({FileProblem::Kind::other_period, row.row, FigureKind::gross});
        continue;
      }
    }
    kept.push_back(std::move(row));
  }
  file.rows = std::move(kept);
}

std::vector<reports::RebuiltAccount> rebuilt_accounts(const royalty::RoyaltyOutcome& outcome) {
  std::vector<reports::RebuiltAccount> out;
  for (const royalty::StatementFigures& s : outcome.statements) {
    reports::RebuiltAccount account{s.account, {}, {}, s.earned, s.recouped, s.unrecouped_close, s.due};
    for (const royalty::DealVersion& deal : s.deals) account.deals.push_back(deal.id);
    for (const royalty::BreakdownRow& row : s.breakdown) account.bases.push_back(row.base);
    out.push_back(std::move(account));
  }
  return out;
}

bool covers(const terms::Deal& deal, std::string_view track) {
  if (const auto* listed = std::get_if<terms::TracksScope>(&deal.scope)) {
    return std::ranges::find(listed->tracks, track) != listed->tracks.end();
  }
  return true;
}

using ReportAmounts = std::map<std::pair<std::string, std::string>, Decimal>;

std::expected<void, base::DecimalError> add_part(ReportAmounts& amounts, const royalty::RunInputs& inputs,
                                                 const royalty::RunLine& line, std::string_view track,
                                                 const Decimal& net, std::string_view currency) {
  const auto deal = std::ranges::find_if(inputs.deals, [&](const terms::Deal& d) { return covers(d, track); });
  if (deal == inputs.deals.end()) return {};
  Decimal amount = net;
  if (line.currency != currency) {
    if (const auto rate = inputs.fx_rates.find(line.currency); rate != inputs.fx_rates.end()) {
      auto converted = amount.mul(rate->second);
      if (!converted) return std::unexpected(converted.error());
      amount = *converted;
    }
  }
  Decimal& entry = amounts[{deal->account, line.report}];
  auto sum = entry.add(amount);
  if (!sum) return std::unexpected(sum.error());
  entry = *sum;
  return {};
}

// What each report brings to each account's gross in the period.
std::expected<ReportAmounts, base::DecimalError> report_amounts(const royalty::RunInputs& inputs,
                                                                const base::Period& period, std::string_view currency) {
  ReportAmounts amounts;
  for (const royalty::RunLine& line : inputs.lines) {
    if (!period.contains(line.sale_month)) continue;
    using Kind = royalty::RunMatch::Kind;
    if (line.match.kind == Kind::left_out) continue;
    if (line.match.kind == Kind::tracks) {
      auto shares = royalty::split_album_line(line.net, line.quantity, line.row_no, line.match.tracks);
      if (!shares) return std::unexpected(shares.error());
      for (const royalty::AlbumShare& share : *shares) {
        if (auto done = add_part(amounts, inputs, line, share.track, share.net, currency); !done) {
          return std::unexpected(done.error());
        }
      }
    } else if (line.track) {
      if (auto done = add_part(amounts, inputs, line, *line.track, line.net, currency); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  return amounts;
}

std::map<std::string, Decimal> deal_rates(const std::vector<terms::Deal>& deals) {
  std::map<std::string, Decimal> rates;
  for (const terms::Deal& deal : deals) {
    const auto* body = std::get_if<terms::RoyaltyTerms>(&deal.model);
    if (body == nullptr) continue;
    const auto rule = std::ranges::find_if(body->rules, [](const terms::RateRule& r) {
      return !r.channels && !r.territories && !r.usages;
    });
    if (rule != body->rules.end()) rates[deal.id] = rule->rate.value();
  }
  return rates;
}

struct NamedAccount {
  std::string id;
  std::string name;
};

// Folded name and folded id -> account; a key met again for a later account leads to it.
std::expected<std::map<std::string, NamedAccount>, PeriodsError> name_map(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "account");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::map<std::string, NamedAccount> names;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "account", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    const auto identity = (*row)->groups.find("identity");
    if (identity == (*row)->groups.end() || !identity->second.is_object()) continue;
    const auto name = identity->second.find("name");
    if (name == identity->second.end() || !name->is_string()) continue;
    const NamedAccount account{id, name->get<std::string>()};
    names[reports::normalise_phrase(account.name)] = account;
    names[reports::normalise_phrase(id)] = account;
  }
  return names;
}

// Stated text -> account: the statements' own texts, then the recorded names of the accounts
// no statement reached.
std::map<std::string, std::string> artist_accounts(const std::map<std::string, NamedAccount>& names,
                                                   const std::vector<reports::StatedRow>& stated) {
  std::map<std::string, std::string> out;
  std::set<std::string> reached;
  for (const reports::StatedRow& row : stated) {
    const auto found = names.find(reports::normalise_phrase(row.name));
    if (found == names.end()) continue;
    out.emplace(row.name, found->second.id);
    reached.insert(found->second.id);
  }
  for (const auto& [key, account] : names) {
    if (reached.contains(account.id)) continue;
    out.emplace(account.name, account.id);
  }
  return out;
}

json figure_number(const std::optional<Decimal>& value, StatementFigure figure) {
  if (!value) return nullptr;
  return figure == StatementFigure::rate ? json(terms::basis_points(*value)) : json(terms::cents_or_zero(*value));
}

json cause_json(const reports::ReconcileCause& cause, const Reconciliation& reconciliation) {
  const std::string& currency = reconciliation.comparison.currency;
  json out = {{"kind", reports::cause_code(cause)},
              {"text",
               {{"fr", statement::reconciliation_cause_text(cause, currency, false)},
                {"en", statement::reconciliation_cause_text(cause, currency, true)}}}};
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, reports::MissingReport>) {
          out["report"] = c.report;
          out["name"] = c.name;
          out["amount"] = terms::cents_or_zero(c.amount);
        } else if constexpr (std::is_same_v<C, reports::RateDiffers>) {
          out["theirs"] = terms::basis_points(c.theirs);
          out["contract"] = terms::basis_points(c.contract);
          out["deal"] = c.deal;
          const auto account = reconciliation.deal_accounts.find(c.deal);
          out["account"] = account == reconciliation.deal_accounts.end() ? json(nullptr) : json(account->second);
        } else if constexpr (std::is_same_v<C, reports::CurrencyRate>) {
          out["currency"] = c.currency;
          out["rate"] = c.rate.to_string();
        } else if constexpr (std::is_same_v<C, reports::Unexplained>) {
          out["figure"] = reports::figure_code(c.figure);
          out["amount"] = terms::cents_or_zero(c.amount);
        } else {
          out["amount"] = terms::cents_or_zero(c.amount);
        }
      },
      cause);
  return out;
}

json artist_json(const reports::AccountComparison& artist, const Reconciliation& reconciliation) {
  json lines = json::array();
  bool listed = false;
  for (const reports::FigureComparison& line : artist.figures) {
    listed = listed || line.stated.has_value();
    lines.push_back({{"figure", reports::figure_code(line.figure)},
                     {"ours", figure_number(line.rebuilt, line.figure)},
                     {"theirs", figure_number(line.stated, line.figure)},
                     {"difference", figure_number(line.difference, line.figure)}});
  }
  json causes = json::array();
  for (const reports::ReconcileCause& cause : artist.causes) causes.push_back(cause_json(cause, reconciliation));
  return {{"artist", artist.name},
          {"account", artist.account ? json(*artist.account) : json(nullptr)},
          {"matches", artist.matches},
          {"listed", listed},
          {"lines", std::move(lines)},
          {"causes", std::move(causes)}};
}

json problem_json(const FileProblem& problem) {
  json out = {{"kind", file_problem_code(problem.kind)}};
  if (problem.kind != FileProblem::Kind::no_artist_column) out["row"] = problem.row;
  if (problem.kind == FileProblem::Kind::bad_number) out["column"] = reports::figure_kind_name(problem.column);
  return out;
}

}  // namespace

std::string_view file_problem_code(FileProblem::Kind kind) { return kFileProblemCodes[static_cast<std::size_t>(kind)]; }

std::string period_row_id(const base::Period& period) {
  return "run-" + period.from.to_text() + "-" + period.to.to_text();
}

std::expected<ReconcileOutcome, PeriodsError> reconcile_statements(store::WorkspaceDb& db,
                                                                   const store::BlobStore& blobs,
                                                                   const ReconcileRequest& request) {
  auto issued = period_issued(db, request.period);
  if (!issued) return std::unexpected(std::move(issued.error()));
  if (*issued) return AlreadyIssued{};

  Reconciliation reconciliation;
  std::vector<reports::StatedRow> stated = request.typed;
  reconciliation.mapping = request.mapping;
  if (request.file) {
    auto file = read_statement_file_rows(*request.file, request.mapping);
    if (!file) return Unreadable{};
    auto length = statement_period_length(db);
    if (!length) return std::unexpected(PeriodsError::from_store(std::move(length.error())));
    drop_other_periods(*file, request.period, *length);
    for (FileRow& row : file->rows) stated.push_back(std::move(row.stated));
    reconciliation.problems = std::move(file->problems);
    reconciliation.mapping = std::move(file->mapping);
  }

  // The period's run lines are made of its reports' lines read a piece at a time, as for a
  // preview: a large period's lines are never held whole.
  auto reports = statement_run::load_period_reports(db, blobs, request.period, statement_run::KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto rebuild = statement_run::load_run_inputs(db, request.period, std::move(*reports), std::nullopt);
  if (!rebuild) return std::unexpected(std::move(rebuild.error()));
  const royalty::RunInputs& inputs = rebuild->engine;
  auto outcome = statement_run::run_royalty_engine(*rebuild, request.period, request.currency);
  if (!outcome) {
    if (outcome.error().kind() == royalty::RoyaltyError::Kind::problems) {
      return Blocked{royalty::problem_texts(outcome.error().problems()), outcome.error().problems()};
    }
    return Blocked{{outcome.error().message()}, {}};
  }

  reports::ComparisonContext context;
  auto amounts = report_amounts(inputs, request.period, request.currency);
  if (!amounts) return Blocked{{"the reconciliation cannot be computed: a figure is too large to compute exactly"}, {}};
  context.report_amounts = std::move(*amounts);
  context.report_names = rebuild->report_names;
  context.deal_rates = deal_rates(inputs.deals);
  for (const terms::Deal& deal : inputs.deals) context.account_deals[deal.account].push_back(deal.id);
  for (const auto& [currency, rate] : inputs.fx_rates) context.fx_rates.emplace_back(rate, currency);
  std::ranges::stable_sort(context.fx_rates, [](const auto& a, const auto& b) { return a.first < b.first; });
  auto names = name_map(db);
  if (!names) return std::unexpected(std::move(names.error()));
  context.names = artist_accounts(*names, stated);
  for (const terms::Deal& deal : inputs.deals) reconciliation.deal_accounts.emplace(deal.id, deal.account);

  auto comparison = reports::sum_figures_by_account(rebuilt_accounts(*outcome), stated, context, request.currency,
                                                    request.period);
  if (!comparison) return Blocked{{"the reconciliation cannot be computed: a figure is too large to compute exactly"}, {}};
  reconciliation.comparison = std::move(*comparison);
  return reconciliation;
}

json reconciliation_json(const Reconciliation& reconciliation) {
  const reports::ComparisonSummary& c = reconciliation.comparison;
  json artists = json::array();
  for (const reports::AccountComparison& artist : c.accounts) artists.push_back(artist_json(artist, reconciliation));
  json problems = json::array();
  for (const FileProblem& problem : reconciliation.problems) problems.push_back(problem_json(problem));
  return {{"period", {{"from", c.period.from.to_text()}, {"to", c.period.to.to_text()}}},
          {"currency", c.currency},
          {"summary",
           {{"matching", c.matching},
            {"explained", c.explained},
            {"unexplained", c.unexplained},
            {"unknown", c.unknown},
            {"missingTheirs", c.missing_theirs},
            {"totalGap", terms::cents_or_zero(c.total_gap)},
            {"listed", c.accounts.size()}}},
          {"artists", std::move(artists)},
          {"problems", std::move(problems)},
          {"mapping", reconciliation.mapping ? figure_columns_json(*reconciliation.mapping) : json::array()}};
}

std::expected<void, PeriodsError> record_reconciliation(const ReconciliationWriter& writer, const base::Period& period,
                                                        const Reconciliation& reconciliation) {
  const reports::ComparisonSummary& c = reconciliation.comparison;
  const json result = {{"period", period.to_json()},
                       {"currency", c.currency},
                       {"matching", c.matching},
                       {"explained", c.explained},
                       {"unexplained", c.unexplained},
                       {"unknown", c.unknown},
                       {"missing_theirs", c.missing_theirs},
                       {"total_gap", c.total_gap.to_string()},
                       {"artists", c.accounts.size()}};
  const store::RowChange changes[] = {store::RowChange::put("reconciliation", period_row_id(period), {{"result", result}})};
  auto committed = store::commit_changes(writer.db, writer.identity, store::Stream::authored, writer.author,
                                         "reconciliation.record", writer.time_ms, changes);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  return {};
}

}  // namespace tallyhand::imports
