/*
 * Compares a recomputed run with what was issued for it and reports the accounts, pots and report
 * lines that moved. compare_accounts finds the issued statement through statements_by_account,
 * brings both sides to the same stated figures, and then follows one of two routes:
 * reissue_account for a new version, or an adjustment carried into a later statement.
 * count_changed_lines works on row ranges instead, collected by report and owner, cleaned by
 * merged and compared by the sweep in changed_rows. A failed read ends a comparison with the
 * error, so no partial result is returned.
 */
#include "corrections/account_compare.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>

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
  // A "settlement" that is not an object is treated like a missing one.
  const auto found = statement.find("settlement");
  if (found == statement.end() || !found->is_object()) return kZero;
  return statement_run::figure_or_zero(*found, key);
}

// Tells a settlement whose figure is zero from no settlement at all, which settlement_figure alone
// cannot do; reissue_account needs the difference to choose the source of "due now".
bool has_settlement(const json& statement) {
  const auto found = statement.find("settlement");
  return found != statement.end() && found->is_object();
}

// Converts one for one and in order, so the result is empty exactly when `changes` is;
// reissue_account relies on that when it tests account.counts.
std::vector<statement::CounterChange> counter_changes(std::span<const statement_run::CountChange> changes) {
  std::vector<statement::CounterChange> out;
  for (const auto& change : changes) out.push_back({change.deal, change.counter, change.before, change.after});
  return out;
}

// Fills the reissue route's members; false when the account did not move.
bool reissue_account(AccountCorrection& account, const json* issued, const json& recomputed, bool forced) {
  // A forced account counts as changed whatever its figures say. Without an issued statement there
  // is nothing to compare with, so it is enough that the recomputed one states something.
  const bool changed = forced || (issued != nullptr ? statement_run::statements_differ(*issued, recomputed)
                                                    : !statement_run::nothing_to_state(recomputed));
  // Looks at money only and ignores `forced`, so an account can be reissued with figures_changed
  // false, for instance when only quantities differ.
  account.figures_changed =
      issued != nullptr ? statement_run::money_differs(*issued, recomputed) : !statement_run::nothing_to_state(recomputed);
  // A counter change alone keeps the account, so account.counts must be filled before this call.
  if (!changed && account.counts.empty()) return false;
  account.stated = settlement_figure(recomputed, "stated");
  // A statement without a settlement has its amount in the top-level "due"; reading it through
  // settlement_figure would give zero.
  account.due_now = has_settlement(recomputed) ? settlement_figure(recomputed, "due_now")
                                               : statement_run::figure_or_zero(recomputed, "due");
  account.over_stated = settlement_figure(recomputed, "over_stated");
  return true;
}

// The row ranges one owner (an account, or "left out") holds in one report on one side (the
// issue or the recomputation), ascending and merged.
struct OwnedRows {
  // One owner can have several of these on the same side of one report, for example from two
  // provenance entries, so changed_rows counts covering ranges instead of keeping a flag.
  bool recomputed = false;
  // An index into the counters of changed_rows, so it must be below the `owners` passed there.
  std::uint32_t owner = 0;
  std::vector<royalty::RowRange> rows;
};

// Ranges in any order, some of them overlapping or backwards, as ascending disjoint ranges.
std::vector<royalty::RowRange> merged(std::vector<royalty::RowRange> rows) {
  // Backwards ranges have to go before the sweep, where such a range would end before it begins
  // and break the row order.
  std::erase_if(rows, [](const royalty::RowRange& r) { return r.first > r.last; });
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<royalty::RowRange> out;
  for (const royalty::RowRange& range : rows) {
    // Touching ranges are joined as well: 1-3 and 4-6 become 1-6, while 1-3 and 5-6 stay apart.
    // The sum is taken in 64 bits because the highest 32-bit row plus one would wrap to 0.
    if (!out.empty() && std::uint64_t{range.first} <= std::uint64_t{out.back().last} + 1) {
      // A range can lie inside the one before it: after 1-10, the range 2-4 must not pull the end
      // back to 4.
      out.back().last = std::max(out.back().last, range.last);
    } else {
      out.push_back(range);
    }
  }
  return out;
}

