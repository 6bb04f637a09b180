/*
 * Builds the list of issued runs as JSON and answers whether one statement has been replaced.
 * `periods_view` loads the runs with their corrections, then the issued statements, and makes one
 * entry per run from those two loaded values; the helpers above it take loaded data and do not
 * touch the database. Sorting comes last, because it reads the finished entries.
 * `statement_for_mail` stands apart and loads the issued statements itself.
 */
#include "corrections/periods_view.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "periods/history.hpp"
#include "statement_run/stored_statements.hpp"
#include "terms/dates.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;

// An absent date gives null, but a date that is present and does not convert to text gives "".
// `issued_on_json` differs: it gives null in both cases.
json date_or_null(const std::optional<terms::StoredDate>& date) {
  if (!date) return nullptr;
  return terms::date_text(terms::date_to_json(*date)).value_or("");
}

std::size_t statements_of_correction(const periods::IssuedStatements& issued, std::string_view correction) {
  return static_cast<std::size_t>(std::ranges::count_if(issued.statements, [&](const auto& entry) {
    return entry.second.correction && *entry.second.correction == correction;
  }));
}

// The first open correction of the run in stored order wins; a second one for the same run would
// not show.
json open_correction_of(const periods::StatementHistory& history, std::string_view run) {
  for (const periods::OpenCorrection& open : history.open_corrections) {
    if (open.run == run) return json{{"id", open.id}, {"reason", open.reason}};
  }
  return nullptr;
}

json corrections_of(const periods::StatementHistory& history, const periods::IssuedStatements& issued,
                    std::string_view run) {
  json out = json::array();
  // Each correction costs a full pass over the issued statements for its count.
  for (const periods::IssuedCorrection* correction : periods::records_matching_key(history.corrections, run)) {
    out.push_back(json{{"id", correction->id},
                       {"issuedOn", date_or_null(correction->issued_on)},
                       {"number", correction->number},
                       {"reason", correction->reason},
                       {"route", std::string(periods::name_of(correction->route))},
                       {"statements", statements_of_correction(issued, correction->id)}});
  }
  return out;
}

}  // namespace

json issued_on_json(const json& group) {
  if (!group.is_object()) return nullptr;
  const auto found = group.find("issued_on");
  if (found == group.end()) return nullptr;
  auto text = terms::date_text(*found);
  return text ? json(std::move(*text)) : json(nullptr);
}

json period_texts_json(const base::Period& period) {
  return json{{"from", period.from.to_text()}, {"to", period.to.to_text()}};
}

// The comparison is strict: for a period ending 2024-06, a run from 2024-07 counts and one from
// 2024-06 does not. With no runs the answer is false.
bool later_period_issued(const std::map<std::string, periods::StoredRun>& runs, const base::Period& period) {
  return std::ranges::any_of(runs, [&](const auto& entry) { return period.to < entry.second.period.from; });
}

std::expected<json, periods::PeriodsError> periods_view(store::WorkspaceDb& db) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto issued = periods::load_issued_statements(db);
  // This loader fails with a store error, so it is wrapped; the one above already answers a
  // `PeriodsError`.
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));

  // Starts as an array so that a workspace without issued runs gives [] and not null.
  json entries = json::array();
  for (const auto& [id, run] : history->runs) {
    entries.push_back(json{{"corrections", corrections_of(*history, *issued, id)},
                           {"issuedOn", issued_on_json(run.group)},
                           {"openCorrection", open_correction_of(*history, id)},
                           {"period", period_texts_json(run.period)},
                           {"route", later_period_issued(history->runs, run.period) ? "next_statement" : "reissue"},
                           {"run", id},
                           {"statements", statement_run::live_statements_of_run(*issued, id).size()},
                           {"payable", statement_run::run_payable_json(statement_run::run_payable(*issued, id))}});
  }
  sort_periods_view(entries);
  return entries;
}

void sort_periods_view(json& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    // Text order equals date order only because years and months are zero-padded: "2024-10" sorts
    // after "2024-09", but would sort before "2024-9". An entry without these keys makes `at`
    // throw.
    const auto& a_to = a.at("period").at("to").get_ref<const std::string&>();
    const auto& b_to = b.at("period").at("to").get_ref<const std::string&>();
    if (a_to != b_to) return a_to > b_to;
    // Ids compare as text, so "R9" comes before "R10" in this descending order.
    return a.at("run").get_ref<const std::string&>() > b.at("run").get_ref<const std::string&>();
  });
}

// True means replaced. The answer is inside the expected: testing the returned object itself only
// tells whether the load succeeded, so a caller must dereference it.
std::expected<bool, periods::PeriodsError> statement_for_mail(store::WorkspaceDb& db, std::string_view statement) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(periods::PeriodsError::from_store(std::move(issued.error())));
  return periods::is_replaced(*issued, statement);
}

}  // namespace tallyhand::corrections
