// The current period's computation as the window's pages show it, kept for the whole process
// while the workspace stays as it was: each account's draft is one statement of one outcome, so
// that opening a second account, or the same one again, reads what the first computation kept
// rather than every line of the period again.
//
// The computation reads the reports in force a piece at a time (every report, supplementary ones
// too, as the overview reads them), makes the run inputs and calls the engine; what it keeps is
// the engine's result, the run inputs without their lines (a large period's lines are the most of
// its memory and no page reads them once made), the currencies of each report's lines and the
// names of the reports with a line in the period. Like a preview (statement_run/preview_cache.hpp)
// it reads nothing but the workspace's rows and blobs, so it is fixed by the handle's data state,
// the blob store, the period and the currency, and kept under them: any row changed, through this
// handle or another connection, gives another state, and the period is computed again.
//
// The overview computes the same thing on its way (statement_run/overview_cache.hpp) and keeps
// it here too, so that the drafts after an overview cost nothing more. Only computations that ran
// to their end are kept (a blocked period included); a failure is computed, and fails, again.
// Bounded in entries, the least recently used going first; thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "statement/workings.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/kept_entries.hpp"
#include "statement_run/preview_cache.hpp"
#include "statement_run/run_inputs.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

struct PeriodComputation {
  EngineResult outcome;
  RunInputs inputs;  // as loaded, less their lines (`engine.lines` is empty)
  statement::ReportCurrencies report_currencies;  // of the lines, before they were let go
  // The names of the reports that hold a line of the period, supplementary ones too, in the order
  // the reports were loaded.
  std::vector<std::string> report_names_in_period;
};

using SharedPeriod = KeptEntries<PreviewKey, PeriodComputation>::Shared;

class PeriodCache : public KeptEntries<PreviewKey, PeriodComputation> {
 public:
  using KeptEntries::KeptEntries;

  // The process's cache: the open workspace's current period in the currency asked, and the one
  // before a change while it is still shown.
  static PeriodCache& process();
  static constexpr std::size_t kDefaultEntries = 2;
};

// Sees each piece of each report, at the same time as the run inputs read it.
using PeriodPieceObserver = LinePieceObserver;

// The computation of `period` over `reports` (loaded with `KeepLines::pieces`, every report in
// force): each piece is shown to `also` as well when one is given. `inputs` is left holding its
// lines (the overview reads them after), and the currencies and names are taken from them.
std::expected<PeriodComputation, periods::PeriodsError> compute_period(store::WorkspaceDb& db,
                                                                      const base::Period& period,
                                                                      std::string_view currency,
                                                                      std::vector<LoadedReport> reports,
                                                                      const PeriodPieceObserver* also = nullptr);

// Lets the run inputs' lines go, once nothing reads them any more.
void drop_lines(PeriodComputation& computed);

// The computation of `period` in `currency`, the one kept when the handle's data state, the blob
// store, the period and the currency are those it was made under, else computed (the reports in
// force loaded afresh) and kept. Computed and not kept while a transaction is open on the handle,
// when the state cannot be read, when it moved during the computation, and when it failed.
std::expected<SharedPeriod, periods::PeriodsError> kept_period(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                              const base::Period& period, std::string_view currency,
                                                              PeriodCache& cache = PeriodCache::process());

// Keeps `computed` (its lines let go) under `key` when the handle's state still reads as the
// key's: what the overview made on its way.
void keep_period(store::WorkspaceDb& db, PreviewKey key, PeriodComputation computed,
                 PeriodCache& cache = PeriodCache::process());

}  // namespace tallyhand::statement_run