// How many rows of one report have other owners on the two sides: a sweep over the ranges'
// boundaries in row order, holding how many of each owner's ranges cover the row on each side,
// so that the cost follows the ranges, not the rows they span.
std::uint64_t changed_rows(std::vector<OwnedRows>& sources, std::size_t owners) {
  struct Boundary {
    std::uint64_t at;  // the first row the change applies to
    std::size_t source;
    bool enters;
    // Together with std::greater this puts the lowest row on top of the queue. Boundaries at the
    // same row may come out in any order, since the distance between them adds zero rows.
    bool operator>(const Boundary& other) const { return at > other.at; }
  };
  std::vector<std::size_t> next(sources.size(), 0);  // the next range of each source
  std::priority_queue<Boundary, std::vector<Boundary>, std::greater<>> queue;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    // Each source has at most one boundary queued at a time, so the queue never outgrows the
    // number of sources.
    if (!sources[k].rows.empty()) queue.push({sources[k].rows.front().first, k, true});
  }
  std::vector<std::uint32_t> before(owners, 0), after(owners, 0);
  std::size_t differing = 0;  // owners on one side only
  std::uint64_t count = 0, from = 0;
  while (!queue.empty()) {
    const Boundary boundary = queue.top();
    queue.pop();
    // Counts the stretch since the last boundary once, however many owners differ. If A held rows
    // 1-10 at issue and now holds 1-6 with B on 7-10, two owners differ from row 7 on, and the
    // boundary at 11 adds 11 - 7 = 4.
    if (differing > 0) count += boundary.at - from;
    from = boundary.at;
    OwnedRows& source = sources[boundary.source];
    std::uint32_t& mine = (source.recomputed ? after : before)[source.owner];
    const std::uint32_t theirs = (source.recomputed ? before : after)[source.owner];
    // Only whether an owner covers the row matters, not how often, so two overlapping ranges of
    // one owner against a single one are no change.
    const bool differed = (mine > 0) != (theirs > 0);
    if (boundary.enters) {
      ++mine;
      // A range ends at the row after its last one, in 64 bits so that a range reaching the
      // highest 32-bit row does not wrap.
      queue.push({std::uint64_t{source.rows[next[boundary.source]].last} + 1, boundary.source, false});
    } else {
      --mine;
      // The source's next range is queued only once this one ends. As its ranges are ascending and
      // disjoint, the new boundary never lies behind the sweep, which keeps `boundary.at - from`
      // from underflowing.
      if (++next[boundary.source] < source.rows.size()) {
        queue.push({source.rows[next[boundary.source]].first, boundary.source, true});
      }
    }
    const bool differs = (mine > 0) != (theirs > 0);
    if (differs && !differed) ++differing;
    if (!differs && differed) --differing;
  }
  return count;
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
    // The key is tested first because operator[] on a const JSON object requires the key to exist.
    if (!entry.is_object() || !entry.contains("report") || !entry["report"].is_string()) continue;
    royalty::Provenance provenance{entry["report"].get<std::string>(), {}};
    const auto rows = entry.find("rows");
    if (rows == entry.end() || !rows->is_array()) continue;
    for (const json& pair : *rows) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned()) continue;
      const auto first = pair[0].get<std::uint64_t>(), last = pair[1].get<std::uint64_t>();
      // Checked before narrowing, as 4294967296 would otherwise turn into row 0. Backwards pairs
      // pass here and are dropped later by merged.
      if (first > UINT32_MAX || last > UINT32_MAX) continue;
      provenance.rows.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)});
    }
    out.push_back(std::move(provenance));
  }
  return out;
}

// The hex escape stops at "l" because that is no hex digit; a text starting with a digit or a
// letter from a to f would be swallowed into the escape.
const std::string kLeftOut = "\x01left out";  // no account id is a control character

}  // namespace

