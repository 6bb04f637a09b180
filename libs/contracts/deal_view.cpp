/*
 * Builds the JSON list of current deals in two stages. deal_version_view first fills one
 * ViewTables with the deals, the balances, the version history and the ledger lists; deal_entry
 * then turns each deal into an object by lookups in those tables, with further store reads for the
 * account, the contract reference and the payee names. The ledger is walked once and grouped by
 * target, so deals on one account draw on the same list. The first failure is passed up and ends
 * the call, so a partial array is not returned. fits_simple_form judges the deal alone and reads
 * no store.
 */
#include "contracts/deal_view.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/balances.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/json_fields.hpp"
#include "periods/account_names.hpp"
#include "periods/ledger.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;
using periods::PeriodsError;

// Moves the error out of the result, so the caller must have checked that it holds one and must
// not read it again.
template <typename T>
std::unexpected<PeriodsError> store_failure(std::expected<T, store::StoreError>& result) {
  return std::unexpected(PeriodsError::from_store(std::move(result.error())));
}

// Deal id -> (version, row id) of its approved versions, newest first.
using VersionHistory = std::map<std::string, std::vector<std::pair<std::uint32_t, std::string>>>;

// One pass over the table serves all deals. A row that is not frozen, has no "terms" group or does
// not read as a deal is skipped; only a store failure ends the pass.
std::expected<VersionHistory, PeriodsError> version_history(store::WorkspaceDb& db) {
  auto ids = store::list_row_ids(db, "deal_version");
  if (!ids) return store_failure(ids);
  VersionHistory history;
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, "deal_version", id);
    if (!row) return store_failure(row);
    // A listed id may give no row, so that is tested before the frozen flag is read.
    if (!*row || !(*row)->frozen) continue;
    const auto group = (*row)->groups.find("terms");
    if (group == (*row)->groups.end()) continue;
    const auto deal = terms::read_deal(group->second);
    if (!deal) continue;
    history[deal->id].emplace_back(deal->version, id);
  }
  // Sorting through reverse iterators leaves the vector in descending order: versions 1, 3, 2
  // become 3, 2, 1. Equal versions are ordered by row id, the larger first.
  for (auto& [deal, versions] : history) std::sort(versions.rbegin(), versions.rend());
  return history;
}

// One entry of a ledger list, with its sort key.
struct LedgerItem {
  // The booked month is kept beside the JSON because the entry's "dated" may show another month,
  // while the list is ordered by the month that counts.
  base::YearMonthParts booked;
  std::string row;
  json entry;
};
using LedgerKey = std::pair<terms::LedgerTarget::Kind, std::string>;
using LedgerLists = std::map<LedgerKey, std::vector<LedgerItem>>;

std::string_view ledger_kind_word(terms::LedgerKind kind) {
  switch (kind) {
    case terms::LedgerKind::opening_unrecouped: return "opening";
    case terms::LedgerKind::advance: return "advance";
    case terms::LedgerKind::cost: return "cost";
  }
  // Reached only by a value outside the cases above; it still needs a word to return.
  return "cost";
}

// The payload of the entry's latest "described" event, or null.
std::expected<json, PeriodsError> description_of(store::WorkspaceDb& db, const std::string& row) {
  auto events = store::read_events(db, "lifecycle_event", "ledger_entry:" + row);
  if (!events) return store_failure(events);
  // The walk runs from the back and stops at the first match, so it relies on read_events
  // returning the oldest event first.
  for (auto event = events->rbegin(); event != events->rend(); ++event) {
    if (event->kind == "described") return event->value;
  }
  // A null payload needs no special case in ledger_entry_object, because text_member reads it as
  // having no members.
  return json(nullptr);
}

// Starts from the booked month and lets the description override what is shown. An entry without a
// description shows its booked month as "dated" and null for "what".
json ledger_entry_object(const std::string& row, const terms::LedgerEntry& entry, const json& description) {
  const std::string booked = entry.booked.to_text();
  json dated = booked;
  json what = nullptr;
  if (const std::string* given = text_member(description, "dated")) dated = *given;
  if (const std::string* given = text_member(description, "what"); given != nullptr && !given->empty()) what = *given;
  // Set only when the shown month differs from the booked one: booked 2024-07 and described as
  // 2024-05 gives "dated" 2024-05 and "countsFrom" 2024-07. It must be worked out before "dated"
  // is moved into the object below.
  const json counts_from = dated.get<std::string>() == booked ? json(nullptr) : json(booked);
  return json{{"row", row},
              {"kind", std::string(ledger_kind_word(entry.kind))},
              {"to", entry.target.kind == terms::LedgerTarget::Kind::pot ? "pot" : "account"},
              {"what", std::move(what)},
              {"dated", std::move(dated)},
              {"countsFrom", counts_from},
              {"amount", terms::cents_or_zero(entry.amount)},
              {"recoupable", terms::rate_basis_points(entry.recoupable)}};
}

