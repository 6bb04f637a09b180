// The run inputs of a period: everything one royalty computation needs, gathered from the
// workspace into one record, together with the problems that only the stored rows can show.
//
// `load_run_inputs` reads rows only. Data that reads but does not fit (money in another
// currency, rate rules that tie, issued periods that overlap, corrections that raced or
// conflict) is no failure: it becomes a problem in `engine.problems`, which the engine call
// (`run_royalty_engine`) puts before any outcome. Only the store and rows that cannot be read
// stop the loader.
//
// Every computation of a period loads its inputs here: the statement run and its preview, the
// overview, the reconciliation of past statements and the recomputation of an issued run for a
// correction (the only caller that passes a `CorrectionScope`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "royalty/inputs.hpp"
#include "statement_run/loaded_reports.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"

namespace tallyhand::statement_run {

// The scope of a correction's recomputation of one issued run.
struct CorrectionScope {
  std::string run;    // the issued run being recomputed
  terms::Pins pins;   // deal id -> version the correction fixes; 0: the deal takes no part
  bool reissue = false;  // the correction reissues the run (else it is carried forward)
};

struct RunInputs {
  // What the engine computes with: the lines of the reports given (report order, then line
  // order), one deal version per deal (deal id order), every readable ledger and income entry
  // (row id order), the closings of every account and pot before the period (id order), the
  // exchange rates into the label currency, the carried adjustments and, for a reissue, the
  // amounts the recomputed run stated. Its `problems` are the loader's, sorted, without repeats.
  royalty::RunInputs engine;
  // The ids of the carried adjustments whose target is a pot, in their order.
  std::vector<std::string> pot_adjustment_ids;
  periods::StatementHistory history;   // as `load_runs_and_corrections` gives it
  periods::IssuedStatements issued;    // as `load_issued_statements` gives it
  std::map<std::string, std::string> report_names;  // report id -> name, every report given
  std::map<std::string, std::string> chained_from;  // account -> the statement its closing comes from
};

// Shown each piece of lines as the run inputs read them: the report's place in the reports
// given, and the lines (valid during the call only).
using LinePieceObserver = std::function<void(std::size_t report, std::span<const reports::Line> lines)>;

// How many threads a computation of a period matches its lines on: the cores this process may
// run on, at most `kMostComputationThreads`; the environment variable
// TALLYHAND_COMPUTATION_THREADS (1 to 64) sets it otherwise, and `set_computation_threads` (0:
// as above again) for the whole process. The run inputs are the same on any number.
inline constexpr std::size_t kMostComputationThreads = 4;
std::size_t computation_threads();
void set_computation_threads(std::size_t threads);

// Gathers the run inputs of `period` from `reports` (taken over and released, also on failure)
// and the workspace. The reports' lines are read a piece at a time (held ones, or those
// `KeepLines::pieces` left to read), and the run lines alike are brought together
// (statement_run/run_line_fold.hpp); `observer`, when given, sees every piece of every report,
// in order, supplementary reports' too. Fails with the store's failure, a loader's failure, or "row {id} of {table}
// cannot be read" for a deal version, ledger entry, income entry or exchange rate that does not
// read, or a current issued statement without a readable closing.
std::expected<RunInputs, periods::PeriodsError> load_run_inputs(store::WorkspaceDb& db, const base::Period& period,
                                                                std::vector<LoadedReport> reports,
                                                                const std::optional<CorrectionScope>& scope,
                                                                const LinePieceObserver* observer = nullptr);

}  // namespace tallyhand::statement_run
