/*
 * Recomputes a year's totals for one currency from report lines, runs, corrections, statements and
 * key dates. Two public functions share the private helpers: `report_years` gathers the years that
 * have data, and `yearly_figures` passes one `YearlyFigures` through the steps that fill it.
 * Report lines give the money received, with foreign currencies gathered apart and converted.
 * Statements then give what was earned, recouped and paid, along with per-account totals that the
 * ranking needs, so that step must precede it. Sums go through one checked addition, and an error
 * ends the call, so partly filled figures are not returned.
 */
#include "statement_run/yearly_figures.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/day_text.hpp"
#include "lines/matching.hpp"
#include "lines/track_matcher.hpp"
#include "periods/account_names.hpp"
#include "periods/history.hpp"
#include "statement_run/label_rates.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/stated_figures.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using periods::PeriodsError;
using statement::YearlyFigures;

// Days after today that a key date may still lie. Both ends of the window count, so from
// 2023-01-01 the last accepted day is 2024-01-02.
constexpr std::int64_t kWindowDays = 366;

PeriodsError from_store(store::StoreError error) { return PeriodsError::from_store(std::move(error)); }

// The sum, when it is a figure the report can show: within the decimal's range and a whole
// number of cents that 64 bits hold, as the answer gives it. Anything else is an amount no label
// has: the row that brought it is reported as unreadable instead of a total that looks right.
std::expected<void, PeriodsError> add_into(base::Decimal& sum, const base::Decimal& amount, std::string_view row,
                                           std::string_view table) {
  // The new total is checked before it is stored, so `sum` keeps its old value on failure. The
  // check runs on every addition: a running total that goes out of range fails even if a later
  // negative amount would have brought it back.
  auto added = sum.add(amount);
  if (!added || !added->to_cents()) return std::unexpected(PeriodsError::unreadable_row(std::string(row), table));
  sum = *added;
  return {};
}

// Looks up a key without throwing: a value that is not an object and an absent key both give null.
// A key holding JSON null gives a non-null pointer, so callers still test the type. The pointer
// leads into `object` and is valid only while that lives unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The left-out lines of a run: those of its last issued reissue correction that carries a list,
// else the run's own "left_out", else none.
std::vector<json> run_left_out(const periods::StatementHistory& history, const periods::StoredRun& run) {
  const periods::IssuedCorrection* last = nullptr;
  for (const periods::IssuedCorrection& correction : history.corrections) {
    // The test is on the presence of a list, not on its content: a correction with an empty list
    // still takes the place of the run's own, and then nothing is left out. Later entries
    // overwrite earlier ones, so the order of `corrections` decides.
    if (correction.run == run.id && correction.route == periods::CorrectionRoute::reissue && correction.left_out) {
      last = &correction;
    }
  }
  if (last != nullptr) return *last->left_out;
  const json* own = member(run.group, "left_out");
  if (own == nullptr || !own->is_array()) return {};
  return std::vector<json>(own->begin(), own->end());
}

using LineKey = std::pair<std::string, std::uint64_t>;

// Merges the left-out lines of all runs into one set keyed by report id and row number. Which run
// named a line is not kept, so a line listed by one run is left out even if another run covers its
// month.
std::set<LineKey> left_out_lines(const periods::StatementHistory& history) {
  std::set<LineKey> keys;
  for (const auto& [id, run] : history.runs) {
    for (const json& element : run_left_out(history, run)) {
      const json* report = member(element, "report");
      const json* row = member(element, "row");
      // An element without a text report and an unsigned row number names no line and is skipped,
      // so it leaves nothing out.
      if (report == nullptr || !report->is_string() || row == nullptr || !row->is_number_unsigned()) continue;
      keys.emplace(report->get<std::string>(), row->get<std::uint64_t>());
    }
  }
  return keys;
}

// Both end months belong to the period. Pairs compare by year first, so November 2023 to January
// 2024 contains December 2023: (2023, 11) <= (2023, 12) <= (2024, 1).
bool contains(const base::Period& period, const base::YearMonthParts& month) {
  const auto key = [](const base::YearMonthParts& m) { return std::pair(m.year, m.month); };
  return key(period.from) <= key(month) && key(month) <= key(period.to);
}

// What came in in one other currency, exact.
struct ForeignSums {
  // Receipts in their own currency for which a rate was found; `converted` holds the same receipts
  // in the report's currency.
  base::Decimal converted_from;
  base::Decimal converted;
  // A set, so a rate used for many lines or several months is listed once, in ascending order.
  std::set<base::Decimal> rates;
  // Still in the foreign currency, so it must not be added to `money_in`.
  base::Decimal unconverted;
};

