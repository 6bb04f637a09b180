/*
 * Works out where each account stands against its unrecouped balance in the current period.
 * account_recoupment first has period_source settle the period and load either the issued figures
 * or a draft, then figures_of picks one source per account, with the ledger balance as the last
 * resort. From those figures come the split of the opening balance, the months counted and the
 * months still to go. The engine is reached only through the DraftOutcome passed in, so a caller
 * chooses between preview_draft and no_draft. account_recoupment_json turns the result into JSON,
 * and recoupment_highlights filters that JSON rather than the structs.
 */
#include "pulse/recoupment.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "contracts/balances.hpp"
#include "statement_run/loaded_reports.hpp"
#include "desk/statement_history.hpp"
#include "periods/account_names.hpp"
#include "periods/history.hpp"
#include "pulse/month_text.hpp"
#include "statement_run/stated_figures.hpp"
#include "statement_run/run.hpp"
#include "statement_run/stored_statements.hpp"
#include "store/read.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::pulse {
namespace {

using json = nlohmann::json;
using periods::PeriodsError;

// Where the figures of the current period come from.
struct PeriodSource {
  // At most one of `draft` and `issued` is set, depending on whether the period's run is frozen.
  // Both stay empty when there is no period or the draft source returns nothing, and each account
  // then falls back to the ledger.
  std::optional<base::Period> period;
  std::optional<DraftAccounts> draft;
  std::optional<std::map<std::string, AccountFigures>> issued;
  // What each issued statement of the period brought forward, as its snapshot states it.
  std::map<std::string, base::Decimal> issued_brought_forward;
};

std::expected<std::map<std::string, base::Decimal>, PeriodsError> issued_brought_forward(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const base::Period& period) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  std::map<std::string, base::Decimal> forward;
  for (const periods::IssuedStatement* statement : statement_run::live_statements_of_run(*issued, run_id(period))) {
    auto snapshot = statement_run::load_statement_snapshot(blobs, *statement);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // A snapshot that does not state the figure leaves the account out of the map instead of
    // storing a zero. account_recoupment relies on that difference: an account not found here gets
    // its brought-forward part from the earlier ledger balance, while a stated zero is taken as it
    // is.
    if (snapshot->figures.is_object() && snapshot->figures.contains("brought_forward")) {
      forward[statement->account] = statement_run::figure_or_zero(snapshot->figures, "brought_forward");
    }
  }
  return forward;
}

std::expected<std::optional<base::Period>, PeriodsError> current_period(store::WorkspaceDb& db) {
  auto history = desk::load_statement_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  auto spans = statement_run::report_spans(db);
  if (!spans) return std::unexpected(PeriodsError::from_store(std::move(spans.error())));
  return desk::current_period(*history, *spans);
}

std::expected<PeriodSource, PeriodsError> period_source(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                        std::string_view currency, const DraftOutcome& draft) {
  PeriodSource source;
  auto period = current_period(db);
  if (!period) return std::unexpected(std::move(period.error()));
  source.period = *period;
  // Without a period there is no run to look up and nothing to draft, so the source goes back
  // empty and the accounts are read from the ledger.
  if (!source.period) return source;
  auto run = store::read_row(db, "statement_run", run_id(*source.period));
  if (!run) return std::unexpected(PeriodsError::from_store(std::move(run.error())));
  // A frozen run row is what marks the period as issued. From then on the snapshots are used and
  // the draft function is not called, so reports imported later do not move these figures.
  if (*run && (*run)->frozen) {
    auto issued = issued_run_figures(db, blobs, *source.period);
    if (!issued) return std::unexpected(std::move(issued.error()));
    source.issued = std::move(*issued);
    auto forward = issued_brought_forward(db, blobs, *source.period);
    if (!forward) return std::unexpected(std::move(forward.error()));
    source.issued_brought_forward = std::move(*forward);
    return source;
  }
  auto drafted = draft(*source.period, currency);
  if (!drafted) return std::unexpected(std::move(drafted.error()));
  // May be empty without being a failure, namely when the draft source had no result to give.
  source.draft = std::move(*drafted);
  return source;
}

