/*
 * Finds the broken spots in the chains of issued statements. Conflicts come straight from the
 * index of replacements. Races need two passes: the first groups the closings of current
 * statements by account, the second tests each current statement by its explicit link or, without
 * one, by the closing months of its account.
 */
#include "periods/race_checks.hpp"

#include <map>
#include <utility>

namespace tallyhand::periods {
namespace {

// Borrows the statement from the loaded history, so an entry must not outlive it.
struct ClosingEntry {
  terms::YearMonth through;
  const IssuedStatement* statement = nullptr;
};

// The unchained rule: whether the predecessor of `statement` on its account is a corrected
// version.
bool follows_corrected_version(const IssuedStatement& statement, const std::vector<ClosingEntry>& group) {
  if (statement.imported || !statement.run || !statement.period) return false;
  const ClosingEntry* predecessor = nullptr;
  for (const auto& entry : group) {
    // Strictly before: for a statement starting 2024-07, closings through 2024-03, 2024-06 and
    // 2024-07 leave 2024-06 as the predecessor.
    if (entry.statement == &statement || !(entry.through < statement.period->from)) continue;
    // The group runs in ascending id order, so on equal months the later entry has the greater id.
    if (predecessor == nullptr || predecessor->through <= entry.through) predecessor = &entry;
  }
  if (predecessor == nullptr) return false;
  return predecessor->statement->version >= 2 || predecessor->statement->correction.has_value();
}

}  // namespace

std::vector<std::string> find_correction_conflicts(const IssuedStatements& issued) {
  std::vector<std::string> out;
  for (const auto& [replaced, by] : issued.replaced_by) {
    if (by.size() >= 2) out.push_back(replaced);
  }
  return out;
}

std::vector<std::string> find_correction_races(const IssuedStatements& issued) {
  std::map<std::string, std::vector<ClosingEntry>> groups;
  for (const auto& [id, statement] : issued.statements) {
    if (is_replaced(issued, id) || !statement.closing) continue;
    groups[statement.account].push_back(ClosingEntry{statement.closing->through, &statement});
  }

  std::vector<std::string> out;
  // A named empty list lets the conditional below yield a reference; a temporary there would copy
  // the account's group for each statement.
  static const std::vector<ClosingEntry> kNoClosings;
  for (const auto& [id, statement] : issued.statements) {
    if (is_replaced(issued, id)) continue;
    bool race = false;
    if (statement.chained_from) {
      // An explicit link settles the matter: the month rule is not tried, and a link to an id that
      // is not loaded is no race.
      race = issued.statements.contains(*statement.chained_from) && is_replaced(issued, *statement.chained_from);
    } else {
      const auto group = groups.find(statement.account);
      race = follows_corrected_version(statement, group != groups.end() ? group->second : kNoClosings);
    }
    if (race) out.push_back(id);
  }
  return out;
}

}  // namespace tallyhand::periods