// Adds the year's lines to `money_in` and fills `foreign`. Own-currency lines are added at once,
// while foreign ones wait in `sums` until all reports are read. It reads `figures.year` and
// `figures.currency`, which must be set beforehand.
std::expected<void, PeriodsError> add_lines(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                            const periods::StatementHistory& history, YearlyFigures& figures) {
  const std::set<LineKey> left_out = left_out_lines(history);
  auto index = lines::load_track_index(db);
  if (!index) return std::unexpected(from_store(std::move(index.error())));
  // The lines are read a piece at a time and let go: a large year's lines are never held whole.
  auto reports = load_reports(db, blobs, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto rates = LabelRates::load(db, history, figures.currency);
  if (!rates) return std::unexpected(std::move(rates.error()));
  std::set<std::string> foreign;
  std::map<std::string, ForeignSums> sums;
  for (const LoadedReport& report : *reports) {
    if (report.supplementary) continue;
    const auto add = [&](base::Decimal& sum, const base::Decimal& amount) {
      return add_into(sum, amount, report.id, "report");
    };
    // One line of the year, counted or not.
    const auto add_line = [&](const reports::Line& line, lines::LineMatch::Kind kind) -> std::expected<void, PeriodsError> {
      const bool covered = std::any_of(history.runs.begin(), history.runs.end(),
                                       [&](const auto& run) { return contains(run.second.period, line.sale_month); });
      // Once a run covers the month, its stored decision outranks the matcher's present one: a
      // line the matcher would now leave out still counts if no run listed it. The matcher decides
      // only for months without a run.
      const bool counts = covered ? !left_out.contains({report.id, line.row_no}) : kind != lines::LineMatch::Kind::left_out;
      if (!counts) return {};
      if (line.currency == figures.currency) return add(figures.money_in, line.net);
      // The entry is created before the rate is looked up, so a currency whose lines all lack a
      // rate still appears in `foreign`, with zero converted.
      ForeignSums& currency = sums[line.currency];
      const auto rate = rates->rate(line.currency, line.sale_month);
      if (!rate) {
        if (auto added = add(currency.unconverted, line.net); !added) return added;
        foreign.insert(fmt::format("{}:{}", report.name, line.currency));
        return {};
      }
      // A net of 100 at a rate of 0.85 adds 100 to `converted_from` and 85 to `converted`.
      auto converted = line.net.mul(*rate);
      if (!converted) return std::unexpected(PeriodsError::unreadable_row(report.id, "report"));
      if (auto added = add(currency.converted_from, line.net); !added) return added;
      if (auto added = add(currency.converted, *converted); !added) return added;
      currency.rates.insert(*rate);
      return {};
    };
    // The callback can only answer whether to go on, so its error is carried out through this
    // variable and `false` stops the reading.
    std::optional<PeriodsError> failure;
    auto read = for_each_line_piece(report, [&](std::span<const reports::Line> piece) {
      const lines::MatchedLines matched = lines::match_report_lines(report.id, report.distributor, piece, *index);
      // Lines and matches are read by the same index, so line `i` must go with match `i`.
      for (std::size_t i = 0; i < matched.size(); ++i) {
        const reports::Line& line = matched.lines()[i];
        if (line.sale_month.year != figures.year) continue;
        if (auto added = add_line(line, matched.matches()[i].kind); !added) {
          failure = std::move(added.error());
          return false;
        }
      }
      return true;
    });
    // Checked before `read`, so the error that stopped the callback is the one returned, whatever
    // the reader reports for a stopped read.
    if (failure) return std::unexpected(std::move(*failure));
    if (!read) return std::unexpected(std::move(read.error()));
  }
  for (auto& [currency, sum] : sums) {
    // Exact, like the home page's sum: the total is rounded once, never from rounded parts.
    statement::ForeignReceipts receipts{currency, sum.converted_from, sum.converted,
                                        std::vector<base::Decimal>(sum.rates.begin(), sum.rates.end()),
                                        sum.unconverted};
    // The total may draw on many reports by now, so a failure names the currency under "fx_rate"
    // instead of a report.
    if (auto added = add_into(figures.money_in, receipts.converted, currency, "fx_rate"); !added) return added;
    figures.foreign.push_back(std::move(receipts));
  }
  // Counts distinct texts, not lines: one report with two currencies lacking rates counts twice,
  // however many lines each has.
  figures.foreign_reports = foreign.size();
  return {};
}

struct EarnedRecouped {
  base::Decimal earned;
  base::Decimal recouped;
  // False means the snapshot could not be read and the zeros beside it are not real figures.
  bool readable = true;
};

// What an issued statement's snapshot says it earned and recouped.
std::expected<EarnedRecouped, PeriodsError> snapshot_figures(const store::BlobStore& blobs,
                                                             const periods::IssuedStatement& statement) {
  const json* blob = member(statement.group, "snapshot_blob");
  const auto id = blob != nullptr && blob->is_string() ? store::parse_blob_id(blob->get_ref<const std::string&>())
                                                       : std::nullopt;
  if (!id) return EarnedRecouped{{}, {}, false};
  auto bytes = store::read_blob(blobs, *id);
  if (!bytes) {
    // The kind is taken first because the error is moved away below. A missing or damaged blob
    // spoils one statement's figures, while other store errors end the call.
    const auto kind = bytes.error().kind();
    if (kind == store::StoreError::Kind::blob_missing || kind == store::StoreError::Kind::blob_corrupt) {
      return EarnedRecouped{{}, {}, false};
    }
    return std::unexpected(from_store(std::move(bytes.error())));
  }
  // With exceptions turned off, bytes that are not JSON give a discarded value instead of a throw.
  const json snapshot = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (snapshot.is_discarded()) return EarnedRecouped{{}, {}, false};
  const json* account = member(snapshot, "statement");
  // Stands in for an absent "statement" object, so both figures read as zero while the snapshot
  // still counts as readable. It must outlive the reference below.
  const json none;
  const json& figures = account == nullptr ? none : *account;
  return EarnedRecouped{figure_or_zero(figures, "earned"), figure_or_zero(figures, "recouped"), true};
}

struct AccountTotals {
  base::Decimal earned;
  base::Decimal paid;
};

// Adds the year's statements to `figures` and returns earned and paid per account, which
// `top_earners` ranks.
std::expected<std::map<std::string, AccountTotals>, PeriodsError> add_statements(store::WorkspaceDb& db,
                                                                                 const store::BlobStore& blobs,
                                                                                 YearlyFigures& figures) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(from_store(std::move(issued.error())));
  std::map<std::string, AccountTotals> accounts;
  for (const auto& [id, statement] : issued->statements) {
    // The last month decides the year: a period from November 2023 to January 2024 belongs to 2024
    // alone.
    if (!statement.period || statement.period->to.year != figures.year) continue;
    const std::string& row = id;
    const auto add = [&row](base::Decimal& sum, const base::Decimal& amount) {
      return add_into(sum, amount, row, "statement");
    };
    const base::Decimal due = figure_or_zero(statement.group, "due");
    // Creates the account's entry before the replacement check, so an account whose statements
    // were all replaced still counts among the artists.
    AccountTotals& totals = accounts[statement.account];
    if (auto added = add(figures.paid, due); !added) return std::unexpected(added.error());
    if (auto added = add(totals.paid, due); !added) return std::unexpected(added.error());
    // What was paid adds up over replacements, but earnings must count once. If a statement with
    // earned 100 and due 100 is replaced by one with earned 120 and due 20, both in the year, the
    // result is paid 120, earned 120 and one statement.
    if (issued->replaced_by.contains(id)) continue;

    EarnedRecouped found;
    if (statement.imported) {
      const json* stated = member(statement.group, "figures");
      const json none;
      found = {figure_or_zero(stated == nullptr ? none : *stated, "royalty"),
               figure_or_zero(stated == nullptr ? none : *stated, "recouped"), true};
    } else {
      auto read = snapshot_figures(blobs, statement);
      if (!read) return std::unexpected(std::move(read.error()));
      found = std::move(*read);
    }
    // An unreadable statement goes on with zeros and is also counted in `statements`, so the two
    // counts overlap.
    if (!found.readable) ++figures.unreadable;
    for (auto [sum, amount] : {std::pair{&figures.earned, &found.earned}, std::pair{&figures.recouped, &found.recouped},
                               std::pair{&totals.earned, &found.earned}}) {
      if (auto added = add(*sum, *amount); !added) return std::unexpected(added.error());
    }
    ++figures.statements;
  }
  figures.artists = accounts.size();
  return accounts;
}

