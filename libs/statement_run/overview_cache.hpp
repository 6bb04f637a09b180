// The overviews of the current period, kept for the whole process while the workspace stays as
// it was: the frame reads the overview on every page, and a page change with nothing new is a
// read of what the last computation answered.
//
// An overview reads the workspace's rows through one database handle and its content-addressed
// blobs, and nothing else (no clock, no setting of the machine), so it is fixed by the handle's
// data state (store::DataState), the blob store and the currency, exactly as a preview is
// (statement_run/preview_cache.hpp). `kept_overview` keeps it under those and answers it again
// for as long as the state reads the same: any row changed, through this handle or another
// connection, gives another state, and the overview is computed again.
//
// Only overviews that were answered are kept; a failure is computed, and fails, again on the
// next call. Bounded in entries, the least recently used going first; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lines/lines_error.hpp"
#include "statement_run/kept_entries.hpp"
#include "statement_run/overview.hpp"
#include "statement_run/period_cache.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// What an overview follows from.
struct OverviewKey {
  store::DataState state;  // read before the overview's first read
  std::string blobs;       // the blob store (`blob_store_key`)
  std::string currency;

  friend bool operator==(const OverviewKey&, const OverviewKey&) = default;
};

using SharedOverview = KeptEntries<OverviewKey, nlohmann::json>::Shared;

class OverviewCache : public KeptEntries<OverviewKey, nlohmann::json> {
 public:
  using KeptEntries::KeptEntries;

  // The process's cache: the open workspace's overview in the few currencies asked.
  static OverviewCache& process();
  static constexpr std::size_t kDefaultEntries = 4;
};

// `statements_overview` of the workspace, the one kept when the handle's data state, the blob
// store and the currency are those it was computed under, else computed and kept. `recompute`
// must itself read nothing but the workspace's rows and blobs (the program's recomputation of an
// issued run does): the kept overview is then the one it would answer again. Computed and not
// kept while a transaction is open on the handle, when the state cannot be read, when it moved
// during the computation, and when the computation failed. The period's computation that a draft
// overview makes on its way is kept in `periods` under the same state, for the accounts' drafts.
std::expected<nlohmann::json, lines::LinesError> kept_overview(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                               std::string_view currency,
                                                               const RecomputeIssued& recompute,
                                                               OverviewCache& cache = OverviewCache::process(),
                                                               PeriodCache& periods = PeriodCache::process());

}  // namespace tallyhand::statement_run
