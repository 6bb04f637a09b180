/*
 * Gathers from the workspace store what a past period is recomputed from. Deal versions are loaded
 * first, then ledger, income and rate rows go through one shared row walker into the same run
 * inputs. After that the reports' lines are matched against a single track index, and earlier
 * closings come last. The first error ends the loading and is returned in place of the result, so
 * a caller does not see half-filled inputs.
 */
#include "imports/reconciliation_inputs.hpp"

#include <nlohmann/json.hpp>

#include "lines/matching.hpp"
#include "lines/track_matcher.hpp"
#include "periods/deal_versions.hpp"
#include "periods/history.hpp"
#include "periods/ledger.hpp"
#include "periods/settings.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Lists the ids first and then reads the rows one by one, handing them to `each`. An error from
// `each` ends the walk and is returned as it is, while store errors are wrapped first.
template <class Each>
std::expected<void, PeriodsError> for_each_row(store::WorkspaceDb& db, std::string_view table, Each&& each) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
    // An id whose row reads as absent is skipped; that is not an error, unlike a failed read.
    if (!*row) continue;
    if (auto done = each(id, **row); !done) return done;
  }
  return {};
}

// The pointer leads into the row's own groups, so it must not outlive the row. Callers use it
// inside the walker's callback and treat null as an unreadable row.
const json* group_of(const store::RowView& row, std::string_view group) {
  const auto found = row.groups.find(std::string(group));
  return found == row.groups.end() ? nullptr : &found->second;
}

// A row without an "entry" group and one whose entry does not parse end in the same error, which
// carries the row id; the parser's own error is dropped.
std::expected<void, PeriodsError> load_ledger(store::WorkspaceDb& db, royalty::RunInputs& inputs) {
  return for_each_row(db, "ledger_entry", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* entry = group_of(row, "entry");
    if (entry == nullptr) return std::unexpected(periods::unreadable_ledger_entry(id));
    auto read = terms::read_ledger_entry(*entry);
    if (!read) return std::unexpected(periods::unreadable_ledger_entry(id));
    inputs.ledger_entries.push_back(std::move(*read));
    return {};
  });
}

// Here the reader is given the row id and its own error is passed on, unlike in load_ledger.
std::expected<void, PeriodsError> load_income(store::WorkspaceDb& db, royalty::RunInputs& inputs) {
  return for_each_row(db, "income_entry", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* entry = group_of(row, "entry");
    if (entry == nullptr) return std::unexpected(periods::unreadable_income_entry(id));
    auto read = periods::read_income_entry(id, *entry);
    if (!read) return std::unexpected(std::move(read.error()));
    inputs.income_entries.push_back(std::move(*read));
    return {};
  });
}

// A missing member or one that is not a string counts as different. The type test must come before
// get_ref, which throws on a type mismatch.
bool text_equals(const json& group, std::string_view key, std::string_view value) {
  const auto member = group.find(key);
  return member != group.end() && member->is_string() && member->get_ref<const std::string&>() == value;
}

// A rate row applies when it converts into the label currency (or names no currency to convert
// into) and covers exactly the period; a row without "period_to" covers six months.
bool rate_applies(const json& rate, const base::Period& period, std::string_view currency) {
  if (!rate.is_object()) return false;
  const auto to = rate.find("to");
  if (to != rate.end() && to->is_string() && to->get_ref<const std::string&>() != currency) return false;
  if (!text_equals(rate, "period_from", period.from.to_text())) return false;
  const auto period_to = rate.find("period_to");
  if (period_to != rate.end() && period_to->is_string()) return period_to->get_ref<const std::string&>() == period.to.to_text();
  // Reached when "period_to" is absent or not a string. January to June is six months with both
  // ends counted but a distance of 5, hence the 5.
  return base::months_between(period.from, period.to) == 5;
}