std::expected<std::vector<statement::TopEarner>, PeriodsError> top_earners(
    store::WorkspaceDb& db, const std::map<std::string, AccountTotals>& accounts) {
  std::vector<statement::TopEarner> top;
  for (const auto& [account, totals] : accounts) {
    // Names are read for all accounts before sorting, because the name settles ties in earnings.
    auto name = periods::account_name(db, account);
    if (!name) return std::unexpected(from_store(std::move(name.error())));
    top.push_back({account, std::move(*name), totals.earned, totals.paid});
  }
  // Accounts come from a map ordered by id, and the stable sort keeps that order where both
  // earnings and name are equal.
  std::stable_sort(top.begin(), top.end(), [](const statement::TopEarner& a, const statement::TopEarner& b) {
    if (a.earned != b.earned) return a.earned > b.earned;
    return a.name < b.name;
  });
  if (top.size() > 5) top.resize(5);
  return top;
}

std::expected<std::vector<statement::ExpiringDate>, PeriodsError> expiring_dates(store::WorkspaceDb& db,
                                                                                 std::string_view today) {
  const std::int64_t first_day = base::parse_iso_date(today).value_or(0);
  auto ids = store::list_row_ids(db, "key_date");
  if (!ids) return std::unexpected(from_store(std::move(ids.error())));
  std::vector<statement::ExpiringDate> dates;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "key_date", id);
    if (!row) return std::unexpected(from_store(std::move(row.error())));
    // A listed id may have no row to read; it is skipped, not treated as an error.
    if (!row->has_value()) continue;
    const store::Groups& groups = (*row)->groups;
    // Only a text other than "open" excludes a date: a missing status or one that is not text
    // counts as open.
    if (const auto status = groups.find("status"); status != groups.end()) {
      const json* text = member(status->second, "status");
      if (text != nullptr && text->is_string() && text->get_ref<const std::string&>() != "open") continue;
    }
    const auto what = groups.find("what");
    if (what == groups.end()) continue;
    const json* date = member(what->second, "date");
    if (date == nullptr || !date->is_string()) continue;
    const auto day = base::parse_iso_date(date->get_ref<const std::string&>());
    if (!day || *day < first_day || *day > first_day + kWindowDays) continue;
    statement::ExpiringDate entry;
    const json* label = member(what->second, "label");
    const json* kind = member(what->second, "kind");
    // The label is preferred, then the kind, then the fixed word "custom", so an entry is kept
    // even without either.
    entry.what = label != nullptr && label->is_string() ? label->get<std::string>()
                 : kind != nullptr && kind->is_string() ? kind->get<std::string>()
                                                        : "custom";
    if (const json* account = member(what->second, "account"); account != nullptr && account->is_string()) {
      entry.account = account->get<std::string>();
      auto name = periods::account_name(db, *entry.account);
      if (!name) return std::unexpected(from_store(std::move(name.error())));
      entry.name = std::move(*name);
    }
    entry.date = date->get<std::string>();
    dates.push_back(std::move(entry));
  }
  // Dates are compared as text, which follows the calendar for "YYYY-MM-DD" because year, month
  // and day have fixed widths. Equal dates keep the order of the listed ids.
  std::stable_sort(dates.begin(), dates.end(),
                   [](const statement::ExpiringDate& a, const statement::ExpiringDate& b) { return a.date < b.date; });
  return dates;
}

}  // namespace

