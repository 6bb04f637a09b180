// The recomputation of an issued run's period through the statement run: its run inputs, scoped
// to the run being corrected, and the royalty engine call. What every correction operation
// recomputes with.
#pragma once

#include "corrections/compute_statement.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::corrections {

// Loads the run inputs of the period for the corrected run (its pins, and its own statements
// when it is reissued) and runs the engine. A run that mends a race is computed past the race
// the loader finds, since its corrected statements are what mends it.
RecomputeRun statement_run_recompute(store::WorkspaceDb& db);

}  // namespace tallyhand::corrections
