/*
 * Reads issued statements back out of a loaded history: which ones of a run are still in force,
 * what the run made payable, the snapshot behind a statement and the lines a run left out. The
 * functions only read their input and share no state, so no order of calls is needed. Stored JSON
 * of an unexpected shape reads as absent; load_statement_snapshot alone can return an error, for a
 * blob that cannot be read or parsed. The set functions at the end filter and count keys of the
 * kind left_out_lines collects.
 */
#include "statement_run/stored_statements.hpp"
#include "base/json_text.hpp"
#include "terms/terms_view.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;

// Gives null both for a group that is no object and for a missing key, so callers need one check.
// The result points into the group and must not outlive it.
const json* group_member(const json& group, std::string_view key) {
  if (!group.is_object()) return nullptr;
  const auto member = group.find(key);
  return member == group.end() ? nullptr : &*member;
}

std::optional<std::string> snapshot_blob_id(const json& group) {
  const json* blob = group_member(group, "snapshot_blob");
  if (blob == nullptr || !blob->is_string()) return std::nullopt;
  return store::parse_blob_id(blob->get_ref<const std::string&>());
}

std::string snapshot_hash(const json& group) {
  const json* hash = group_member(group, "snapshot_hash");
  return hash != nullptr && hash->is_string() ? hash->get<std::string>() : std::string();
}

}  // namespace

std::vector<const periods::IssuedStatement*> live_statements_of_run(const periods::IssuedStatements& issued,
                                                                    std::string_view run) {
  std::vector<const periods::IssuedStatement*> live;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.run == run && !issued.replaced_by.contains(id)) live.push_back(&statement);
  }
  // The sort is not stable, so the id as second key is what fixes the order of several live
  // statements of one account.
  std::ranges::sort(live, [](const periods::IssuedStatement* a, const periods::IssuedStatement* b) {
    return std::tie(a->account, a->id) < std::tie(b->account, b->id);
  });
  return live;
}

RunPayable run_payable(const periods::IssuedStatements& issued, std::string_view run) {
  std::map<std::optional<std::string>, IssuePayable> by_issue;  // nullopt, the run's own, sorts first
  RunPayable payable;
  for (const auto& [id, statement] : issued.statements) {
    if (statement.run != run) continue;
    // An unreadable amount still goes through the steps below as zero, so its issue and its
    // account appear in the result instead of vanishing.
    const base::Decimal due = statement.due.value_or(base::Decimal());
    IssuePayable& issue = by_issue.try_emplace(statement.correction, IssuePayable{statement.correction, {}, {}}).first->second;
    if (!issue.issued_on) issue.issued_on = statement.issued_on;
    // The three sums are guarded separately, so one that overflows does not hold back the others.
    // With an original due of 100 and a correction of 20 for the same account, the issues hold 100
    // and 20, while the total and the account both hold 120.
    if (auto sum = issue.due.add(due)) issue.due = *sum;
    if (auto sum = payable.total.add(due)) payable.total = *sum;
    base::Decimal& account = payable.accounts[statement.account];
    if (auto sum = account.add(due)) account = *sum;
  }
  for (auto& [correction, issue] : by_issue) payable.issues.push_back(std::move(issue));
  return payable;
}

json run_payable_json(const RunPayable& payable) {
  json issues = json::array();
  for (const IssuePayable& issue : payable.issues) {
    issues.push_back(json{{"correction", issue.correction ? json(*issue.correction) : json(nullptr)},
                          {"issuedOn", issue.issued_on ? json(*issue.issued_on) : json(nullptr)},
                          {"due", terms::cents_or_zero(issue.due)}});
  }
  // Starting from an explicit object makes a run without statements give {} here rather than null.
  json accounts = json::object();
  for (const auto& [account, due] : payable.accounts) accounts[account] = terms::cents_or_zero(due);
  return json{{"total", terms::cents_or_zero(payable.total)}, {"issues", std::move(issues)}, {"accounts", std::move(accounts)}};
}

