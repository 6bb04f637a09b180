/*
 * Each problem goes through `ItemCollector::take`, where a visit picks the `handle` overload for
 * its type. That overload raises a counter, adds a direct item, or resolves an account through the
 * deals or the store and adds an account item. The lists and counters stay apart until `items`
 * joins them in their fixed order, so it must run last. Only the account lookups can fail, and the
 * first failure drops the items gathered so far.
 */
#include "statement_run/deal_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "periods/account_names.hpp"
#include "statement_run/correction_lookups.hpp"

namespace tallyhand::statement_run {
namespace {

using json = nlohmann::json;
using AccountAndName = std::pair<std::string, std::string>;
using Named = std::expected<AccountAndName, store::StoreError>;
using Handled = std::expected<void, store::StoreError>;

json item(std::string_view code) { return {{"level", "blocker"}, {"code", code}}; }

json counted_item(std::string_view code, std::uint64_t count) {
  json counted = item(code);
  counted["count"] = count;
  return counted;
}

// Takes the account by value because it moves into the result; the name lookup must come before
// that move.
Named named_account(store::WorkspaceDb& db, std::string account) {
  auto name = periods::account_name(db, account);
  if (!name) return std::unexpected(std::move(name.error()));
  return AccountAndName{std::move(account), std::move(*name)};
}

// The account a `DuplicatePrior` names: "pot <id>" through the pot's deals, anything else as
// "<word> <account id>" (or the whole text when it holds no space).
Named duplicate_prior_account(std::span<const terms::Deal> deals, store::WorkspaceDb& db, std::string_view what) {
  // Only the first space splits the text: "pot a b" gives the word "pot" and the id "a b". A first
  // word other than "pot" is dropped and the rest is read as an account id.
  const std::size_t space = what.find(' ');
  if (space == std::string_view::npos) return named_account(db, std::string(what));
  const std::string_view rest = what.substr(space + 1);
  if (what.substr(0, space) == "pot") return pot_account_name(deals, db, rest);
  return named_account(db, std::string(rest));
}

// Sorts the problems into the item lists and counters as they come.
class ItemCollector {
 public:
  ItemCollector(store::WorkspaceDb& db, std::span<const terms::Deal> deals) : db_(db), deals_(deals) {}

  // The visit must compile for each alternative of the variant, so a new problem kind without a
  // matching `handle` overload breaks the build instead of being skipped at run time.
  Handled take(const royalty::RoyaltyProblem& problem) {
    return std::visit([this](const auto& kind) { return handle(kind); }, problem);
  }

  // Callable only on an expiring collector, because it moves the collected items out of the lists.
  std::vector<json> items() && {
    std::vector<json> out;
    // The 3 leaves room for the counted items "unmatched", "other_currency" and "other". With two
    // direct items and one account item, six places are reserved, and a counter still at zero
    // leaves its place unused.
    out.reserve(direct_.size() + accounts_.size() + 3);
    if (unmatched_ > 0) out.push_back(counted_item("unmatched", unmatched_));
    std::ranges::move(direct_, std::back_inserter(out));
    std::ranges::move(accounts_, std::back_inserter(out));
    if (other_currency_ > 0) out.push_back(counted_item("other_currency", other_currency_));
    if (other_ > 0) out.push_back(counted_item("other", other_));
    return out;
  }

 private:
  Handled direct(json entry) {
    direct_.push_back(std::move(entry));
    return {};
  }

  // Receives the finished lookup, so the deal, pot and account handlers share one failure path.
  // The lookup has already read its row by the time `push_deal_problem` decides whether the item
  // is a repeat.
  Handled account_item(std::string_view code, Named named) {
    if (!named) return std::unexpected(std::move(named.error()));
    push_deal_problem(accounts_, code, named->first, named->second);
    return {};
  }

  Handled of_deal(std::string_view code, const std::string& deal) {
    return account_item(code, deal_account_name(deals_, db_, deal));
  }

  Handled of_pot(std::string_view code, const std::string& pot) {
    return account_item(code, pot_account_name(deals_, db_, pot));
  }

  // Cannot fail; it returns `Handled` so that counting handlers have the same result type as those
  // that read the store, as the visit requires.
  Handled count(std::uint64_t& counter) {
    ++counter;
    return {};
  }

