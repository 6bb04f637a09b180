/*
 * Works out how a correction moves the escalation counters and which later statement of the
 * account is the first to cross a threshold differently because of it. `count_changes` compares
 * recomputed counters with the stated ones and fills the base counters; `counter_deltas` turns the
 * changes into differences. `escalation_progress` takes such a base and such deltas and walks the
 * later statements in time order, carrying each stated closing value into the next opening. Stored
 * adjustments stay out of the carried values and are added when a statement took them in.
 */
#include "statement_run/escalation.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "statement_run/stated_figures.hpp"
#include "statement_run/stored_statements.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using base::Decimal;

// A sum that cannot be formed leaves `a` unchanged, so callers have no failure to handle.
Decimal plus(const Decimal& a, const Decimal& b) {
  auto sum = a.add(b);
  return sum ? *sum : a;
}

Decimal minus(const Decimal& a, const Decimal& b) {
  auto difference = a.sub(b);
  return difference ? *difference : a;
}

// The first stored adjustment with that id, through the corrections in history order.
const terms::StoredAdjustment* find_adjustment(const periods::StatementHistory& history, std::string_view id) {
  // The returned pointer points into `history` and is valid only as long as its corrections stay
  // unchanged.
  for (const periods::IssuedCorrection& correction : history.corrections) {
    const auto found = std::ranges::find(correction.adjustments, id, &terms::StoredAdjustment::id);
    if (found != correction.adjustments.end()) return &*found;
  }
  return nullptr;
}

Decimal counter_or_zero(const BaseCounters& counters, std::string_view deal) {
  const auto found = counters.find(deal);
  return found == counters.end() ? Decimal{} : found->second;
}

// The counters as they stood when `statement` opened: the carried ones plus those of the stored
// adjustments it took in.
BaseCounters opening_counters(const BaseCounters& carried, const periods::StatementHistory& history,
                              const periods::IssuedStatement& statement) {
  // Works on a copy, so the adjustments count for this one statement and `carried` keeps the plain
  // stated values.
  BaseCounters opening = carried;
  for (const std::string& id : statement.adjustments) {
    const terms::StoredAdjustment* adjustment = find_adjustment(history, id);
    // An id that no correction in the history holds adds nothing.
    if (adjustment == nullptr) continue;
    for (const terms::DealCounter& counter : adjustment->counters) {
      // A deal not carried so far starts here from zero.
      Decimal& value = opening[counter.deal];
      value = plus(value, counter.value);
    }
  }
  return opening;
}

Decimal delta_of(std::span<const terms::DealCounter> deltas, std::string_view deal) {
  Decimal sum;
  for (const terms::DealCounter& delta : deltas) {
    if (delta.deal == deal) sum = plus(sum, delta.value);
  }
  return sum;
}

// Whether the threshold lies strictly between the lower of the stated and corrected opening
// values and the higher of the stated and corrected closing values, for a counter that moved.
bool crosses_differently(const Decimal& opening, const Decimal& closing, const Decimal& threshold, const Decimal& delta) {
  // A counter that did not rise within the statement crosses nothing, and a zero delta changes
  // nothing.
  if (!(closing > opening) || delta.is_zero()) return false;
  // A negative delta lowers the opening side. With opening 100, closing 120, threshold 100 and
  // delta -10, the corrected opening 90 lies below the threshold and 120 above it, so the answer
  // is true.
  if (delta.is_negative()) return plus(opening, delta) < threshold && closing > threshold;
  // A positive delta raises the closing side. With opening 80, closing 95, threshold 100 and delta
  // 10, the corrected closing 105 passes the threshold and the answer is true; with delta 5 it
  // only reaches 100 and the answer is false.
  return opening < threshold && plus(closing, delta) > threshold;
}

// Walks the statement's escalation entries: whether one crosses differently, and the carried
// counters updated to the values it stated.
bool walk_entries(const json& figures, const BaseCounters& opening, std::span<const terms::DealCounter> deltas,
                  BaseCounters& carried) {
  if (!figures.is_object()) return false;
  const auto escalations = figures.find("escalations");
  if (escalations == figures.end() || !escalations->is_array()) return false;
  bool crossed = false;
  // The loop goes on after a crossing is found, so `carried` takes the closing value of each
  // usable entry.
  for (const json& entry : *escalations) {
    if (!entry.is_object()) continue;
    const auto deal = entry.find("deal");
    if (deal == entry.end() || !deal->is_string()) continue;
    const std::string& d = deal->get_ref<const std::string&>();
    const Decimal closing = figure_or_zero(entry, "value");
    if (crosses_differently(counter_or_zero(opening, d), closing, figure_or_zero(entry, "threshold"),
                            delta_of(deltas, d))) {
      crossed = true;
    }
    // The stated closing replaces the carried value rather than adding to it. With 100 carried, an
    // adjustment of 20 and a stated closing of 150, the next statement starts from 150. `opening`
    // is a separate map, so this does not disturb later entries of the same statement.
    record_base_counter(carried, d, closing);
  }
  return crossed;
}

}  // namespace

const json* find_escalation_entry(const json& escalations, std::string_view deal) {
  if (!escalations.is_array()) return nullptr;
  for (const json& entry : escalations) {
    if (!entry.is_object()) continue;
    const auto found = entry.find("deal");
    if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == deal) return &entry;
  }
  return nullptr;
}