// Opening and closing balance are the same and nothing is earned, so an account read from here is
// not reported as just recouped and gets no number of months. An account without a balance has
// four zeros.
AccountFigures ledger_figures(const std::map<std::string, base::Decimal>& balances, const std::string& account) {
  AccountFigures figures;
  if (const auto balance = balances.find(account); balance != balances.end()) {
    figures.unrecouped_open = balance->second;
    figures.unrecouped_close = balance->second;
  }
  return figures;
}

// The account's figures from the first source that has it.
AccountFigures figures_of(const PeriodSource& source,
                                           const std::map<std::string, base::Decimal>& balances,
                                           const std::string& account) {
  // The choice is made per account: one that the draft or the issued run does not list takes its
  // ledger balance, even while others in the same call use the period's figures.
  if (source.draft) {
    const auto found = std::ranges::find(*source.draft, account, &DraftAccounts::value_type::first);
    if (found != source.draft->end()) return found->second;
  }
  if (source.issued) {
    if (const auto found = source.issued->find(account); found != source.issued->end()) return found->second;
  }
  return ledger_figures(balances, account);
}

// Goes through the decimal text, so a number too large for 64 bits shows up as a parse error
// instead of wrapping. A text of which only the front part reads as a number is refused as well.
std::optional<std::int64_t> whole_number(const base::Decimal& value) {
  const std::string text = value.truncate(0).to_string();
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

json copied(const json& element, const char* key) {
  const auto found = element.find(key);
  return found == element.end() ? json(nullptr) : *found;
}

}  // namespace

// Nothing is computed here; the preview is asked for when the returned function is called, which
// period_source does only for a period that is not issued.
DraftOutcome preview_draft(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  return [&db, &blobs](const base::Period& period,
                       std::string_view currency) -> std::expected<std::optional<DraftAccounts>, PeriodsError> {
    // The shared outcome: only its statements' figures are read, so nothing needs copying.
    auto preview = statement_run::shared_preview(db, blobs, period, currency);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const statement_run::EngineResult& outcome = **preview;
    // Two layers are opened in turn: the outer one fails when the preview could not be loaded,
    // which ends the call, and this one is empty when the engine reported problems, which merely
    // leaves the period without a draft.
    if (!outcome) return std::nullopt;
    DraftAccounts accounts;
    for (const royalty::StatementFigures& account : outcome->statements) {
      // Filled by position, and all four fields have the same type, so a changed field order in
      // AccountFigures would swap amounts without an error. issued_run_figures depends on the same
      // order.
      accounts.emplace_back(account.account, AccountFigures{account.earned, account.recouped, account.unrecouped_open,
                                                            account.unrecouped_close});
    }
    return accounts;
  };
}

// An unissued period then shows ledger balances with nothing earned, while issued periods are
// unaffected.
DraftOutcome no_draft() {
  return [](const base::Period&, std::string_view) -> std::expected<std::optional<DraftAccounts>, PeriodsError> {
    return std::nullopt;
  };
}

json AccountRecoupment::to_json() const {
  return json{{"account", account},
              {"name", name},
              {"unrecoupedOpen", terms::cents_or_zero(figures.unrecouped_open)},
              {"broughtForward", terms::cents_or_zero(brought_forward)},
              {"bookedInPeriod", terms::cents_or_zero(booked)},
              {"earnedSoFar", terms::cents_or_zero(figures.earned)},
              {"recoupedSoFar", terms::cents_or_zero(figures.recouped)},
              {"unrecoupedNow", terms::cents_or_zero(figures.unrecouped_close)},
              {"monthsElapsed", months_elapsed},
              {"recoupsInMonths", recoups_in_months ? json(*recoups_in_months) : json(nullptr)},
              {"justRecouped", just_recouped}};
}

