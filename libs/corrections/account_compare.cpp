#include "corrections/account_compare.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/escalation.hpp"
#include "statement_run/stated_figures.hpp"
#include "statement_run/statement_compare.hpp"
#include "statement_run/stored_statements.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;

const base::Decimal kZero{};

// The settlement member `key` of the recomputed statement; zero without a settlement.
base::Decimal settlement_figure(const json& statement, std::string_view key) {
  const auto found = statement.find("settlement");
  if (found == statement.end() || !found->is_object()) return kZero;
  return statement_run::figure_or_zero(*found, key);
}

bool has_settlement(const json& statement) {
  const auto found = statement.find("settlement");
  return found != statement.end() && found->is_object();
}

std::vector<statement::CounterChange> counter_changes(std::span<const statement_run::CountChange> changes) {
  std::vector<statement::CounterChange> out;
  for (const auto& change : changes) out.push_back({change.deal, change.counter, change.before, change.after});
  return out;
}

// Fills the reissue route's members; false when the account did not move.
bool reissue_account(AccountCorrection& account, const json* issued, const json& recomputed, bool forced) {
  const bool changed = forced || (issued != nullptr ? statement_run::statements_differ(*issued, recomputed)
                                                    : !statement_run::nothing_to_state(recomputed));
  account.figures_changed =
      issued != nullptr ? statement_run::money_differs(*issued, recomputed) : !statement_run::nothing_to_state(recomputed);
  if (!changed && account.counts.empty()) return false;
  account.stated = settlement_figure(recomputed, "stated");
  account.due_now = has_settlement(recomputed) ? settlement_figure(recomputed, "due_now")
                                               : statement_run::figure_or_zero(recomputed, "due");
  account.over_stated = settlement_figure(recomputed, "over_stated");
  return true;
}

void mark(std::map<LineRef, std::set<std::string>>& owners, const std::string& report,
          std::span<const royalty::RowRange> rows, const std::string& owner,
          const std::set<std::string>& counted) {
  if (!counted.contains(report)) return;
  for (const royalty::RowRange& range : rows) {
    for (std::uint64_t row = range.first; row <= range.last; ++row) {
      owners[{report, static_cast<std::uint32_t>(row)}].insert(owner);
    }
  }
}

// The provenance entries of a snapshot's account object, read leniently: an entry without a
// text "report" or without "rows" marks nothing, a pair that is not two row numbers is passed
// over.
std::vector<royalty::Provenance> read_provenance(const json& figures) {
  std::vector<royalty::Provenance> out;
  if (!figures.is_object()) return out;
  const auto list = figures.find("provenance");
  if (list == figures.end() || !list->is_array()) return out;
  for (const json& entry : *list) {
    if (!entry.is_object() || !entry.contains("report") || !entry["report"].is_string()) continue;
    royalty::Provenance provenance{entry["report"].get<std::string>(), {}};
    const auto rows = entry.find("rows");
    if (rows == entry.end() || !rows->is_array()) continue;
    for (const json& pair : *rows) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned()) continue;
      const auto first = pair[0].get<std::uint64_t>(), last = pair[1].get<std::uint64_t>();
      if (first > UINT32_MAX || last > UINT32_MAX) continue;
      provenance.rows.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)});
    }
    out.push_back(std::move(provenance));
  }
  return out;
}

const std::string kLeftOut = "\x01left out";  // no account id is a control character

}  // namespace

std::map<std::string, const periods::IssuedStatement*> statements_by_account(const periods::IssuedStatements& issued,
                                                                             std::string_view run) {
  std::map<std::string, const periods::IssuedStatement*> out;
  for (const periods::IssuedStatement* statement : statement_run::live_statements_of_run(issued, run)) {
    auto [at, fresh] = out.emplace(statement->account, statement);
    if (fresh) continue;
    const periods::IssuedStatement* kept = at->second;
    if (statement->version > kept->version || (statement->version == kept->version && statement->id > kept->id)) {
      at->second = statement;
    }
  }
  return out;
}

