// The corrections an import carries, and the imports that carry them.
//
// Replacing a report that issued statements rested on calls for a correction of each issued
// run whose period overlaps the replaced report's months. The corrections are prepared before
// the file is read, so that a refused reason or a race refuses the import before anything is
// written, and they are opened ("corrections.open") in the same transaction as the report's
// own actions ("report.import", "report.lock") and, for a suggested report, the suggestion's
// decision ("suggestion.decide"): an import is never left stored without the corrections it
// calls for, and a failure leaves nothing for a retry to trip over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imports/report_import.hpp"
#include "imports/report_refusal.hpp"
#include "periods/correction_opening.hpp"
#include "reports/template.hpp"
#include "terms/dates.hpp"

namespace tallyhand::imports {

// The corrections that replacing `replaced` calls for: none without a replaced id or a reason,
// or when the replaced row, its "import" group or its fingerprint is missing; otherwise one per
// issued run overlapping the fingerprint's months (runs by first month, last month and id),
// each as `periods::prepare_correction` prepares it with the reason and the day (a correction
// already open on the run comes without changes). A refused reason is reason_needed, any other
// refusal correction_race. Writes nothing.
ImportResult<std::vector<periods::PreparedCorrection>> plan_import_corrections(
    store::WorkspaceDb& db, const std::optional<std::string>& replaced, const std::optional<std::string>& reason,
    const terms::StoredDate& opened_on);

// The import of a file that replaces `request.replaces` and carries the corrections that the
// replacement calls for: the corrections planned first, the file read as an import that carries
// corrections when at least one was planned, then the report stored with "corrections.open"
// (all the planned changes, when there are any) in the same transaction. The outcome's
// `corrections` lists every planned correction's id, in order.
ImportResult<ImportOutcome> import_report(const ImportWorkspace& workspace, const ImportRequest& request,
                                          std::span<const reports::Template> templates, const std::string& reason,
                                          const terms::StoredDate& opened_on);

// The changes that record the label's decision `status` ("accepted", "dismissed" or "open") on
// a suggestion by `user`, committed as "suggestion.decide": the group "decision" {"status":
// status, "by": user} of the "suggestion" row and the event {} on its lifecycle row
// "suggestion:<id>", named as the status, except "reopened" for "open". An import of a suggested
// file hands the accepted ones to `import_report_rows` so that they are committed with the report.
std::vector<store::RowChange> suggestion_decision_changes(std::string_view suggestion_id, std::string_view status,
                                                          const std::string& user);

// What the label said about a suggested report before importing it.
struct SuggestedImport {
  std::optional<std::size_t> table;
  std::optional<base::YearMonthParts> sale_month;
  bool checked = false;  // the label has looked at the summary rows the reading leaves out
  std::optional<std::string> replaces;
  std::optional<std::string> correction;
  terms::StoredDate opened_on;
};

// Imports the file of the suggestion `suggestion_id` (its attachment kept on this computer)
// under the report id "report-" and the first 16 characters of its hash, and settles the
// suggestion as accepted: {"status": "accepted", "by": author} in its "decision" group and the
// event "accepted" {} on its lifecycle row ("suggestion.decide"), in the same transaction as the
// report and its corrections. Refusals, in order: the corrections' (reason_needed,
// correction_race); no such suggestion or no file kept for it: no_lines; the reading's; a
// reading that left out summary rows while `checked` is false: needs_check.
ImportResult<ImportOutcome> import_suggested_report(const ImportWorkspace& workspace, std::string_view suggestion_id,
                                                    std::span<const reports::Template> templates,
                                                    const SuggestedImport& input, const std::string& author,
                                                    std::uint64_t now_ms);

}  // namespace tallyhand::imports