// January to June 2024 gives "run-2024-01-2024-06". The text is both the row id looked up in
// "statement_run" and the key by which the run's live statements are found, so its form has to
// match the stored ids.
std::string run_id(const base::Period& period) { return "run-" + period.from.to_text() + "-" + period.to.to_text(); }

std::expected<std::map<std::string, AccountFigures>, PeriodsError> issued_run_figures(store::WorkspaceDb& db,
                                                                                      const store::BlobStore& blobs,
                                                                                      const base::Period& period) {
  auto issued = periods::load_issued_statements(db);
  if (!issued) return std::unexpected(PeriodsError::from_store(std::move(issued.error())));
  std::map<std::string, AccountFigures> figures;
  for (const periods::IssuedStatement* statement : statement_run::live_statements_of_run(*issued, run_id(period))) {
    auto snapshot = statement_run::load_statement_snapshot(blobs, *statement);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const json& stated = snapshot->figures;
    figures[statement->account] = AccountFigures{
        statement_run::figure_or_zero(stated, "earned"), statement_run::figure_or_zero(stated, "recouped"),
        statement_run::figure_or_zero(stated, "unrecouped_open"),
        statement_run::read_settlement(stated).unrecouped_close};
  }
  return figures;
}

std::int64_t months_elapsed(const base::Period& period, const std::optional<base::YearMonthParts>& today) {
  std::int64_t months = base::months_between(period.from, period.to);
  // For a period from 2024-01 to 2024-06, a day in 2024-03 gives 3 and one in 2024-09 gives 6, as
  // the last month caps it. A day in 2023-12 skips this line and leaves the whole period, also 6.
  if (today && period.from <= *today) months = base::months_between(period.from, std::min(*today, period.to));
  // The difference between two months leaves out the first one, so 1 is added. Raising a negative
  // difference to 0 beforehand keeps the result at 1 or more, which recoups_in needs as its
  // divisor.
  return std::max<std::int64_t>(months, 0) + 1;
}