std::expected<AccountsComparison, periods::PeriodsError> compare_accounts(store::WorkspaceDb& db,
                                                                          const store::BlobStore& blobs,
                                                                          const AccountsBasis& basis) {
  const auto by_account = statements_by_account(basis.issued, basis.run);
  const auto earlier = periods::records_matching_key(basis.history.corrections, basis.run);
  AccountsComparison out;
  for (const royalty::StatementFigures& figures : basis.outcome.statements) {
    const json recomputed = royalty::statement_outcome_json(figures);
    AccountCorrection account;
    account.account = figures.account;
    account.after = statement_run::stated_figures(recomputed);

    json issued_figures;
    const auto found = by_account.find(figures.account);
    if (found != by_account.end()) {
      auto snapshot = statement_run::load_statement_snapshot(blobs, *found->second);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      issued_figures = std::move(snapshot->figures);
      account.issued = *found->second;
      account.before = statement_run::stated_figures(issued_figures);
    }
    const json* issued = account.issued ? &issued_figures : nullptr;

    statement_run::BaseCounters at_issue;
    const auto changes = statement_run::count_changes(issued, figures.escalations, basis.prior_closings,
                                                      figures.account, earlier, at_issue);
    account.counts = counter_changes(changes);

    if (!basis.next_statement) {
      if (!reissue_account(account, issued, recomputed, basis.forced.contains(figures.account))) {
        ++out.unchanged;
        continue;
      }
    } else {
      auto carried = statement_run::adjustment_earned_sum(earlier, figures.account);
      auto moved = account.after.earned.sub(account.before.earned);
      auto adjustment = moved && carried ? moved->sub(*carried) : moved;
      // Earned amounts are far inside the decimal's range; a sum beyond it means a damaged amount.
      if (!carried || !adjustment) return std::unexpected(periods::unreadable_statement(figures.account));
      if (adjustment->is_zero() && changes.empty()) {
        ++out.unchanged;
        continue;
      }
      account.adjustment = *adjustment;
      account.figures_changed = !adjustment->is_zero();
      const std::vector<terms::DealCounter> deltas = statement_run::counter_deltas(changes);
      for (const terms::DealCounter& delta : deltas) account.counter_deltas.push_back({delta.deal, delta.value});
      if (!changes.empty()) {
        auto step = statement_run::escalation_progress(blobs, basis.history, basis.issued, figures.account,
                                                       basis.period, at_issue, deltas);
        if (!step) return std::unexpected(std::move(step.error()));
        account.step_crossed = *step;
      }
    }
    auto name = periods::account_name(db, figures.account);
    if (!name) return std::unexpected(periods::PeriodsError::from_store(std::move(name.error())));
    account.name = std::move(*name);
    out.accounts.push_back(std::move(account));
  }
  return out;
}

std::expected<std::vector<statement::PotChange>, periods::PeriodsError> compare_pots(
    store::WorkspaceDb& db, const royalty::RoyaltyOutcome& outcome, std::span<const terms::PotClosing> run_closings,
    statement_run::CorrectionRefs earlier) {
  std::vector<statement::PotChange> out;
  for (const royalty::PotFigures& pot : outcome.pots) {
    const terms::PotClosing* closing = statement_run::find_pot_closing(run_closings, pot.pot);
    using Sum = std::expected<base::Decimal, base::DecimalError>;
    const Sum opening = closing != nullptr ? Sum(closing->deficit) : pot.deficit_open.sub(pot.adjusted);
    auto adjusted = statement_run::adjustment_deficit_sum(earlier, pot.pot);
    auto before = opening && adjusted ? opening->add(*adjusted) : opening;
    // Deficits are far inside the decimal's range; a sum beyond it means a damaged stored amount.
    if (!adjusted || !before) return std::unexpected(periods::PeriodsError::unreadable_row(pot.pot, "pot"));
    if (*before == pot.deficit_close) continue;
    auto name = statement_run::load_pot(db, pot.pot);
    if (!name) return std::unexpected(periods::PeriodsError::from_store(std::move(name.error())));
    statement_run::push_pot_change(out, {pot.pot, std::move(*name), *before, pot.deficit_close});
  }
  return out;
}

std::expected<std::uint64_t, periods::PeriodsError> count_changed_lines(
    const store::BlobStore& blobs, std::span<const periods::IssuedStatement* const> issued,
    std::span<const LineRef> left_out, const royalty::RoyaltyOutcome& outcome,
    const std::set<std::string>& counted_reports) {
  std::map<LineRef, std::set<std::string>> before, after;
  for (const periods::IssuedStatement* statement : issued) {
    auto snapshot = statement_run::load_statement_snapshot(blobs, *statement);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    for (const royalty::Provenance& entry : read_provenance(snapshot->figures)) {
      mark(before, entry.report, entry.rows, statement->account, counted_reports);
    }
  }
  for (const LineRef& line : left_out) {
    if (counted_reports.contains(line.first)) before[line].insert(kLeftOut);
  }
  for (const royalty::StatementFigures& figures : outcome.statements) {
    for (const royalty::Provenance& entry : figures.provenance) {
      mark(after, entry.report, entry.rows, figures.account, counted_reports);
    }
  }
  for (const royalty::LeftOutLine& line : outcome.left_out) {
    if (counted_reports.contains(line.report)) after[{line.report, line.row}].insert(kLeftOut);
  }
  std::uint64_t count = 0;
  static const std::set<std::string> kNone;
  for (const auto& [line, owners] : before) {
    const auto other = after.find(line);
    if ((other == after.end() ? kNone : other->second) != owners) ++count;
  }
  for (const auto& [line, owners] : after) {
    if (!before.contains(line)) ++count;
  }
  return count;
}

}  // namespace tallyhand::corrections
