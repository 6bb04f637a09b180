// How far each account has paid back what it owes the label: the unrecouped balance at the
// start of the current period, what the period has earned and recouped so far, the balance now
// and how many months the balance will take to clear at the rate earned so far. Recomputed on
// every call; nothing is stored.
//
// The figures come from the first source that covers the account:
//   the draft      the engine's run over the reports imported so far, when the current period
//                  is not issued (and the engine found no problem);
//   the issue      the live statements of the period's run, when the period is issued;
//   the ledger     otherwise: the account's unrecouped balance with nothing booked after the
//                  current period's last month, nothing earned or recouped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// The four figures of one account in one period; an absent figure is zero.
struct AccountFigures {
  base::Decimal earned;
  base::Decimal recouped;
  base::Decimal unrecouped_open;
  base::Decimal unrecouped_close;

  friend bool operator==(const AccountFigures&, const AccountFigures&) = default;
};

// The account outcomes of a draft run, in the engine's order.
using DraftAccounts = std::vector<std::pair<std::string, AccountFigures>>;

// Runs the engine on the run inputs of a period in the label currency: the account outcomes,
// nothing when the engine reported problems (the draft is then absent), or the failure to load
// the run inputs.
using DraftOutcome = std::function<std::expected<std::optional<DraftAccounts>, periods::PeriodsError>(
    const base::Period& period, std::string_view currency)>;

// A draft source for callers that cannot run the engine: every period has no draft.
DraftOutcome no_draft();

// The draft of the statement run's preview (`statement_run::preview_statements`) on the
// workspace: the figures of every account the engine computes, nothing when it reports problems
// or a figure too large to compute. The workspace and blobs must outlive the source.
DraftOutcome preview_draft(store::WorkspaceDb& db, const store::BlobStore& blobs);

// One account's position.
struct AccountRecoupment {
  std::string account;
  std::string name;
  AccountFigures figures;
  std::int64_t months_elapsed = 1;
  std::optional<std::int64_t> recoups_in_months;
  bool just_recouped = false;
  // What the period opened with, apart: the balance brought forward from before its first
  // month, and the advances and costs booked in its months (together `figures.unrecouped_open`).
  base::Decimal brought_forward;
  base::Decimal booked;

  // {"account", "bookedInPeriod", "broughtForward", "earnedSoFar", "justRecouped", "monthsElapsed",
  //  "name", "recoupedSoFar", "recoupsInMonths" (integer or null), "unrecoupedNow", "unrecoupedOpen"}, money in cents
  // (rounded once, ties to even; 0 when it does not fit 64 bits).
  nlohmann::json to_json() const;
};

// "run-" and the period's first and last months "YYYY-MM", joined by "-".
std::string run_id(const base::Period& period);

// Account id -> its figures in the live statements of the period's run: "earned", "recouped"
// and "unrecouped_open" of the statement's snapshot, and the settlement's "unrecouped_close";
// unreadable figures are zero. Of two statements of one account, the later in the run's order
// wins. Fails when the history or a snapshot cannot be read.
std::expected<std::map<std::string, AccountFigures>, periods::PeriodsError> issued_run_figures(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const base::Period& period);

// Months of the current period counted on the day `today` (nothing when today's month is
// unknown): from its first month to today's month or its last, whichever comes first; the whole
// period when today lies before it or is unknown; at least 1.
std::int64_t months_elapsed(const base::Period& period, const std::optional<base::YearMonthParts>& today);

// Months until `unrecouped_close` is cleared at earned / months per month, rounded up; nothing
// when nothing is owed, nothing is earned, or the count does not fit 64 bits.
std::optional<std::int64_t> recoups_in(const AccountFigures& figures, std::int64_t months_elapsed);

// Every live account, in ascending id, on the day `today` (read with `parse_month_text`).
// Fails with the store's errors, those of the history, the reports and the snapshots, and the
// draft's load failure; problems of the draft's engine run are not failures.
std::expected<std::vector<AccountRecoupment>, periods::PeriodsError> account_recoupment(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view currency, std::string_view today,
    const DraftOutcome& draft);

// The same as the JSON array of "recoupment.view".
std::expected<nlohmann::json, periods::PeriodsError> account_recoupment_json(store::WorkspaceDb& db,
                                                                            const store::BlobStore& blobs,
                                                                            std::string_view currency,
                                                                            std::string_view today,
                                                                            const DraftOutcome& draft);

// The accounts close to recouping among the elements of an array of "recoupment.view": those
// whose "justRecouped" is true, or else whose "recoupsInMonths" is an integer below 2, each as
// {"account", "name", "justRecouped", "recoupsInMonths"} (a missing key gives null). Elements
// that are not objects are passed over.
nlohmann::json recoupment_highlights(const nlohmann::json& accounts);

}  // namespace tallyhand::pulse
