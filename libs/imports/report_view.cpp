/*
 * Answers three questions about stored reports: whether given months touch an issued run, what the
 * list of reports shows, and whether a report can be removed. The list and the removal both use
 * reports_in_use, so a report listed as not removable is refused for the same reason when removal
 * is tried. Removal appends a "removed" event and leaves the row in place. Store errors are
 * wrapped as PeriodsError on the way out.
 */
#include "imports/report_view.hpp"

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "periods/authored.hpp"
#include "periods/history.hpp"
#include "reports/fingerprint.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/run_inclusions.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

std::optional<base::YearMonthParts> first_of(const std::optional<reports::StoredFingerprint>& fingerprint) {
  return fingerprint ? std::optional(fingerprint->first_month) : std::nullopt;
}
std::optional<base::YearMonthParts> last_of(const std::optional<reports::StoredFingerprint>& fingerprint) {
  return fingerprint ? std::optional(fingerprint->last_month) : std::nullopt;
}

// An unknown month becomes an explicit null, so the "from" and "to" keys are present in each
// listed report.
json month_or_null(const std::optional<base::YearMonthParts>& month) {
  return month ? json(month->to_text()) : json(nullptr);
}

// The first net total in code order, as the page shows one amount per report.
std::pair<std::string, std::int64_t> shown_total(const json& group) {
  const auto totals = group.find("net_total");
  // Without any stored total the report shows as zero euros, so the caller always gets a currency
  // and an amount.
  if (totals == group.end() || !totals->is_object() || totals->empty()) return {"EUR", 0};
  const auto first = totals->begin();  // nlohmann keeps object members in ascending key order
  // Stays 0 when the total is not a string, does not parse or has no value in cents; the currency
  // is still shown. With totals in USD and EUR, the EUR one is taken.
  std::int64_t cents = 0;
  if (first->is_string()) {
    if (const auto amount = base::Decimal::parse(first->get_ref<const std::string&>())) {
      cents = amount->to_cents().value_or(0);
    }
  }
  return {first.key(), cents};
}

// The reports an issued statement uses, as of now.
std::expected<terms::TextSet, PeriodsError> reports_in_use(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  auto runs = statement_run::issued_run_reports(db, blobs);
  if (!runs) return std::unexpected(std::move(runs.error()));
  // Calls the function of the same name in statement_run, not itself; this wrapper only loads the
  // runs it needs.
  return statement_run::reports_in_use(db, *runs);
}

}  // namespace

std::expected<bool, PeriodsError> report_overlaps_issued(store::WorkspaceDb& db,
                                                         std::optional<base::YearMonthParts> first,
                                                         std::optional<base::YearMonthParts> last) {
  // A report with either month unknown overlaps nothing, and the history is not loaded.
  if (!first || !last) return false;
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  for (const auto& [id, run] : history->runs) {
    // Both ends are inclusive. A run of January to March overlaps a report of March to May, since
    // January <= May and March <= March; a report of April to May does not, since April <= March
    // fails.
    if (run.period.from <= *last && *first <= run.period.to) return true;
  }
  return false;
}

std::expected<json, PeriodsError> report_view(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  auto ids = store::list_row_ids(db, "report");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  // Loaded once before the loop, so every report is judged against the same set.
  auto in_use = reports_in_use(db, blobs);
  if (!in_use) return std::unexpected(std::move(in_use.error()));
  json answer = json::array();
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "report", id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    auto retired = statement_run::report_retired(db, id);
    if (!retired) return std::unexpected(PeriodsError::from_store(std::move(retired.error())));
    // Retired reports and rows without an import group are left out of the list altogether, while
    // a missing fingerprint only leaves the months null.
    if (*retired) continue;
    const auto import = (*row)->groups.find("import");
    if (import == (*row)->groups.end()) continue;
    const json& group = import->second;
    const auto fingerprint = reports::read_stored_fingerprint(group);
    const auto [currency, net] = shown_total(group);
    const auto text_or = [&](const char* key, const std::string& fallback) {
      const auto found = group.find(key);
      return found != group.end() && found->is_string() ? found->get<std::string>() : fallback;
    };
    const auto rows = group.find("rows");
    // nlohmann keeps signed and unsigned integers apart, so a non-negative signed count is
    // accepted as well. A count of -1, 2.5 or "12" is shown as 0.
    const bool counted = rows != group.end() && (rows->is_number_unsigned() ||
                                                 (rows->is_number_integer() && rows->get<std::int64_t>() >= 0));
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    answer.push_back(json{
        {"id", id},
        {"name", text_or("name", id)},
        {"distributor", text_or("distributor", "")},
        {"from", month_or_null(first_of(fingerprint))},
        {"to", month_or_null(last_of(fingerprint))},
        {"currency", currency},
        {"net", net},
        {"rows", counted ? *rows : json(0)},
        {"removable", !in_use->contains(id)},
    });
  }
  return answer;
}

std::string_view name_of(RemovalOutcome outcome) {
  switch (outcome) {
    case RemovalOutcome::removed: return "removed";
    case RemovalOutcome::not_found: return "not_found";
    case RemovalOutcome::already_issued: return "already_issued";
  }
  // Reached only for a value outside the enumeration.
  return "not_found";
}

std::expected<RemovalOutcome, PeriodsError> remove_report(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          const store::DeviceIdentity& identity,
                                                          std::string_view report_id, const store::OpAuthor& author,
                                                          std::uint64_t now_ms) {
  // Checked under the write lock: a run issuing the report's months at the same time is seen here.
  auto transaction = periods::begin_guarded_write(db);
  // The transaction has to be open before the row and the runs are read; otherwise a run could be
  // issued between the check and the commit.
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto row = store::read_row(db, "report", report_id);
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (!*row) return RemovalOutcome::not_found;
  auto retired = statement_run::report_retired(db, report_id);
  if (!retired) return std::unexpected(PeriodsError::from_store(std::move(retired.error())));
  // A retired report is answered like a missing one, which matches its absence from the list.
  if (*retired) return RemovalOutcome::not_found;
  auto in_use = reports_in_use(db, blobs);
  if (!in_use) return std::unexpected(std::move(in_use.error()));
  // Returns before the event is built, so a refused removal records nothing.
  if (in_use->contains(std::string(report_id))) return RemovalOutcome::already_issued;
  // The key must keep the form "report:" plus the id, because earlier_reports looks up events
  // under it and skips a report that has a "removed" one.
  const store::RowChange change = store::RowChange::event("lifecycle_event", "report:" + std::string(report_id),
                                                          "removed", json{{"by", author.name}});
  // The transaction is handed over here and must not be used afterwards. The span covers the
  // single change, which lives until the call returns.
  auto committed = periods::commit_authored_in(std::move(*transaction), {identity, author, now_ms}, "report.remove",
                                               std::span(&change, 1));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return RemovalOutcome::removed;
}

}  // namespace tallyhand::imports
