// The statement computation: an issued run recomputed from the workspace as it stands now, set
// against what the run issued. The correction preview, issuing a correction and the run summary
// call it; it writes nothing, and two calls on an unchanged workspace give equal results.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "corrections/account_compare.hpp"
#include "corrections/computed_statement.hpp"
#include "periods/correction_opening.hpp"
#include "royalty/problem.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"

namespace tallyhand::corrections {

using periods::CorrectionResult;

// What the recomputation of the run's period is asked for.
struct RecomputeRequest {
  std::string_view run;
  base::Period period;
  const terms::Pins& pins;  // the open correction's, which choose deal versions
  bool reissue = false;     // the run's own statements are being issued again
  // The run mends a race (periods::racing_statements_of_run): the race the issued statements
  // show does not block the engine, since the corrected statements are what mends it.
  bool mending_race = false;
  // The reports in force, which the recomputation may take over: they are not read afterwards.
  std::vector<statement_run::LoadedReport>& reports;
  std::string_view currency;
};

// The statement run's recomputation of one period: its inputs and the engine's answer.
struct RunRecomputation {
  RunInputsView inputs;
  std::vector<terms::Closing> prior_closings;       // what the period opened with
  std::vector<terms::PotClosing> run_pot_closings;  // the pot closings the run recorded
  std::vector<LineRef> left_out;                    // the lines the run left out
  std::optional<royalty::RoyaltyOutcome> outcome;   // absent when the engine reported problems
  std::vector<royalty::RoyaltyProblem> problems;    // the loader's and the engine's
  bool overflow = false;  // no outcome: a figure left the range of the exact decimal
  terms::TextSet line_reports;                      // the reports of the input lines in the period
  terms::TextSet income;                            // the income entries of the period
};

using RecomputeRun = std::function<std::expected<RunRecomputation, periods::PeriodsError>(const RecomputeRequest&)>;

// Recomputes the run `run` with `recompute` and compares. Refuses not_issued for an id that is
// no issued run, imported_not_correctable for an imported statement. The route is the next
// statement when an issued run begins after the period; the draft is the run's first open
// correction, whose pins choose the deal versions. Notes in `changes`, in this order: reports
// of the run since replaced ({"kind": "report_replaced", ...}, ascending report id), contract
// changes, {"kind": "lines", "count"} for lines that changed hands, {"kind": "closed_lines",
// "count"} for lines of reports imported since in the period. Loader failures are answered as
// they are.
CorrectionResult<ComputedStatement> compute_statement(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                      std::string_view run, const RecomputeRun& recompute);

}  // namespace tallyhand::corrections
