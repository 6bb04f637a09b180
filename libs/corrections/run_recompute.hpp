// The recomputation of an issued run's period through the statement run: its run inputs, scoped
// to the run being corrected, and the royalty engine call. What every correction operation
// recomputes with.
#pragma once

#include "corrections/compute_statement.hpp"
#include "statement_run/overview.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::corrections {

// Loads the run inputs of the period for the corrected run (its pins, and its own statements
// when it is reissued) and runs the engine. A run that mends a race is computed past the race
// the loader finds, since its corrected statements are what mends it.
RecomputeRun statement_run_recompute(store::WorkspaceDb& db);

// The run summary's recomputation of an issued run: `compute_statement` with the statement run's
// recomputation, answering how many accounts and pots it moves. A refused computation (the run
// is not issued, is imported, or cannot be corrected now) and one whose engine gave no outcome
// answer nothing; a failure is passed on.
statement_run::RecomputeIssued issued_difference(store::WorkspaceDb& db, const store::BlobStore& blobs);

// The outcome of an issued run recomputed as the run summary recomputes it, for the parts of an
// issued statement that its snapshot does not hold (a profit share's pot). A refused computation
// and one whose engine gave no outcome answer nothing; a failure is passed on.
statement_run::RecomputeOutcome issued_outcome(store::WorkspaceDb& db, const store::BlobStore& blobs);

}  // namespace tallyhand::corrections
