#include "desk/settings_changes.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "desk/label_settings_view.hpp"
#include "desk/statement_history.hpp"
#include "periods/authored.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using periods::SettingsRefusal;

// The program level that a length other than 6 requires of every computer of the workspace.
constexpr std::uint32_t kPeriodLengthLevel = 2;

std::unexpected<PeriodsError> refused(SettingsRefusal refusal) {
  return std::unexpected(PeriodsError::settings_refused(refusal));
}

PeriodLengthAnswer answer_for(const StatementHistory& history, std::span<const ReportSpan> spans) {
  PeriodLengthAnswer answer;
  answer.current = current_period(history, spans);
  answer.transitional = answer.current && !is_issued_period(history, *answer.current) &&
                        is_transitional(answer.current->from.month, history.period_length);
  return answer;
}

// The put of the length, and the requirement it raises when one is due.
std::expected<std::vector<store::RowChange>, PeriodsError> length_changes(store::WorkspaceDb& db,
                                                                          std::uint32_t months) {
  std::vector<store::RowChange> changes;
  changes.push_back(store::RowChange::put("setting", "statements.period", periods::setting_groups(json(months))));
  if (months == kDefaultPeriodLength) return changes;
  auto requirement = periods::require_workspace_feature(db, kPeriodLengthLevel, "period_length");
  if (!requirement) return std::unexpected(PeriodsError::from_store(std::move(requirement.error())));
  if (*requirement) changes.push_back(std::move(**requirement));
  return changes;
}

}  // namespace

json PeriodLengthAnswer::to_json() const {
  return json{{"current", current ? period_answer(*current) : json(nullptr)}, {"transitional", transitional}};
}

std::expected<PeriodLengthAnswer, PeriodsError> set_period_length(store::WorkspaceDb& db,
                                                                  const periods::Authoring& authoring,
                                                                  std::uint32_t months) {
  if (!is_period_length(months)) return refused(SettingsRefusal::bad_period_length);
  auto transaction = periods::begin_guarded_write(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto history = load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto spans = statement_run::report_spans(db);
  if (!spans) return std::unexpected(PeriodsError::from_store(std::move(spans.error())));
  const PeriodLengthAnswer answer = answer_for(history_with_length(*history, months), *spans);
  if (history->period_length == months) return answer;

  auto changes = length_changes(db, months);
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (auto committed = periods::commit_authored_in(std::move(*transaction), authoring, "statements.period_length",
                                                   *changes);
      !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return answer;
}

std::expected<std::string, PeriodsError> set_label_currency(store::WorkspaceDb& db,
                                                            const periods::Authoring& authoring,
                                                            std::string_view code) {
  if (code.size() != 3 || !is_accounting_currency(code)) return refused(SettingsRefusal::bad_currency);
  // Checked under the write lock: what locks the currency (an entry, a run) cannot land between.
  auto transaction = periods::begin_guarded_write(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto current = periods::label_currency(db);
  if (!current) return std::unexpected(std::move(current.error()));
  auto stored = periods::read_setting(db, "label.currency");
  if (!stored) return std::unexpected(PeriodsError::from_store(std::move(stored.error())));
  auto holds = currency_holds(db);
  if (!holds) return std::unexpected(std::move(holds.error()));

  if (code != *current) {
    if (holds->locked()) return refused(SettingsRefusal::currency_locked);
  } else if (stored->has_value() || holds->locked()) {
    return *current;
  }
  const store::RowChange put =
      store::RowChange::put("setting", "label.currency", periods::setting_groups(json(std::string(code))));
  if (auto committed =
          periods::commit_authored_in(std::move(*transaction), authoring, "label.currency", std::span(&put, 1));
      !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return std::string(code);
}

}  // namespace tallyhand::desk