Decimal escalation_entry_value(const json& entry) { return figure_or_zero(entry, "value"); }

Decimal closing_counter(std::span<const terms::Closing> closings, std::string_view account, std::string_view deal) {
  for (const terms::Closing& closing : closings) {
    if (closing.account != account) continue;
    // A closing of the account that lacks the deal does not end the search; a later closing of the
    // same account may still have it. Without any match the counter is zero.
    const auto found = std::ranges::find(closing.counters, deal, &terms::DealCounter::deal);
    if (found != closing.counters.end()) return found->value;
  }
  return {};
}

// Sums over the corrections as the caller chose them; neither the account nor the period is
// checked here.
Decimal adjustment_counters_sum(CorrectionRefs corrections, std::string_view deal) {
  Decimal sum;
  for (const periods::IssuedCorrection* correction : corrections) {
    for (const terms::StoredAdjustment& adjustment : correction->adjustments) {
      for (const terms::DealCounter& counter : adjustment.counters) {
        if (counter.deal == deal) sum = plus(sum, counter.value);
      }
    }
  }
  return sum;
}

void record_base_counter(BaseCounters& counters, std::string_view deal, const Decimal& value) {
  // Searching first means the key string is built only for a new deal; a known deal has its value
  // overwritten.
  const auto found = counters.find(deal);
  if (found == counters.end()) {
    counters.emplace(std::string(deal), value);
  } else {
    found->second = value;
  }
}

void push_count_change(std::vector<CountChange>& changes, CountChange change) { changes.push_back(std::move(change)); }

std::vector<terms::DealCounter> counter_deltas(std::span<const CountChange> changes) {
  std::vector<terms::DealCounter> deltas;
  deltas.reserve(changes.size());
  // Later minus earlier, so a counter corrected from 120 down to 90 gives -30. The sign selects
  // the branch in `crosses_differently`.
  for (const CountChange& change : changes) deltas.push_back({change.deal, minus(change.after, change.before)});
  return deltas;
}

std::vector<CountChange> count_changes(const json* issued, std::span<const royalty::EscalationProgress> records,
                                       std::span<const terms::Closing> prior_closings, std::string_view account,
                                       CorrectionRefs corrections, BaseCounters& base) {
  const json* escalations = nullptr;
  if (issued != nullptr && issued->is_object()) {
    if (auto found = issued->find("escalations"); found != issued->end() && found->is_array()) escalations = &*found;
  }
  std::vector<CountChange> changes;
  for (const royalty::EscalationProgress& record : records) {
    // The issued statement's own entry comes first, and the prior closing is used only when that
    // entry is missing. An entry without a readable value still counts as found.
    const json* entry = escalations != nullptr ? find_escalation_entry(*escalations, record.deal) : nullptr;
    const Decimal stated = entry != nullptr ? escalation_entry_value(*entry)
                                            : closing_counter(prior_closings, account, record.deal);
    const Decimal before = plus(stated, adjustment_counters_sum(corrections, record.deal));
    // The base gets the stated value without adjustments, because `opening_counters` adds them
    // where a statement took them in. With stated 100, adjustments of 20 and a recomputed 130, the
    // change runs from 120 to 130 while the base is 100. It is recorded even when nothing changed.
    record_base_counter(base, record.deal, stated);
    if (record.value != before) push_count_change(changes, {record.deal, before, record.value, record.counter});
  }
  return changes;
}

std::vector<const periods::IssuedStatement*> later_statements(const periods::IssuedStatements& issued,
                                                              std::string_view account,
                                                              const base::Period& corrected) {
  std::vector<const periods::IssuedStatement*> later;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.account != account || statement.imported || issued.replaced_by.contains(id)) continue;
    // The presence test must come first, since this line and the sort below both read the period.
    // A statement must start after the corrected period's last month: for a correction ending in
    // March, one starting in April counts and one starting in March does not.
    if (!statement.period || !(statement.period->from > corrected.to)) continue;
    later.push_back(&statement);
  }
  // The stable sort keeps statements that start in the same month in the order of
  // `issued.statements`. The pointers refer into `issued`, which must outlive the list.
  std::ranges::stable_sort(later, [](const periods::IssuedStatement* a, const periods::IssuedStatement* b) {
    return a->period->from < b->period->from;
  });
  return later;
}

std::expected<std::optional<base::Period>, periods::PeriodsError> escalation_progress(
    const store::BlobStore& blobs, const periods::StatementHistory& history, const periods::IssuedStatements& issued,
    std::string_view account, const base::Period& corrected, const BaseCounters& base,
    std::span<const terms::DealCounter> deltas) {
  BaseCounters carried = base;
  for (const periods::IssuedStatement* statement : later_statements(issued, account, corrected)) {
    // Built before `walk_entries` runs, because the walk overwrites `carried` with this
    // statement's closing values.
    const BaseCounters opening = opening_counters(carried, history, *statement);
    auto snapshot = load_statement_snapshot(blobs, *statement, SnapshotParts::without_rows);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // Stops at the earliest affected statement, so later snapshots are not loaded. The period is
    // present here because `later_statements` leaves out statements without one.
    if (walk_entries(snapshot->figures, opening, deltas, carried)) return statement->period;
  }
  return std::nullopt;
}

}  // namespace tallyhand::statement_run