  // Shares its counter with the three adjustment kinds below, so one of each of the four gives a
  // single "other" item with count 4.
  Handled handle(const royalty::BackwardsPeriod&) { return count(other_); }
  Handled handle(const royalty::UnmatchedLine&) { return count(unmatched_); }
  Handled handle(const royalty::MissingRate& p) {
    json entry = item("missing_rate");
    entry["currency"] = p.currency;
    return direct(std::move(entry));
  }
  Handled handle(const royalty::NoCatchAllRule& p) { return of_deal("no_catch_all", p.deal); }
  Handled handle(const royalty::SharesNotOne& p) { return of_deal("shares_not_one", p.deal); }
  Handled handle(const royalty::OverlappingDeals&) { return direct(item("overlapping")); }
  // This problem carries the account id itself, so no deal or pot has to be searched first.
  Handled handle(const royalty::BeneficiariesDiffer& p) {
    return account_item("beneficiaries_differ", named_account(db_, p.account));
  }
  Handled handle(const royalty::PotScopesDiffer& p) { return of_pot("pot_scopes_differ", p.pot); }
  Handled handle(const royalty::PotOverShared& p) { return of_pot("pot_over_shared", p.pot); }
  Handled handle(const royalty::DuplicatePrior& p) {
    return account_item("duplicate_prior", duplicate_prior_account(deals_, db_, p.what));
  }
  Handled handle(const royalty::GapBeforePeriod& p) {
    json entry = item("gap");
    entry["from"] = p.expected_from.to_text();
    return direct(std::move(entry));
  }
  Handled handle(const royalty::BadPaidFrom& p) { return of_deal("bad_paid_from", p.deal); }
  Handled handle(const royalty::TooManyEscalations& p) { return of_deal("too_many_escalations", p.deal); }
  Handled handle(const royalty::PaidFromExceedsSource& p) { return of_deal("points_exceed", p.deal); }
  Handled handle(const royalty::MoneyInOtherCurrency&) { return count(other_currency_); }
  Handled handle(const royalty::IssuedPeriodsOverlap&) { return direct(item("issued_periods_overlap")); }
  Handled handle(const royalty::AdjustmentWithoutDeal&) { return count(other_); }
  Handled handle(const royalty::AdjustmentUnknownPot&) { return count(other_); }
  Handled handle(const royalty::AdjustmentUnknownDeal&) { return count(other_); }
  Handled handle(const royalty::CorrectionRace&) { return direct(item("correction_race")); }
  Handled handle(const royalty::CorrectionConflict&) { return direct(item("correction_conflict")); }
  Handled handle(const royalty::RatesTie& p) { return of_deal("rates_tie", p.deal); }

  // The collector owns neither the store nor the deals; both must outlive it, which holds for the
  // local one in `problem_codes`.
  store::WorkspaceDb& db_;
  std::span<const terms::Deal> deals_;
  // Kept apart from `accounts_` because repeats are allowed here, while `push_deal_problem`
  // compares a new item with those already in its list.
  std::vector<json> direct_;
  std::vector<json> accounts_;
  std::uint64_t unmatched_ = 0;
  std::uint64_t other_currency_ = 0;
  std::uint64_t other_ = 0;
};

}  // namespace

std::expected<std::vector<json>, store::StoreError> problem_codes(store::WorkspaceDb& db,
                                                                  std::span<const terms::Deal> deals,
                                                                  std::span<const royalty::RoyaltyProblem> problems) {
  ItemCollector collector(db, deals);
  for (const royalty::RoyaltyProblem& problem : problems) {
    if (auto handled = collector.take(problem); !handled) return std::unexpected(std::move(handled.error()));
  }
  // The move is what allows the call, since `items` accepts only an expiring collector.
  return std::move(collector).items();
}

void push_deal_problem(std::vector<json>& items, std::string_view code, std::string_view account,
                       std::string_view name) {
  json entry = item(code);
  entry["name"] = name;
  entry["account"] = account;
  // Compares whole objects, so code, account and name must all match. Two deals of one account
  // that both report "rates_tie" leave one item, while "rates_tie" and "no_catch_all" for that
  // account leave two. The scan keeps the order of first appearance.
  if (std::ranges::find(items, entry) == items.end()) items.push_back(std::move(entry));
}

std::expected<AccountAndName, store::StoreError> deal_account_name(std::span<const terms::Deal> deals,
                                                                   store::WorkspaceDb& db, std::string_view deal) {
  // A null result means no deal has the id. The id then stands in as the account, and the name
  // lookup runs with it.
  const terms::Deal* found = find_deal(deals, deal);
  return named_account(db, found != nullptr ? found->account : std::string(deal));
}

std::expected<AccountAndName, store::StoreError> pot_account_name(std::span<const terms::Deal> deals,
                                                                  store::WorkspaceDb& db, std::string_view pot) {
  // `get_if` gives null for a deal with another model, so the null test must come before the pot
  // is compared. The first match in the order of `deals` decides the account.
  const auto in_pot = std::ranges::find_if(deals, [&](const terms::Deal& deal) {
    const auto* split = std::get_if<terms::ProfitSplit>(&deal.model);
    return split != nullptr && split->pot == pot;
  });
  if (in_pot != deals.end()) return named_account(db, in_pot->account);
  // Reached when no deal shares the pot, so the name comes from the pot itself. With the account
  // left empty, items of the same code for two such pots differ by name alone.
  auto name = load_pot(db, pot);
  if (!name) return std::unexpected(std::move(name.error()));
  return AccountAndName{std::string(), std::move(*name)};
}

}  // namespace tallyhand::statement_run
