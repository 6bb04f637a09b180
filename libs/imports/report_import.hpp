// Importing a report: the storing step that every way a distributor report enters the workspace
// ends with, and the import of a file read against the known formats.
//
// `import_report_rows` stores a report already read and recognised: the file as received and
// its lines, which the reading wrote into content-addressed blobs (imports/report_blobs.hpp),
// are recorded and pinned (so that backups hold them), and one "report" row names them with the
// template, the totals and the file's fingerprint. The row is
// put in the action "report.import" (with the event "replaced" {"by": <new id>} on the
// lifecycle row of a report it replaces) and frozen in the action "report.lock"; the two
// actions are committed in one transaction, so that a failure can never leave a report put and
// not frozen, which the duplicate check would then hold against every later attempt.
//
// The "import" group of the row:
//   {"name", "distributor", "template": "<id>@v<version>", "file_blob", "lines_blob", "rows",
//    "net_total": {"EUR": "467.81", ...}, "supplementary", "replaces": id or null,
//    "fingerprint": {...} (reports/fingerprint.hpp)}
// with "lines_blobs" beside "lines_blob" when the lines take several blobs
// (lines/report_lines.hpp), and "file_blobs" in place of "file_blob" when the file does
// (imports/report_blobs.hpp). The lines are written in the compact form, and the report's action
// records the workspace level that form needs (`lines::kCompactLinesLevel`) when the workspace
// does not yet require it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "imports/report_reading.hpp"
#include "imports/report_refusal.hpp"
#include "periods/error.hpp"
#include "reports/lines.hpp"
#include "reports/template.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// The summary of a stored report.
struct ImportOutcome {
  std::vector<reports::ReadingNote> notices;  // the reading's notes, in order
  std::size_t new_tracks = 0;                 // distinct ISRCs of unmatched lines the catalogue lacks
  std::string distributor;
  std::string template_label;  // "<template id>@v<version>"
  std::size_t lines = 0;
  std::size_t unmatched = 0;  // lines other than fees left without a track; 0 for a supplementary report
  std::vector<std::string> corrections;  // the corrections the import carries, when it carries any
};

// The template label of a reading: its template id, "@v" and its version.
std::string template_label(const reports::ParsedReport& report);

// Stores the report that `reading` read from the request's file as described above, recording
// the blobs the reading wrote (it then no longer removes them); `then` are actions that
// belong with the report (the corrections it carries, the decision on the suggestion it came
// from), committed after "report.lock" in the same transaction, by the same author at the same
// time. Inside that transaction, before the actions, the reading's checks against the stored
// reports are made again (`check_reading_against_rows`), so that of two writers importing one
// file at once the second is refused as the first's duplicate. The blobs recorded before a
// refused or failed commit stay, unpinned (they are content-addressed and harmless); a refused
// or failed commit leaves no part of any of the actions.
ImportResult<ImportOutcome> import_report_rows(const ImportWorkspace& workspace, const ImportRequest& request,
                                              const ReportReading& reading, std::span<const store::Action> then = {});

// The ordinary import: the file read against `templates` (built-in formats first, then the
// taught ones) as an import that carries no correction, then stored.
ImportResult<ImportOutcome> import_with_known_format(const ImportWorkspace& workspace, const ImportRequest& request,
                                                     std::span<const reports::Template> templates);

// The JSON summary of an import: {"distributor", "lines", "new_tracks", "notices",
// "other_tables_left_out", "summary_rows_left_out", "template", "total_rows_left_out",
// "uncertain_numbers", "unmatched"}; the counts left out come from the first note of each
// kind. `with_corrections` adds "corrections".
nlohmann::json import_summary_json(const ImportOutcome& outcome, bool with_corrections);

}  // namespace tallyhand::imports
