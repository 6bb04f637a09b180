// The reports page: the list of the imported reports in force ("reports.view"), the removal of
// one that no issued statement has used ("reports.remove"), and whether a report's months
// overlap an issued statement run, which the import asks too.
//
// An issued statement uses a report when its run, or a correction of the run, took the report
// in, or when the report replaced one it took in (statement_run/run_inclusions.hpp). A report
// that arrived after its months were issued is used by nothing until a correction takes it in,
// and may be removed until then.
//
// A report row is never deleted: removing it appends the lifecycle event "removed", and the
// readers here leave retired reports (removed or replaced, statement_run/loaded_reports.hpp)
// aside.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"

namespace tallyhand::imports {

// Whether an issued statement run's period overlaps the months `first` to `last` (both ends
// included); false, without reading anything, when either is absent.
std::expected<bool, periods::PeriodsError> report_overlaps_issued(store::WorkspaceDb& db,
                                                                   std::optional<base::YearMonthParts> first,
                                                                   std::optional<base::YearMonthParts> last);

// The answer of "reports.view": one object per live, unretired report row with an "import"
// group, in ascending id:
//   {"currency", "distributor", "from", "id", "name", "net", "removable", "rows", "to"}
// "from"/"to" the fingerprint's months as "YYYY-MM" (null when it does not read); "currency" and
// "net" (cents) the first net total in code order ("EUR" and 0 without one, 0 when the amount
// does not read or fit); "removable" false when an issued statement uses the report.
std::expected<nlohmann::json, periods::PeriodsError> report_view(store::WorkspaceDb& db, const store::BlobStore& blobs);

// What removing a report gave.
enum class RemovalOutcome : std::uint8_t { removed, not_found, already_issued };
std::string_view name_of(RemovalOutcome outcome);

// Removes the report `report_id`: not_found for no row or a retired report, already_issued when
// an issued statement uses it (nothing written); otherwise commits the event "removed"
// {"by": the user} on its lifecycle row in the action "report.remove".
std::expected<RemovalOutcome, periods::PeriodsError> remove_report(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                                  const store::DeviceIdentity& identity,
                                                                  std::string_view report_id,
                                                                  const store::OpAuthor& author, std::uint64_t now_ms);

}  // namespace tallyhand::imports