// Groups every entry the walk yields by target. The kind is part of the key, so an account and a
// pot with the same id keep separate lists.
std::expected<LedgerLists, PeriodsError> ledger_lists(store::WorkspaceDb& db) {
  LedgerLists lists;
  auto walked = periods::for_each_ledger_entry(
      db, [&](const std::string& id, const terms::LedgerEntry& entry) -> std::expected<void, PeriodsError> {
        // Costs one event read per ledger entry, made here once and not again for each deal that
        // shows the entry.
        auto description = description_of(db, id);
        if (!description) return std::unexpected(std::move(description.error()));
        lists[{entry.target.kind, entry.target.id}].push_back(
            LedgerItem{entry.booked, id, ledger_entry_object(id, entry, *description)});
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return lists;
}

json deal_ledger(const LedgerLists& lists, const terms::Deal& deal) {
  // The entries are copied out of the shared lists, since another deal on the same account or pot
  // needs them again. That is why they may be moved into the array at the end.
  std::vector<LedgerItem> items;
  const auto append = [&](terms::LedgerTarget::Kind kind, const std::string& id) {
    const auto list = lists.find({kind, id});
    if (list != lists.end()) items.insert(items.end(), list->second.begin(), list->second.end());
  };
  append(terms::LedgerTarget::Kind::account, deal.account);
  // A profit split shows the entries of its pot as well as those of its account; other models have
  // the account's alone.
  if (const auto* split = std::get_if<terms::ProfitSplit>(&deal.model)) append(terms::LedgerTarget::Kind::pot, split->pot);
  // The two lists are merged by booked month, with the row id breaking ties, so the order does not
  // depend on which list was appended first.
  std::stable_sort(items.begin(), items.end(), [](const LedgerItem& a, const LedgerItem& b) {
    return std::tie(a.booked, a.row) < std::tie(b.booked, b.row);
  });
  json out = json::array();
  for (LedgerItem& item : items) out.push_back(std::move(item.entry));
  return out;
}

// The deal's model is tested before the account, so a profit split is reported as such whatever
// kind its account has. For the rest only a stored "points" counts; a missing or other kind gives
// "artist".
std::string kind_word(const terms::Deal& deal, const json& account) {
  if (std::holds_alternative<terms::ProfitSplit>(deal.model)) return "profit_split";
  const std::string* kind = text_member(account, "kind");
  return kind != nullptr && *kind == "points" ? "points" : "artist";
}

// Gives the account of the deal this one is paid from, not that deal's id. It is null when the
// deal is not paid from another, and also when the named deal is not in the list.
json paid_from_account(const terms::Deal& deal, const std::vector<terms::Deal>& deals) {
  const auto* paid = std::get_if<terms::PaidFromDeal>(&deal.paid_from);
  if (paid == nullptr) return nullptr;
  for (const terms::Deal& other : deals) {
    if (other.id == paid->deal) return other.account;
  }
  return nullptr;
}

// Keeps the order of the deal's beneficiaries. A name that cannot be read fails the whole list, so
// no payee is dropped silently.
std::expected<json, PeriodsError> payees_of(store::WorkspaceDb& db, const terms::Deal& deal) {
  json payees = json::array();
  for (const terms::Beneficiary& beneficiary : deal.beneficiaries) {
    auto name = payee_display_name(db, beneficiary.payee);
    if (!name) return store_failure(name);
    payees.push_back(json{{"payee", std::move(*name)}, {"share", terms::rate_basis_points(beneficiary.share)}});
  }
  return payees;
}

// The deals sharing the deal's account, and the smallest minimum payout among them.
struct AccountSiblings {
  json shared_with = json::array();
  base::Decimal minimum;
};

std::expected<AccountSiblings, PeriodsError> siblings_of(store::WorkspaceDb& db, const terms::Deal& deal,
                                                         const std::vector<terms::Deal>& deals) {
  AccountSiblings siblings;
  // Makes the first deal on the account set the minimum, so the starting value of the field never
  // competes. Minimums of 50 and 20 give 20.
  bool first = true;
  for (const terms::Deal& other : deals) {
    if (other.account != deal.account) continue;
    // Runs before the deal itself is skipped below, so its own minimum payout counts even though
    // it is not listed in shared_with.
    if (first || other.min_payout < siblings.minimum) siblings.minimum = other.min_payout;
    first = false;
    if (other.id == deal.id) continue;
    auto reference = periods::deal_contract_reference(db, other);
    if (!reference) return store_failure(reference);
    siblings.shared_with.push_back(json{{"deal", other.id}, {"reference", reference->reference}});
  }
  return siblings;
}

// The order set by version_history is kept. A deal with no approved version on record gets an
// empty array, not null.
json versions_of(const VersionHistory& history, const std::string& deal) {
  json out = json::array();
  const auto versions = history.find(deal);
  if (versions == history.end()) return out;
  for (const auto& [version, row] : versions->second) out.push_back(json{{"version", version}, {"row", row}});
  return out;
}

// An absent member becomes null, so that each entry carries the same keys whatever the deal's
// model.
json terms_key(const json& view, std::string_view key) {
  const json* value = member(view, key);
  return value == nullptr ? json(nullptr) : *value;
}

// The tables built once per call.
struct ViewTables {
  std::vector<terms::Deal> deals;
  // Keyed by account id, so deals on one account show the same unrecouped figure.
  std::map<std::string, base::Decimal> balances;
  VersionHistory history;
  LedgerLists ledger;
};

// Makes every read that can fail before the object is built. Account, reference, payees and
// siblings each end the entry on failure.
std::expected<json, PeriodsError> deal_entry(store::WorkspaceDb& db, const terms::Deal& deal, const ViewTables& tables) {
  auto account = periods::load_identity(db, "account", deal.account);
  if (!account) return store_failure(account);
  auto reference = periods::deal_contract_reference(db, deal);
  if (!reference) return store_failure(reference);
  const json view = terms::terms_to_json(deal);
  auto payees = payees_of(db, deal);
  if (!payees) return std::unexpected(std::move(payees.error()));
  auto siblings = siblings_of(db, deal, tables.deals);
  if (!siblings) return std::unexpected(std::move(siblings.error()));

  // Points into the loaded account, which therefore has to stay alive until the entry is built.
  const std::string* name = text_member(*account, "name");
  const auto balance = tables.balances.find(deal.account);
  const auto* tracks = std::get_if<terms::TracksScope>(&deal.scope);
  json entry{{"deal", deal.id},
             {"version", deal.version},
             {"account", deal.account},
             {"name", name != nullptr ? *name : deal.account},
             {"kind", kind_word(deal, *account)},
             {"reference", reference->reference},
             {"signed", optional_text(reference->signed_on)},
             {"paid_from", paid_from_account(deal, tables.deals)},
             {"payees", std::move(*payees)},
             {"tracks", tracks != nullptr ? json(tracks->tracks) : json(nullptr)},
             {"unrecouped", balance != tables.balances.end() ? terms::cents_or_zero(balance->second) : 0},
             {"accountMinimum", terms::cents_or_zero(siblings->minimum)},
             {"sharedWith", std::move(siblings->shared_with)},
             {"ledger", deal_ledger(tables.ledger, deal)},
             {"versions", versions_of(tables.history, deal.id)},
             {"fits", fits_simple_form(deal)}};
  // These members depend on the deal's model and are copied as terms_to_json writes them; one that
  // it leaves out is null.
  for (const std::string_view key : {"rate", "rates", "step", "reductions", "minimum", "share", "pot"}) {
    entry[std::string(key)] = terms_key(view, key);
  }
  return entry;
}

// An absent list, an empty one and one with a single value all answer false. Only a real choice of
// several values is too much for the form.
template <typename T>
bool names_several(const std::optional<std::vector<T>>& list) {
  return list && list->size() > 1;
}

}  // namespace

bool fits_simple_form(const terms::Deal& deal) {
  const auto* royalty = std::get_if<terms::RoyaltyTerms>(&deal.model);
  // Only royalty terms can be too complex, so any other model passes without further tests.
  if (royalty == nullptr) return true;
  // A catch-all has none of the three lists at all. A list that is present but empty still keeps a
  // rule from counting as one.
  const auto catch_alls = std::count_if(royalty->rules.begin(), royalty->rules.end(), [](const terms::RateRule& rule) {
    return !rule.channels && !rule.territories && !rule.usages;
  });
  if (royalty->rules.empty() || catch_alls != 1) return false;
  for (const terms::RateRule& rule : royalty->rules) {
    if (names_several(rule.channels) || names_several(rule.territories) || names_several(rule.usages)) return false;
  }
  if (royalty->escalations.size() > 1) return false;
  // The size test above leaves at most one escalation, so looking at the front one covers them
  // all; the empty test guards front().
  if (!royalty->escalations.empty() && names_several(royalty->escalations.front().channels)) return false;
  return std::none_of(royalty->abattements.begin(), royalty->abattements.end(), [](const terms::Abattement& abattement) {
    return names_several(abattement.channels) || names_several(abattement.territories);
  });
}

// All four tables are complete before the first entry is built, because siblings_of and
// paid_from_account search the full list of deals.
std::expected<json, PeriodsError> deal_version_view(store::WorkspaceDb& db) {
  ViewTables tables;
  auto deals = load_deal_versions(db);
  if (!deals) return std::unexpected(std::move(deals.error()));
  tables.deals = std::move(*deals);
  auto balances = unrecouped_balances(db);
  if (!balances) return std::unexpected(std::move(balances.error()));
  tables.balances = std::move(*balances);
  auto history = version_history(db);
  if (!history) return std::unexpected(std::move(history.error()));
  tables.history = std::move(*history);
  auto ledger = ledger_lists(db);
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  tables.ledger = std::move(*ledger);

  json answer = json::array();
  // The array follows the order in which load_deal_versions returned the deals; nothing is sorted
  // here.
  for (const terms::Deal& deal : tables.deals) {
    auto entry = deal_entry(db, deal, tables);
    if (!entry) return std::unexpected(std::move(entry.error()));
    answer.push_back(std::move(*entry));
  }
  return answer;
}

}  // namespace tallyhand::contracts