std::map<std::string, const periods::IssuedStatement*> statements_by_account(const periods::IssuedStatements& issued,
                                                                             std::string_view run) {
  std::map<std::string, const periods::IssuedStatement*> out;
  for (const periods::IssuedStatement* statement : statement_run::live_statements_of_run(issued, run)) {
    // emplace leaves an existing entry alone, so a second statement of the same account has to be
    // weighed against the kept one below.
    auto [at, fresh] = out.emplace(statement->account, statement);
    if (fresh) continue;
    const periods::IssuedStatement* kept = at->second;
    // The higher version wins whatever the ids are, and the id only breaks ties, so the choice
    // does not depend on the order of the list.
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
    // The figures without their lists of rows, which nothing here compares: as a JSON value those
    // would take about a hundred bytes a range of rows.
    royalty::StatementFigures amounts = figures;
    amounts.provenance.clear();
    amounts.by_person.clear();
    amounts.albums.clear();
    const json recomputed = royalty::statement_outcome_json(amounts);
    AccountCorrection account;
    account.account = figures.account;
    // Both sides go through stated_figures, so before and after are read from their JSON in the
    // same way and can be subtracted.
    account.after = statement_run::stated_figures(recomputed);

    json issued_figures;
    const auto found = by_account.find(figures.account);
    if (found != by_account.end()) {
      auto snapshot =
          statement_run::load_statement_snapshot(blobs, *found->second, statement_run::SnapshotParts::without_rows);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      issued_figures = std::move(snapshot->figures);
      account.issued = *found->second;
      account.before = statement_run::stated_figures(issued_figures);
    }
    // A null pointer tells the calls below that the account had no issued statement, which an
    // empty JSON value would not make clear.
    const json* issued = account.issued ? &issued_figures : nullptr;

    // Handed to count_changes first and to escalation_progress afterwards, so the two calls must
    // keep this order.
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
      // What earlier corrections carried is taken off, so nothing is carried twice. With 100
      // earned at issue, 130 now and 20 already carried, the adjustment is 130 - 100 - 20 = 10;
      // once 30 are carried it is zero.
      auto carried = statement_run::adjustment_earned_sum(earlier, figures.account);
      auto moved = account.after.earned.sub(account.before.earned);
      auto adjustment = moved && carried ? moved->sub(*carried) : moved;
      // Earned amounts are far inside the decimal's range; a sum beyond it means a damaged amount.
      if (!carried || !adjustment) return std::unexpected(periods::unreadable_statement(figures.account));
      // Moved counters keep the account even with a zero adjustment, because they can still change
      // where a step is crossed.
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
    // Read only for accounts that are reported; the unchanged ones have left the loop by now.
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
    // Null when the run closed no such pot; the opening then comes from the recomputed figures.
    const terms::PotClosing* closing = statement_run::find_pot_closing(run_closings, pot.pot);
    using Sum = std::expected<base::Decimal, base::DecimalError>;
    // Without a closing, an opening deficit of 80 that includes 30 of adjustments gives 50, to
    // which the earlier adjustments are added next.
    const Sum opening = closing != nullptr ? Sum(closing->deficit) : pot.deficit_open.sub(pot.adjusted);
    auto adjusted = statement_run::adjustment_deficit_sum(earlier, pot.pot);
    // When either operand failed, this only passes `opening` on; the check below tests `adjusted`
    // as well, so neither failure is lost.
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
  // By report: each owner's ranges on each side. Owners are numbered as first met.
  std::map<std::string, std::vector<OwnedRows>, std::less<>> by_report;
  std::map<std::string, std::uint32_t, std::less<>> owner_numbers;
  // The size is taken before the insertion, so new owners get 0, 1, 2 and so on, while a known
  // owner keeps its number. The numbers run across all reports, which is why changed_rows gets the
  // size of the whole map.
  const auto owner_of = [&](const std::string& owner) {
    return owner_numbers.try_emplace(owner, static_cast<std::uint32_t>(owner_numbers.size())).first->second;
  };
  const auto add = [&](const std::string& report, bool recomputed, const std::string& owner,
                       std::vector<royalty::RowRange> rows) {
    if (!counted_reports.contains(report)) return;
    by_report[report].push_back({recomputed, owner_of(owner), merged(std::move(rows))});
  };
  for (const periods::IssuedStatement* statement : issued) {
    // Loaded with its rows, unlike in compare_accounts, because the provenance is what gets
    // compared here.
    auto snapshot = statement_run::load_statement_snapshot(blobs, *statement);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    for (royalty::Provenance& entry : read_provenance(snapshot->figures)) {
      add(entry.report, false, statement->account, std::move(entry.rows));
    }
  }
  const auto left_out_rows = [](auto&& lines, auto report_of, auto row_of) {
    std::map<std::string, std::vector<royalty::RowRange>, std::less<>> rows;
    for (const auto& line : lines) rows[report_of(line)].push_back({row_of(line), row_of(line)});
    return rows;
  };
  for (auto& [report, rows] : left_out_rows(left_out, [](const LineRef& l) { return l.first; },
                                            [](const LineRef& l) { return l.second; })) {
    add(report, false, kLeftOut, std::move(rows));
  }
  for (const royalty::StatementFigures& figures : outcome.statements) {
    for (const royalty::Provenance& entry : figures.provenance) add(entry.report, true, figures.account, entry.rows);
  }
  for (auto& [report, rows] : left_out_rows(outcome.left_out, [](const royalty::LeftOutLine& l) { return l.report; },
                                            [](const royalty::LeftOutLine& l) { return l.row; })) {
    add(report, true, kLeftOut, std::move(rows));
  }
  std::uint64_t count = 0;
  // Row numbers mean something only within their own report, so each report is swept separately
  // and the counts are added.
  for (auto& [report, sources] : by_report) count += changed_rows(sources, owner_numbers.size());
  return count;
}

}  // namespace tallyhand::corrections
