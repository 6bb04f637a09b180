// One account's statement as the page's statement screen shows it: for the current accounting
// period, the draft computed on the spot while the period is not issued, or the statement its
// run issued once the run row is frozen; or one issued statement named by its id, whatever its
// period. Nothing is written; nothing to show is JSON null, never a failure.
//
// Both answers share one shape, keys in ascending byte order, money in integer cents (rounded
// once to 2 places, ties to the even digit; 0 when out of the signed 64-bit range), shares and
// rates in basis points, months "YYYY-MM" and days "YYYY-MM-DD":
//
//   the account row {"account", "name", "earned", "unrecoupedOpen", "recouped",
//                    "unrecoupedClose", "due", "carried"}, and
//   "period" {"from", "to"}, "currency", "contract" (the account's contract references),
//   "payouts" [{"payee", "share", "due"}],
//   "breakdown" [{"track", "part", "album", "channel", "territory", "quantity", "base", "rate",
//                 "royalty", "provenance"}],
//   "adjustments" [{"id", "ofPeriod", "earned", "number", "correctedOn", "reason"}], "adjusted",
//   "snapshotHash", "issued", "version", "current", and
//   "workings": how the royalty line is reached, beside the detail: {"detail" (the exact total
//   of the detail's royalties), "detailAsPrinted" (the sum of its rows as each is shown),
//   "roundingDiffers", "parts" (whether the royalty line gathers more than one kind of part),
//   "profitShares", "paidToOthers", "paidTo" (the names of the contracts paid out of this one),
//   "adjusted" (null without corrections carried), "earned", "pots" [{"pot" (its name), "share",
//   "amount", "receipts", "costs", "deficitOpen", "net"}] and "rates" [{"currency", "rate"}]}.
//   The pot figures are null when they are not known: an issued statement's come from a
//   recomputation of its run (`recompute`), kept only when it gives the very share the statement
//   states; its rates are those its run recorded.
//
// An issued statement adds "number", "issuedOn", "run", "replaces", "replacedBy", "correction"
// and "settlement" (its recoupment position), and reads everything from its stored snapshot:
// a stored amount that is not a decimal text shows 0 in the account row, payouts and breakdown,
// and null where it stands alone ("adjusted", an adjustment's "earned", the settlement's figures).
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "statement_run/overview.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The statement of `account` for the current period, in `currency` (already the label's): the
// issued one when the period's run row is frozen (a deleted frozen row still counts), else the
// draft of the engine over the reports in force. Null without a current period, when the engine
// answers problems, or when the account has no statement this period.
std::expected<nlohmann::json, periods::PeriodsError> account_statement_view(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view currency, std::string_view account,
    const statement_run::RecomputeOutcome& recompute = {});

// The issued statement `statement`; null when no issued statement has that id, when it is an
// imported past statement, or when its period does not read (after its snapshot is loaded: a
// snapshot that cannot be read fails first).
std::expected<nlohmann::json, periods::PeriodsError> issued_statement_view(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view statement,
    const statement_run::RecomputeOutcome& recompute = {});

// Whether the period's run row exists and is frozen; a frozen row marked deleted still counts,
// a row not frozen does not.
std::expected<bool, periods::PeriodsError> period_is_issued(store::WorkspaceDb& db, const base::Period& period);

// A stored amount as JSON cents: a decimal text gives its cents, anything else null.
nlohmann::json stored_cents(const nlohmann::json& value);

// The recoupment position of an issued statement, from its snapshot's statement object and its
// "settlement" object: {"stated", "dueNow", "overStated", "carried", "unrecoupedClose"} from
// the settlement and "payable" from the statement's own "due", each `stored_cents`.
nlohmann::json recoupment_position(const nlohmann::json& figures, const nlohmann::json& settlement);

}  // namespace tallyhand::desk
