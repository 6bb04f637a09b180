// The check items of a period that the royalty engine call refused: every `RoyaltyProblem` of
// the refusal turned into what the label sees, with deal and pot problems attributed to the
// account that owns them and named by that account's name.
//
// A check item is a JSON object, keys in byte order, always with "level" "blocker" and a
// "code", and with the details of its code:
//
//   code                     from                      details
//   "unmatched"              UnmatchedLine             "count"
//   "missing_rate"           MissingRate               "currency"
//   "overlapping"            OverlappingDeals          none
//   "gap"                    GapBeforePeriod           "from": the expected month, "YYYY-MM"
//   "issued_periods_overlap" IssuedPeriodsOverlap      none
//   "correction_race"        CorrectionRace            none
//   "correction_conflict"    CorrectionConflict        none
//   "no_catch_all"           NoCatchAllRule            "account", "name"
//   "shares_not_one"         SharesNotOne              "account", "name"
//   "beneficiaries_differ"   BeneficiariesDiffer       "account", "name"
//   "pot_scopes_differ"      PotScopesDiffer           "account", "name"
//   "pot_over_shared"        PotOverShared             "account", "name"
//   "duplicate_prior"        DuplicatePrior            "account", "name"
//   "bad_paid_from"          BadPaidFrom               "account", "name"
//   "too_many_escalations"   TooManyEscalations        "account", "name"
//   "points_exceed"          PaidFromExceedsSource     "account", "name"
//   "rates_tie"              RatesTie                  "account", "name"
//   "other_currency"         MoneyInOtherCurrency      "count"
//   "other"                  BackwardsPeriod and the   "count"
//                            three adjustment kinds
//
// Items come in this order: the "unmatched" item, the direct items (those without "account")
// in problem order, the account items in order of first appearance, the "other_currency" item,
// the "other" item. Direct items are never merged (two equal problems give two equal items);
// account items are: two deals of one account with the same problem give one item. Items carry
// codes, ids, names and counts only, in no language; the interface words them.
//
// The statement run's preview and issue report the items as the period's blockers, the
// statement computation of a correction as the statement's, and the period readiness view shows
// them in its checklist.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "royalty/problem.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {

// The check items of `problems`, in the order above. `deals` are the period's run-input deals in
// run-input order (deal id order); only their `id`, `account` and profit-split pot are read. The
// account (or pot) row is read for every account problem, even one whose item merges into an
// earlier one; the first store failure ends the call and no partial list is returned. A deal id
// that no deal carries stands as the account id; a pot that no deal shares gives the empty
// "account" and the pot's name. An empty problem list gives no items. Reads only.
std::expected<std::vector<nlohmann::json>, store::StoreError> problem_codes(store::WorkspaceDb& db,
                                                                            std::span<const terms::Deal> deals,
                                                                            std::span<const royalty::RoyaltyProblem> problems);

// Appends {"level": "blocker", "code", "name", "account"} to `items` unless an equal item is
// already there.
void push_deal_problem(std::vector<nlohmann::json>& items, std::string_view code, std::string_view account,
                       std::string_view name);

// (account id, name) of the deal: the account of the first deal with that id, or the deal id
// itself when no deal has it; named by `account_name`.
std::expected<std::pair<std::string, std::string>, store::StoreError> deal_account_name(
    std::span<const terms::Deal> deals, store::WorkspaceDb& db, std::string_view deal);

// (account id, name) of the pot: the account of the first profit-split deal of that pot, named by
// `account_name`; when no deal is in the pot, the empty account and the pot's name (`load_pot`).
std::expected<std::pair<std::string, std::string>, store::StoreError> pot_account_name(
    std::span<const terms::Deal> deals, store::WorkspaceDb& db, std::string_view pot);

}  // namespace tallyhand::statement_run