// With 600 earned in 3 months the average is 200, so a balance of 1000 takes 5 months and one of
// 1001 takes 6, since 5.005 is rounded up.
std::optional<std::int64_t> recoups_in(const AccountFigures& figures, std::int64_t months_elapsed) {
  const base::Decimal zero;
  if (months_elapsed <= 0 || figures.unrecouped_close <= zero) return std::nullopt;
  const auto average = figures.earned.div(base::Decimal::from_int(months_elapsed));
  // Returns can push the earnings of a period below zero; at such a rate, or at zero, the balance
  // would not clear, so there is no number to give.
  if (!average || *average <= zero) return std::nullopt;
  const auto months = figures.unrecouped_close.div(*average);
  if (!months) return std::nullopt;
  auto whole = whole_number(*months);
  if (!whole) return std::nullopt;
  if (*months > months->truncate(0)) {
    // Adding one to the largest 64-bit value would be signed overflow, which is undefined, so the
    // count is given up instead.
    if (*whole == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    ++*whole;
  }
  return whole;
}

std::expected<std::vector<AccountRecoupment>, PeriodsError> account_recoupment(store::WorkspaceDb& db,
                                                                               const store::BlobStore& blobs,
                                                                               std::string_view currency,
                                                                               std::string_view today,
                                                                               const DraftOutcome& draft) {
  auto source = period_source(db, blobs, currency, draft);
  if (!source) return std::unexpected(std::move(source.error()));
  // An account the period's figures leave out opens the period with what was booked by its end.
  auto balances = contracts::unrecouped_balances(
      db, source->period ? std::optional(source->period->to) : std::nullopt);
  if (!balances) return std::unexpected(std::move(balances.error()));
  // What was still to recoup before the period's first month: the part of the opening balance
  // the statement brings forward, the rest being what the period books.
  std::map<std::string, base::Decimal> before;
  if (source->period) {
    // When there is no earlier month to go back to, `before` stays empty and an account without a
    // stated figure has its whole opening balance treated as booked in the period.
    if (const auto last = base::previous_month(source->period->from)) {
      auto earlier = contracts::unrecouped_balances(db, *last);
      if (!earlier) return std::unexpected(std::move(earlier.error()));
      before = std::move(*earlier);
    }
  }
  const auto today_month = parse_month_text(today);
  // The months of the period run whether or not its figures could be computed yet.
  const bool counts_months = source->period.has_value();

  auto ids = store::list_row_ids(db, "account");
  if (!ids) return std::unexpected(PeriodsError::from_store(std::move(ids.error())));
  std::vector<AccountRecoupment> accounts;
  accounts.reserve(ids->size());
  // Taken by reference because the id is moved into the result at the end of the loop body; every
  // lookup by id has to stay above that move.
  for (std::string& id : *ids) {
    auto name = periods::account_name(db, id);
    if (!name) return std::unexpected(PeriodsError::from_store(std::move(name.error())));
    AccountRecoupment account;
    account.figures = figures_of(*source, *balances, id);
    const auto stated = source->issued_brought_forward.find(id);
    // With no period there are no months in which anything could be booked, so the whole balance
    // counts as brought forward and `booked` comes to zero.
    if (!source->period) {
      account.brought_forward = account.figures.unrecouped_open;
    } else if (stated != source->issued_brought_forward.end()) {
      account.brought_forward = stated->second;
    } else if (const auto found = before.find(id); found != before.end()) {
      // The smaller value keeps `booked` from going negative. An earlier balance of 500 with an
      // opening of 700 splits into 500 and 200; with an opening of 300 it splits into 300 and 0.
      account.brought_forward = std::min(found->second, account.figures.unrecouped_open);
    }
    if (auto booked = account.figures.unrecouped_open.sub(account.brought_forward)) account.booked = *booked;
    // Without a period the count is set to 1, the least that months_elapsed itself returns.
    account.months_elapsed = counts_months ? months_elapsed(*source->period, today_month) : 1;
    account.recoups_in_months = recoups_in(account.figures, account.months_elapsed);
    // Compares the unrounded amounts: the account must have opened with something to recoup and
    // closed at exactly zero, so a remainder below one cent still counts as open.
    account.just_recouped =
        account.figures.unrecouped_open > base::Decimal() && account.figures.unrecouped_close == base::Decimal();
    account.name = std::move(*name);
    account.account = std::move(id);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::expected<json, PeriodsError> account_recoupment_json(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          std::string_view currency, std::string_view today,
                                                          const DraftOutcome& draft) {
  auto accounts = account_recoupment(db, blobs, currency, today, draft);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  json answer = json::array();
  for (const AccountRecoupment& account : *accounts) answer.push_back(account.to_json());
  return answer;
}

// Reads the JSON defensively, by key and type, so it also accepts arrays that
// account_recoupment_json did not build; anything other than an array gives an empty one.
json recoupment_highlights(const json& accounts) {
  json picked = json::array();
  if (!accounts.is_array()) return picked;
  for (const json& element : accounts) {
    if (!element.is_object()) continue;
    const json just = copied(element, "justRecouped");
    const json months = copied(element, "recoupsInMonths");
    // Unsigned numbers are compared as unsigned, because a value above the signed range would turn
    // negative when read as signed and pass as below 2. A count of 1 is picked and a count of 2 is
    // not; null is no integer, so such an account gets in only through "justRecouped".
    const bool close = (just.is_boolean() && just.get<bool>()) ||
                       (months.is_number_integer() && (months.is_number_unsigned() ? months.get<std::uint64_t>() < 2
                                                                                   : months.get<std::int64_t>() < 2));
    if (!close) continue;
    picked.push_back(json{{"account", copied(element, "account")},
                          {"name", copied(element, "name")},
                          {"justRecouped", just},
                          {"recoupsInMonths", months}});
  }
  return picked;
}

}  // namespace tallyhand::pulse
