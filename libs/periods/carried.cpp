#include "periods/carried.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "terms/closings.hpp"

namespace tallyhand::periods {
namespace {

using json = nlohmann::json;

bool is_currency_key(std::string_view key) {
  return key.size() == 3 && std::ranges::all_of(key, [](char c) { return c >= 'A' && c <= 'Z'; });
}

void read_fx(const json& group, FxRates& rates) {
  if (!group.is_object()) return;
  const auto fx = group.find("fx");
  if (fx == group.end() || !fx->is_object()) return;
  for (const auto& [currency, value] : fx->items()) {
    if (!is_currency_key(currency) || !value.is_string()) continue;
    auto rate = base::Decimal::parse(value.get_ref<const std::string&>());
    if (!rate) continue;
    rates.try_emplace(currency, *rate);
  }
}

terms::TextSet stored_set(const json& group, std::string_view key) {
  if (!group.is_object()) return {};
  const auto found = group.find(key);
  return found == group.end() ? terms::TextSet() : terms::read_string_set(*found);
}

bool is_current(const IssuedStatements& issued, const std::string& id) { return !issued.replaced_by.contains(id); }

}  // namespace

FxRates previous_fx_rates(const StatementHistory& history, std::string_view run) {
  FxRates rates;
  if (const auto found = history.runs.find(std::string(run)); found != history.runs.end()) {
    read_fx(found->second.group, rates);
  }
  for (const IssuedCorrection* correction : records_matching_key(history.corrections, run)) {
    read_fx(correction->group, rates);
  }
  return rates;
}

AdjustmentSelection pot_adjustments_for_run(const StatementHistory& history, const IssuedStatements& issued) {
  std::set<std::string, std::less<>> taken_by_statements;
  for (const auto& [id, statement] : issued.statements) {
    if (!is_current(issued, id)) continue;
    taken_by_statements.insert(statement.adjustments.begin(), statement.adjustments.end());
  }
  terms::TextSet taken_by_runs;
  for (const auto& [id, run] : history.runs) taken_by_runs.merge(stored_set(run.group, "pot_adjustments"));
  for (const IssuedCorrection& correction : history.corrections) {
    if (correction.route != CorrectionRoute::reissue) continue;
    taken_by_runs.insert(correction.pot_adjustments.begin(), correction.pot_adjustments.end());
  }
  AdjustmentSelection pending;
  for (const IssuedCorrection& correction : history.corrections) {
    if (correction.route != CorrectionRoute::next_statement) continue;
    for (const terms::StoredAdjustment& adjustment : correction.adjustments) {
      const bool pot = adjustment.target.kind == terms::LedgerTarget::Kind::pot;
      const bool taken = pot ? taken_by_runs.contains(adjustment.id) : taken_by_statements.contains(adjustment.id);
      if (!taken) pending.push_back(&adjustment);
    }
  }
  return pending;
}

AdjustmentSelection pot_adjustments_for_account(const StatementHistory& history, std::string_view run,
                                                const IssuedStatements& issued) {
  terms::TextSet carried;
  for (const auto& [id, statement] : issued.statements) {
    if (!is_current(issued, id) || statement.run != run) continue;
    carried.insert(statement.adjustments.begin(), statement.adjustments.end());
  }
  const IssuedCorrection* last_reissue = nullptr;
  for (const IssuedCorrection* correction : records_matching_key(history.corrections, run)) {
    if (correction->route == CorrectionRoute::reissue) last_reissue = correction;
  }
  if (last_reissue != nullptr) {
    carried.insert(last_reissue->pot_adjustments.begin(), last_reissue->pot_adjustments.end());
  } else if (const auto found = history.runs.find(std::string(run)); found != history.runs.end()) {
    carried.merge(stored_set(found->second.group, "pot_adjustments"));
  }
  AdjustmentSelection selected;
  for (const IssuedCorrection& correction : history.corrections) {
    for (const terms::StoredAdjustment& adjustment : correction.adjustments) {
      if (carried.contains(adjustment.id)) selected.push_back(&adjustment);
    }
  }
  return selected;
}

std::vector<std::string> pot_adjustment_ids(const AdjustmentSelection& selection) {
  std::vector<std::string> ids;
  for (const terms::StoredAdjustment* adjustment : selection) {
    if (adjustment->target.kind == terms::LedgerTarget::Kind::pot) ids.push_back(adjustment->id);
  }
  return ids;
}

std::vector<terms::StoredAdjustment> to_run_adjustments(const AdjustmentSelection& selection) {
  std::vector<terms::StoredAdjustment> adjustments;
  adjustments.reserve(selection.size());
  for (const terms::StoredAdjustment* adjustment : selection) adjustments.push_back(*adjustment);
  return adjustments;
}

base::Decimal run_account_due(const IssuedStatements& issued, std::string_view run, std::string_view account) {
  base::Decimal sum;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.run != run || statement.account != account || !statement.due) continue;
    if (auto added = sum.add(*statement.due)) sum = *added;
  }
  return sum;
}

}  // namespace tallyhand::periods