std::expected<StatementSnapshot, periods::PeriodsError> load_statement_snapshot(
    const store::BlobStore& blobs, const periods::IssuedStatement& statement, SnapshotParts parts) {
  // Figures and pots start as null, so a statement without a usable blob id and a document that is
  // no object both come back as a success with null figures.
  StatementSnapshot snapshot{statement.id, statement.account, statement.currency, snapshot_hash(statement.group),
                             nullptr, nullptr};
  const std::optional<std::string> blob_id = snapshot_blob_id(statement.group);
  if (!blob_id) return snapshot;
  auto bytes = store::read_blob(blobs, *blob_id);
  if (!bytes) return std::unexpected(periods::PeriodsError::from_store(std::move(bytes.error())));
  static constexpr std::string_view kRowLists[] = {"provenance", "by_person", "albums"};
  json document = parts == SnapshotParts::whole ? base::parse_json_text(*bytes)
                                                : base::parse_json_text(*bytes, kRowLists);
  // A parse failure arrives as a discarded value, not as an exception, and must be caught before
  // the document is used.
  if (document.is_discarded()) return std::unexpected(periods::unreadable_statement(statement.id));
  if (document.is_object()) {
    if (auto member = document.find("statement"); member != document.end()) snapshot.figures = std::move(*member);
    if (auto member = document.find("pots"); member != document.end()) snapshot.pots = std::move(*member);
  }
  return snapshot;
}

namespace {

// The key an element of a "left_out" array names, when it names one.
std::optional<LineKey> line_key_of(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto report = element.find("report");
  const auto row = element.find("row");
  if (report == element.end() || !report->is_string() || row == element.end()) return std::nullopt;
  // A JSON integer may be held as signed or unsigned, so a signed one is accepted when it is not
  // negative. A fraction such as 3.0 is no integer and is refused. The range check below then lets
  // 4294967295 through and drops 4294967296, which the narrowing cast would otherwise turn into
  // row 0.
  if (!row->is_number_unsigned() && !(row->is_number_integer() && row->get<std::int64_t>() >= 0)) return std::nullopt;
  const std::uint64_t number = row->get<std::uint64_t>();
  if (number > UINT32_MAX) return std::nullopt;
  return LineKey{report->get<std::string>(), static_cast<std::uint32_t>(number)};
}

}  // namespace

LineKeySet left_out_lines(const periods::StatementHistory& history, std::string_view run) {
  const std::vector<json>* source = nullptr;
  // Walks from the newest correction back and stops at the first reissue of this run, with or
  // without a list. If an older reissue has a list and the newest has none, source stays null and
  // the older list is not consulted.
  for (auto it = history.corrections.rbegin(); it != history.corrections.rend(); ++it) {
    if (it->run != run || it->route != periods::CorrectionRoute::reissue) continue;
    if (it->left_out) source = &*it->left_out;
    break;
  }
  LineKeySet keys;
  const auto add = [&](const json& element) {
    if (auto key = line_key_of(element)) keys.insert(std::move(*key));
  };
  if (source != nullptr) {
    // A list that is present but empty still counts as the answer: the result is then empty, and
    // the run's own list is not read.
    for (const json& element : *source) add(element);
    return keys;
  }
  const auto found = history.runs.find(std::string(run));
  if (found == history.runs.end()) return keys;
  const json* list = group_member(found->second.group, "left_out");
  if (list == nullptr || !list->is_array()) return keys;
  for (const json& element : *list) add(element);
  return keys;
}

LineKeySet lines_in_reports(const LineKeySet& a, const LineKeySet& b, const terms::TextSet& reports_a,
                            const terms::TextSet& reports_b) {
  LineKeySet kept;
  // Merges both sets under one filter; a key found in both is kept once.
  for (const LineKeySet* keys : {&a, &b}) {
    for (const LineKey& key : *keys) {
      if (reports_a.contains(key.report) && reports_b.contains(key.report)) kept.insert(key);
    }
  }
  return kept;
}

std::size_t count_changed_lines(const LineKeySet& keys, const std::map<LineKey, terms::TextSet>& first,
                                const std::map<LineKey, terms::TextSet>& second) {
  std::size_t changed = 0;
  for (const LineKey& key : keys) {
    const auto a = first.find(key);
    const auto b = second.find(key);
    const bool in_a = a != first.end();
    const bool in_b = b != second.end();
    // The sets are compared only when both lookups succeeded, since the first test has already
    // settled the case of a key in one map. A key with {x} in one map and {x, y} in the other
    // counts once, as does a key found in only one.
    if (in_a != in_b || (in_a && a->second != b->second)) ++changed;
  }
  return changed;
}

terms::TextSet report_ids_in_period(std::span<const royalty::RunLine> lines, const base::Period& period) {
  terms::TextSet ids;
  for (const royalty::RunLine& line : lines) {
    if (period.contains(line.sale_month)) ids.insert(line.report);
  }
  return ids;
}

terms::TextSet income_ids_in_period(std::span<const terms::IncomeEntry> income, const base::Period& period) {
  terms::TextSet ids;
  for (const terms::IncomeEntry& entry : income) {
    if (period.contains(entry.received)) ids.insert(entry.id);
  }
  return ids;
}

}  // namespace tallyhand::statement_run