std::expected<std::vector<std::int32_t>, PeriodsError> report_years(store::WorkspaceDb& db,
                                                                    const store::BlobStore& blobs) {
  auto reports = load_reports(db, blobs, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  // The descending set both removes repeated years and gives the newest-first order of the result.
  std::set<std::int32_t, std::greater<>> years;
  for (const LoadedReport& report : *reports) {
    auto read = for_each_line_piece(report, [&](std::span<const reports::Line> piece) {
      for (const reports::Line& line : piece) years.insert(line.sale_month.year);
      return true;
    });
    if (!read) return std::unexpected(std::move(read.error()));
  }
  auto ids = store::list_row_ids(db, "statement");
  if (!ids) return std::unexpected(from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "statement", id);
    if (!row) return std::unexpected(from_store(std::move(row.error())));
    // The statement rows are read directly here, so unfrozen ones must be passed over by hand.
    if (!row->has_value() || !(*row)->frozen) continue;  // never issued
    const auto group = (*row)->groups.find("statement");
    if (group == (*row)->groups.end() || !group->second.is_object()) continue;
    const periods::IssuedStatement statement = periods::read_statement_group(id, group->second);
    if (statement.period) years.insert(statement.period->to.year);
  }
  return std::vector<std::int32_t>(years.begin(), years.end());
}

std::expected<YearlyFigures, PeriodsError> yearly_figures(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          std::int32_t year, std::string_view currency,
                                                          std::string_view today) {
  YearlyFigures figures;
  figures.year = year;
  figures.currency = std::string(currency);
  auto history = periods::load_runs_and_corrections(db);
  if (!history) return std::unexpected(std::move(history.error()));
  // An error in any step returns at once, and the local `figures` with its partial sums is
  // dropped.
  if (auto added = add_lines(db, blobs, *history, figures); !added) return std::unexpected(added.error());
  auto accounts = add_statements(db, blobs, figures);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto top = top_earners(db, *accounts);
  if (!top) return std::unexpected(std::move(top.error()));
  figures.top = std::move(*top);
  auto expiring = expiring_dates(db, today);
  if (!expiring) return std::unexpected(std::move(expiring.error()));
  figures.expiring = std::move(*expiring);
  return figures;
}

}  // namespace tallyhand::statement_run
