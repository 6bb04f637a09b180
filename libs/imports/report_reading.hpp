// Reading a report file against templates: the one reading step that every report import goes
// through. It finds the file's table, the template that recognises it, reads its lines, checks
// its control total, fingerprints it and makes sure that neither the file nor its months were
// imported already. It writes the file and its lines as blobs (imports/report_blobs.hpp), which
// the reading holds until the import keeps them and removes when it does not; it writes no row.
//
// A text table is read as it streams, whatever its size: its rows twice from the file (once to
// classify them, once to read them), its lines written into their blobs as they come, then
// the file into its pieces; neither the table nor its lines are ever held whole. A workbook
// or an archive is read whole, as its reader needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/month.hpp"
#include "imports/report_blobs.hpp"
#include "imports/report_refusal.hpp"
#include "periods/error.hpp"
#include "reports/fingerprint.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/table.hpp"
#include "reports/template.hpp"
#include "reports/text_file.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// What an import needs of the open workspace.
struct ImportWorkspace {
  store::WorkspaceDb& db;
  const store::BlobStore& blobs;
  const store::DeviceIdentity& identity;
};

// The most bytes of a workbook or an archive, which are read whole.
inline constexpr std::uint64_t kLargestWholeFile = store::kBlobSizeLimit;

// One import as the operation that starts it fills it in: what is known of the file before it
// is read, and what the stored report will carry. The file's bytes are the caller's and must
// outlive the import.
struct ImportRequest {
  std::optional<std::size_t> table;               // which table of the file, from 0
  std::optional<std::string> currency;            // the answer to a template that asks for it
  std::optional<std::string> country;             // the label's country when absent
  std::optional<base::YearMonthParts> sale_month;  // the answer to a template that asks for it
  std::string id;                                 // of the new "report" row
  std::string name;                               // the file's name as the label sees it
  std::span<const std::uint8_t> file;             // the file's exact bytes, when they are held
  const reports::ByteSource* source = nullptr;    // else the file, read as it streams
  std::string author;                             // the acting user
  std::optional<std::string> replaces;            // an earlier report this one replaces
  std::uint64_t now_ms = 0;
};

// A file read and recognised: the reading's notes (the other tables left out added last), its
// sums and its template, the file's fingerprint, and the blobs of the file and of its lines
// with what their matches count. `report.lines` holds the lines of a file read whole and is
// empty for a text table read as it streams; `lines` counts them either way.
struct ReportReading {
  reports::ParsedReport report;
  reports::StoredFingerprint fingerprint;
  bool carries_corrections = false;  // as read: the replaced report's issued months were not held against it
  std::uint64_t lines = 0;
  std::shared_ptr<ReportBlobs> blobs;
};

// The templates other than `chosen` that also recognise `table`: none when `chosen` has no
// header words; otherwise, in order, every template with header words and another id whose
// layout fits the table. A non-empty answer means that several formats claim the file.
std::vector<const reports::Template*> find_competing_templates(std::span<const reports::Template> templates,
                                                               const reports::ReportTable& table,
                                                               const reports::Template& chosen);

// Reads the request's file with the first of `templates` that recognises it best. The checks,
// in order; the first that fails answers:
//   1. without `carries_corrections`, a replaced report whose fingerprint's months overlap an
//      issued statement run: replaces_issued (a missing row or fingerprint skips the check);
//   2. empty bytes: the report-file failure "the file is empty"; a file that does not read as
//      tables: its report-file failure; no table: "the archive holds no table we can read";
//   3. a table index not below the number of tables, or several tables and no index:
//      several_tables;
//   4. no template recognises the table: not_recognised; another template with header words
//      recognises it too: formats_disagree;
//   5. the lines: needs_currency, needs_month, total_rows, track_totals, lines_after_total, any
//      other failure of the line reading as its report-file failure;
//   6. the control total differs from the lines: total_differs;
//   7. no line: no_lines;
//   8. the first earlier report (ascending id; the replaced one and removed ones left aside)
//      with the same file, or another file of the same distributor for the same months:
//      same_file or same_period, naming that report.
// A file of several tables gets the note of the other tables left out. The catalogue is loaded
// before the first line is written (a failure ends the reading with the store's error), the
// file's pieces are written once no refusal but step 8 is left, and a store failure while
// writing ends the reading with it. The file as it streams must not change between its
// passes: its source then fails, and so does the reading (with a file error naming the
// source's failure), as for a file that cannot be read.
ImportResult<ReportReading> read_report_with_template(const ImportWorkspace& workspace, const ImportRequest& request,
                                                      std::span<const reports::Template> templates,
                                                      bool carries_corrections);

// The checks of the reading that depend on the rows as they stand, not on the file: step 1
// (unless the reading carries corrections) and step 8 above, with the same answers. The import
// makes them again inside the transaction of its commit, so that a report another writer
// committed since the reading is held against this one.
ImportResult<void> check_reading_against_rows(store::WorkspaceDb& db, const ImportRequest& request,
                                              const ReportReading& reading);

// A failure of the table or line reading that no refusal names, in the words of the periods
// layer (the import and the mapping editor read files alike).
periods::ReportFileError report_file_failure(const reports::ReportError& error);

}  // namespace tallyhand::imports
