// What the reconciliation rebuilds a past period from: the run inputs of the period (the lines of
// the reports in force matched to the catalogue, the frozen deal versions, the ledger and income
// entries, the period's exchange rates and the closings issued before it), gathered with no
// correction in view.
//
// This is the part of a statement run's loading that a rebuild of a past period needs; pot
// closings and adjustments carried by corrections are not gathered (a label that reconciles its
// past has issued nothing here before that period), and the loader's own consistency checks
// (money in other currencies, tied rates, overlapping runs, correction races) are left to the
// statement run. Reads only.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "royalty/inputs.hpp"
#include "statement_run/loaded_reports.hpp"

namespace tallyhand::store {
class WorkspaceDb;
}

namespace tallyhand::imports {

struct RebuildInputs {
  royalty::RunInputs inputs;
  std::map<std::string, std::string> report_names;  // report id -> the report's name
};

// The run inputs of `period` in `currency` (the label currency) from `reports` (the reports in
// force). Fails with the store's error or the unreadable-row error of a deal version, ledger or
// income entry, exchange rate or issued statement that does not read.
std::expected<RebuildInputs, periods::PeriodsError> load_rebuild_inputs(store::WorkspaceDb& db,
                                                                        const std::vector<statement_run::LoadedReport>& reports,
                                                                        const base::Period& period,
                                                                        std::string_view currency);

}  // namespace tallyhand::imports
