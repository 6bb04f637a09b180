// What the lines operations need of the workspace besides its rows, loaded afresh for each
// operation: the reports in force with their lines, the latest closed month of the statement
// history, and the period the label works on now.
#pragma once

#include <expected>

#include "lines/grouping.hpp"
#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::desk {

// The reports in force (their lines taken over whole, with the issued periods that did not take
// each in), the history's closed month and the current period of those reports' first and last
// months. A report that cannot be read, or a
// store failure, fails the whole load.
std::expected<lines::LinesScope, periods::PeriodsError> load_lines_scope(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs);

}  // namespace tallyhand::desk
