/*
 * Checks a typed exchange rate and stores it as one row, after asking the statement history
 * whether its months are still open. set_fx_rate runs the whole path: the text is parsed, the
 * window is held against the closed months, and for closed months correction_for_rate must yield
 * the id of an open correction. That id travels into the stored group, where stored_rate_blocks
 * later reads it to tell a replaceable rate from one that statements used. All reading and
 * checking comes before the single commit.
 */
#include "desk/exchange_rates.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "desk/statement_history.hpp"
#include "periods/history.hpp"
#include "periods/settings.hpp"

namespace tallyhand::desk {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;
using periods::SettingsRefusal;

constexpr std::size_t kMaxRatePlaces = 6;
constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::unexpected<PeriodsError> refused(SettingsRefusal refusal) {
  return std::unexpected(PeriodsError::settings_refused(refusal));
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The members of the "fx" object of a stored group, when it has one.
void add_fx_members(const json& group, std::set<std::string>& currencies) {
  if (!group.is_object()) return;
  const auto fx = group.find("fx");
  if (fx == group.end() || !fx->is_object()) return;
  // The member names are the currency codes and the rates play no part; a currency that several
  // records name is kept once.
  for (const auto& [currency, rate] : fx->items()) currencies.insert(currency);
}

// The currencies that the run's statements were issued with: the "fx" records of the run and of
// its issued corrections.
std::set<std::string> previous_fx_currencies(const periods::StatementHistory& history, const periods::StoredRun& run) {
  std::set<std::string> currencies;
  add_fx_members(run.group, currencies);
  for (const periods::IssuedCorrection* correction : periods::records_matching_key(history.corrections, run.id)) {
    add_fx_members(correction->group, currencies);
  }
  return currencies;
}

// Compares the whole period: for a run of 2025-07 to 2025-12, a window ending in 2025-11 finds
// nothing. The pointer refers into the history, which must outlive it.
const periods::StoredRun* run_of_window(const periods::StatementHistory& history, const base::Period& window) {
  for (const auto& [id, run] : history.runs) {
    if (run.period == window) return &run;
  }
  return nullptr;
}

const periods::OpenCorrection* open_correction_of(const periods::StatementHistory& history, std::string_view run) {
  const auto found = std::ranges::find_if(history.open_corrections,
                                          [&](const periods::OpenCorrection& open) { return open.run == run; });
  return found == history.open_corrections.end() ? nullptr : &*found;
}

// An empty fx object counts too: it records that nothing was converted, which is not the same as
// having no record.
bool run_kept_its_rates(const periods::StoredRun& run) {
  const auto fx = run.group.is_object() ? run.group.find("fx") : run.group.end();
  return run.group.is_object() && fx != run.group.end() && fx->is_object();
}

const json* member(const json& group, const char* key) {
  if (!group.is_object()) return nullptr;
  const auto found = group.find(key);
  return found == group.end() ? nullptr : &*found;
}

json rate_group(const RateRequest& request, const base::Decimal& rate, std::string_view label,
                const std::optional<std::string>& correction) {
  json group{{"currency", std::string(request.currency.text())},
             {"rate", plain_rate_text(rate)},
             {"period_from", request.from.to_text()},
             {"period_to", request.to.to_text()},
             {"to", std::string(label)}};
  // The member is left out, not set to null, when no correction applies; stored_rate_blocks reads
  // its absence as a rate that blocks.
  if (correction) group["correction"] = *correction;
  return group;
}

}  // namespace

std::string fx_rate_row_id(const RateRequest& request) {
  return "fx-" + request.from.to_text() + "-" + std::string(request.currency.text());
}

std::optional<base::Decimal> read_rate_text(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.front() == '.' || text.back() == '.') return std::nullopt;
  // Signs, exponents and inner spaces end here, so the parser below sees digits and points alone.
  if (!std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return std::nullopt;
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    if (text.find('.', point + 1) != std::string_view::npos) return std::nullopt;
    // Trailing zeros count as typed. In 0.1234567 the size is 9 and the point is at 1, so 7 digits
    // follow and the text is refused.
    if (text.size() - point - 1 > kMaxRatePlaces) return std::nullopt;
  }
  auto rate = base::Decimal::parse(text);
  // A text such as 0.000 passes the character checks and is turned away here for its value.
  if (!rate || rate->is_zero() || rate->is_negative()) return std::nullopt;
  return *rate;
}

