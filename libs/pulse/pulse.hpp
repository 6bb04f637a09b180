// The pulse ("month.view"): the label's dashboard for the month of a day. Every figure is
// recomputed on each call from the workspace:
//
//   "month"            the month asked about, "YYYY-MM"
//   "reportsFiled"     reports imported since the first day of that month (later months too)
//   "moneyIn"          their net totals in the label currency, in cents (rounded once)
//   "foreignTotals"    how many of their net totals are in another currency
//   "moneyInTotal"     "moneyIn" with the amounts in other currencies converted at the rates the
//                      label entered for their months of sale (statement_run/label_rates.hpp),
//                      in cents (rounded once)
//   "received"         per other currency that something came in, in code order: {"currency",
//                      "amount" (all of it, in cents of that currency), "convertedFrom" (the
//                      part with a rate, in cents of that currency), "converted" (that part in
//                      cents of the label currency), "rates" (the rates used,
//                      decimal texts, ascending), "unconverted" (the part without a rate, in
//                      cents of that currency)}
//   "closeToRecoup"    `recoupment_highlights` of the recoupment figures
//   "requestsWaiting"  the number of waiting requests; "oldestRequestDay" the longest wait
//   "keyDatesSoon"     reminders with fewer than 61 days left (overdue ones too)
//   "keyDatesOverdue"  reminders whose date has passed
//   "nextDue"          the setting "statements.next_due" when it is a text
//   "monthsToNextDue"  months from the month asked about to that of nextDue, or null
//
// A report counts from the "report.import" action that stored it, unless its lifecycle events
// say it was replaced or removed since: a corrected report imported again replaces the first,
// and only the one in force counts.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "pulse/recoupment.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// The pulse object for the month of `today`, or JSON null when `today` has no readable month
// (`parse_month_text`). The first failure of the store, the recoupment figures, the requests,
// the reminders or the settings ends the call.
std::expected<nlohmann::json, periods::PeriodsError> pulse_view(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                std::string_view currency, std::string_view today,
                                                                const DraftOutcome& draft);

}  // namespace tallyhand::pulse
