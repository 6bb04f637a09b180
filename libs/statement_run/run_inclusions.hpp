// What each issued statement run took in: the reports and income entries its statements were
// computed from, with those its issued corrections added. A report that arrived after its
// months were issued is in no run's set until a correction takes it in, and it is that set, not
// the months a report covers, that says whether an issued statement uses a report.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"

namespace tallyhand::statement_run {

struct RunTakenIn {
  terms::TextSet reports;
  terms::TextSet income;
};

// The run's report and income ids: from its "run" group when it holds both lists, else from its
// live statements' snapshots ("provenance" reports and "income" ids); with the reports and
// income the run's issued corrections recorded. Fails when a snapshot cannot be read.
std::expected<RunTakenIn, periods::PeriodsError> run_taken_in(
    const store::BlobStore& blobs, const periods::StoredRun& run, const periods::IssuedStatements& issued,
    std::span<const periods::IssuedCorrection* const> corrections);

// One issued run: its id, its period and the reports it took in.
struct IssuedRunReports {
  std::string run;
  base::Period period;
  terms::TextSet reports;
};

// Every issued run with the reports it took in, in run id order. Fails with the history's, the
// statements' or a snapshot's failure.
std::expected<std::vector<IssuedRunReports>, periods::PeriodsError> issued_run_reports(store::WorkspaceDb& db,
                                                                                      const store::BlobStore& blobs);

// The reports that replaced one of `reports` (the "by" of its "replaced" lifecycle event), and
// those that replaced them in turn: they stand in for reports an issued statement used. Fails
// with the store's failure.
std::expected<terms::TextSet, periods::PeriodsError> replacements_of(store::WorkspaceDb& db,
                                                                     const terms::TextSet& reports);

// The reports an issued statement uses: those some issued run took in, and the reports that
// replaced them.
std::expected<terms::TextSet, periods::PeriodsError> reports_in_use(store::WorkspaceDb& db,
                                                                    std::span<const IssuedRunReports> runs);

// The periods of the issued runs that share a month with [first, last] and did not take the
// report in: where its lines arrived after the period was issued. None without both months.
std::vector<base::Period> issued_without(std::span<const IssuedRunReports> runs, std::string_view report,
                                         std::optional<base::YearMonthParts> first,
                                         std::optional<base::YearMonthParts> last);

}  // namespace tallyhand::statement_run