std::string plain_rate_text(const base::Decimal& rate) {
  std::string text = rate.to_string();
  // Without this return the zeros of a whole number would be cut off: 100 would become 1.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::expected<std::string, PeriodsError> set_fx_rate(store::WorkspaceDb& db,
                                                     const periods::Authoring& authoring,
                                                     const RateRequest& request) {
  auto label = periods::label_currency(db);
  if (!label) return std::unexpected(std::move(label.error()));
  // Tested before the rate text, so a request in the label's own currency gets same_currency even
  // when its text is unreadable.
  if (request.currency.text() == *label) return refused(SettingsRefusal::same_currency);
  const auto rate = read_rate_text(request.rate);
  if (!rate || request.to < request.from) return refused(SettingsRefusal::bad_rate);

  auto history = load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  std::optional<std::string> correction;
  // The first month decides, being the earliest of the window. With months closed through 2025-12,
  // a window from 2026-01 is stored without a correction, while one from 2025-12 needs one even if
  // it runs on into 2026.
  if (const auto closed = closed_through(*history); closed && request.from <= *closed) {
    auto found = correction_for_rate(db, request);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return refused(SettingsRefusal::period_issued);
    correction = std::move(*found);
  }

  const std::string row_id = fx_rate_row_id(request);
  store::Groups groups;
  groups.emplace("rate", rate_group(request, *rate, *label, correction));
  const store::RowChange put = store::RowChange::put("fx_rate", row_id, std::move(groups));
  if (auto committed = periods::commit_authored(db, authoring, "fx.rate", std::span(&put, 1)); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return row_id;
}

std::expected<std::optional<std::string>, PeriodsError> correction_for_rate(store::WorkspaceDb& db,
                                                                            const RateRequest& request) {
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  const periods::StoredRun* run = run_of_window(*history, base::Period{request.from, request.to});
  if (run == nullptr) return std::optional<std::string>();
  const periods::OpenCorrection* open = open_correction_of(*history, run->id);
  if (open == nullptr) return std::optional<std::string>();
  // A currency that the run or one of its issued corrections converted keeps its rate, even while
  // another correction is open.
  if (previous_fx_currencies(*history, *run).contains(std::string(request.currency.text()))) {
    return std::optional<std::string>();
  }
  // The run's own record shows which currencies it converted, and the check above found this one
  // absent, so the stored row need not be read. For a run without a record, that row is the
  // remaining evidence.
  if (run_kept_its_rates(*run)) return std::optional<std::string>(open->id);

  auto row = store::read_row(db, "fx_rate", fx_rate_row_id(request));
  if (!row) return std::unexpected(PeriodsError::from_store(std::move(row.error())));
  if (*row) {
    const auto group = stored_rate_group(**row);
    if (group && stored_rate_blocks(request, *group)) return std::optional<std::string>();
  }
  return std::optional<std::string>(open->id);
}

std::optional<json> stored_rate_group(const store::RowView& row) {
  const auto group = row.groups.find("rate");
  if (group == row.groups.end()) return std::nullopt;
  return group->second;
}

bool stored_rate_blocks(const RateRequest& request, const json& group) {
  const json* period_to = member(group, "period_to");
  // The row id already fixes the currency and the first month, so the last month is what remains
  // to compare. A group without a text period_to stands for six months: 2025-07 plus 5 is 2025-12,
  // so a request ending in 2025-12 is covered and one ending in 2025-09 is not.
  const bool covers = period_to != nullptr && period_to->is_string()
                          ? period_to->get_ref<const std::string&>() == request.to.to_text()
                          : base::add_months(request.from, 5) == request.to;
  if (!covers) return false;
  const json* correction = member(group, "correction");
  // A correction that is null or a number counts as none, so such a rate blocks.
  return correction == nullptr || !correction->is_string();
}

}  // namespace tallyhand::desk