std::expected<void, PeriodsError> load_fx_rates(store::WorkspaceDb& db, const base::Period& period,
                                                std::string_view currency, royalty::RunInputs& inputs) {
  return for_each_row(db, "fx_rate", [&](const std::string& id, const store::RowView& row) -> std::expected<void, PeriodsError> {
    const json* rate = group_of(row, "rate");
    if (rate == nullptr) return std::unexpected(periods::unreadable_fx_rate(id));
    // Filtering comes before parsing, so a malformed value in a rate for another period or
    // currency does not fail the load.
    if (!rate_applies(*rate, period, currency)) return {};
    auto code = periods::read_fx_rate_currency(id, rate->contains("currency") ? rate->at("currency") : json());
    if (!code) return std::unexpected(std::move(code.error()));
    auto value = periods::read_fx_rate_value(id, rate->contains("rate") ? rate->at("rate") : json());
    if (!value) return std::unexpected(std::move(value.error()));
    // A zero or negative rate is passed over without an error, so this row adds nothing for its
    // currency.
    if (value->is_zero() || value->is_negative()) return {};
    // Assignment overwrites: if two applicable rows name one currency, with 0.85 listed first and
    // 0.86 second, 0.86 stays.
    inputs.fx_rates[std::string(code->text())] = *value;
    return {};
  });
}

// Per account, the closing of the current statement that closes last before the period.
std::expected<void, PeriodsError> load_closings(store::WorkspaceDb& db, const base::Period& period,
                                                royalty::RunInputs& inputs) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  // Holds pointers into `issued`, which therefore has to stay alive and unchanged until the
  // closings are copied out below.
  std::map<std::string, const terms::Closing*> latest;
  for (const auto& [id, statement] : issued->statements) {
    // Replaced statements are skipped before the closing is looked at, so one without a closing
    // causes no error.
    if (periods::is_replaced(*issued, id)) continue;
    if (!statement.closing) return std::unexpected(periods::unreadable_statement(id));
    const terms::Closing& closing = *statement.closing;
    // The comparison is strict: for a period from 2024-01, a closing through 2023-12 counts and
    // one through 2024-01 does not.
    if (!(closing.through < period.from)) continue;
    // try_emplace leaves an existing entry alone, so the next line swaps it when the new closing
    // is later: 2022-12 gives way to 2023-06. On a tie the first one met stays.
    auto [kept, inserted] = latest.try_emplace(closing.account, &closing);
    if (!inserted && kept->second->through < closing.through) kept->second = &closing;
  }
  for (const auto& [account, closing] : latest) inputs.closings.push_back(*closing);
  return {};
}

}  // namespace

// The period narrows the rates and closings, and the currency narrows the rates alone. Ledger and
// income rows are taken whatever their dates, so choosing among them is left to the user of the
// inputs.
std::expected<RebuildInputs, PeriodsError> load_rebuild_inputs(store::WorkspaceDb& db,
                                                               const std::vector<statement_run::LoadedReport>& reports,
                                                               const base::Period& period, std::string_view currency) {
  RebuildInputs out;
  royalty::RunInputs& inputs = out.inputs;
  auto deals = periods::load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  inputs.deals = std::move(*deals);
  if (auto done = load_ledger(db, inputs); !done) return std::unexpected(std::move(done.error()));
  if (auto done = load_income(db, inputs); !done) return std::unexpected(std::move(done.error()));
  if (auto done = load_fx_rates(db, period, currency, inputs); !done) return std::unexpected(std::move(done.error()));

  auto tracks = lines::load_track_index(db);
  if (!tracks) return std::unexpected(PeriodsError::from_store(std::move(tracks.error())));
  for (const statement_run::LoadedReport& report : reports) {
    const lines::MatchedLines matched = lines::match_report_lines(report.id, report.distributor, report.lines, *tracks);
    std::vector<royalty::RunLine> run_lines = lines::run_lines_of_report(report.id, report.supplementary, matched);
    // Lines are appended report by report, so their order follows the order of `reports`.
    inputs.lines.insert(inputs.lines.end(), std::make_move_iterator(run_lines.begin()),
                        std::make_move_iterator(run_lines.end()));
    out.report_names[report.id] = report.name;
  }
  if (auto done = load_closings(db, period, inputs); !done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace tallyhand::imports
