#include "periods/history.hpp"

#include <algorithm>

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

constexpr std::string_view kRunTable = "statement_run";
constexpr std::string_view kStatementTable = "statement";
constexpr std::string_view kCorrectionTable = "correction";

// Hands every row of `table` that is still there to `visit(id, row)`, in ascending id order;
// the first store error, or the first error `visit` returns, ends the walk.
template <typename Error, typename Visit>
std::expected<void, Error> for_each_row(store::WorkspaceDb& db, std::string_view table, Visit&& visit) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(Error(std::move(ids.error())));
  for (const auto& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(Error(std::move(row.error())));
    if (!row->has_value()) continue;
    if (auto visited = visit(id, std::move(**row)); !visited) return visited;
  }
  return {};
}

struct ToPeriodsError {
  PeriodsError error;
  explicit ToPeriodsError(store::StoreError store_error) : error(PeriodsError::from_store(std::move(store_error))) {}
  explicit ToPeriodsError(PeriodsError periods_error) : error(std::move(periods_error)) {}
};

}  // namespace

std::expected<StatementHistory, PeriodsError> load_runs_and_corrections(store::WorkspaceDb& db) {
  StatementHistory history;
  auto runs = for_each_row<ToPeriodsError>(
      db, kRunTable, [&](const std::string& id, store::RowView row) -> std::expected<void, ToPeriodsError> {
        if (!row.frozen) return {};
        auto run = read_stored_run(id, row.groups);
        if (!run) return std::unexpected(ToPeriodsError(std::move(run.error())));
        history.runs.emplace(id, std::move(*run));
        return {};
      });
  if (!runs) return std::unexpected(std::move(runs.error().error));

  auto corrections = for_each_row<ToPeriodsError>(
      db, kCorrectionTable, [&](const std::string& id, store::RowView row) -> std::expected<void, ToPeriodsError> {
        const auto group = row.groups.find("correction");
        if (group == row.groups.end()) return {};
        if (!row.frozen) {
          if (auto open = read_open_correction(id, group->second)) history.open_corrections.push_back(std::move(*open));
          return {};
        }
        auto issued = read_issued_correction(id, group->second);
        if (!issued) return std::unexpected(ToPeriodsError(std::move(issued.error())));
        if (*issued) history.corrections.push_back(std::move(**issued));
        return {};
      });
  if (!corrections) return std::unexpected(std::move(corrections.error().error));

  std::stable_sort(history.corrections.begin(), history.corrections.end(),
                   [](const IssuedCorrection& a, const IssuedCorrection& b) {
                     if (a.run != b.run) return a.run < b.run;
                     if (a.number != b.number) return a.number < b.number;
                     return a.id < b.id;
                   });
  std::stable_sort(history.open_corrections.begin(), history.open_corrections.end(),
                   [](const OpenCorrection& a, const OpenCorrection& b) { return a.id < b.id; });
  return history;
}

std::expected<IssuedStatements, store::StoreError> load_issued_statements(store::WorkspaceDb& db) {
  // The issue day of every frozen run, for the statements that carry none of their own.
  std::map<std::string, std::optional<std::string>> run_days;
  auto runs = for_each_row<store::StoreError>(
      db, kRunTable, [&](const std::string& id, store::RowView row) -> std::expected<void, store::StoreError> {
        if (!row.frozen) return {};
        std::optional<std::string> day;
        if (const auto group = row.groups.find("run"); group != row.groups.end() && group->second.is_object()) {
          if (const auto member = group->second.find("issued_on"); member != group->second.end()) {
            day = terms::date_text(*member);
          }
        }
        run_days.emplace(id, std::move(day));
        return {};
      });
  if (!runs) return std::unexpected(std::move(runs.error()));

  IssuedStatements issued;
  auto statements = for_each_row<store::StoreError>(
      db, kStatementTable, [&](const std::string& id, store::RowView row) -> std::expected<void, store::StoreError> {
        if (!row.frozen) return {};
        const auto group = row.groups.find("statement");
        if (group == row.groups.end()) return {};
        IssuedStatement statement = read_statement_group(id, group->second);
        if (!statement.issued_on && statement.run) {
          if (const auto day = run_days.find(*statement.run); day != run_days.end()) statement.issued_on = day->second;
        }
        if (statement.replaces) issued.replaced_by[*statement.replaces].push_back(id);
        issued.statements.emplace(id, std::move(statement));
        return {};
      });
  if (!statements) return std::unexpected(std::move(statements.error()));

  for (auto& [replaced, by] : issued.replaced_by) std::sort(by.begin(), by.end());
  return issued;
}

bool is_replaced(const IssuedStatements& issued, std::string_view id) {
  return issued.replaced_by.find(std::string(id)) != issued.replaced_by.end();
}

std::expected<bool, store::StoreError> is_imported_statement(store::WorkspaceDb& db, std::string_view id) {
  if (id.starts_with("imported")) return true;
  auto row = store::read_row(db, kStatementTable, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!row->has_value() || !(*row)->frozen) return false;
  return statement_row_imported(std::move(**row)).value_or(false);
}

std::optional<bool> statement_row_imported(store::RowView row) {
  const auto group = row.groups.find("statement");
  if (group == row.groups.end()) return std::nullopt;
  if (!group->second.is_object()) return false;
  const auto imported = group->second.find("imported");
  return imported != group->second.end() && imported->is_boolean() && imported->get<bool>();
}

std::vector<const IssuedCorrection*> records_matching_key(const std::vector<IssuedCorrection>& corrections,
                                                          std::string_view run_id) {
  std::vector<const IssuedCorrection*> out;
  for (const auto& correction : corrections) {
    if (correction.run == run_id) out.push_back(&correction);
  }
  return out;
}

}  // namespace tallyhand::periods
