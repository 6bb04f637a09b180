// The months that the counted reports cover, as the settings views need them.
//
// A report counts when its "report" row is live and frozen, its lifecycle events
// ("lifecycle_event" row "report:" followed by the report id) hold neither "removed" nor
// "replaced", and the "fingerprint" of its "import" group reads whole: "distributor" and
// "file_hash" texts, "first_month" and "last_month" months, "currencies" an array of currency
// codes and "supplementary" a boolean (as an object of those members, or an array of the six
// values in that order). A report that does not count is passed over without a word.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "statement_run/statement_history.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::desk {

// The first and the last sale month of one report.
using ReportSpan = statement_run::MonthRange;

// The spans of the reports that count, in ascending report id. Reads every report row and its
// events; the only failure is the store's.
std::expected<std::vector<ReportSpan>, store::StoreError> list_reports(store::WorkspaceDb& db);

// The span of a report's "import" group when its fingerprint reads whole; nothing otherwise.
std::optional<ReportSpan> fingerprint_span(const nlohmann::json& import_group);

}  // namespace tallyhand::desk
