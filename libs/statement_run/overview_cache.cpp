#include "statement_run/overview_cache.hpp"

#include <optional>

#include "statement_run/preview_cache.hpp"

namespace tallyhand::statement_run {

OverviewCache& OverviewCache::process() {
  static OverviewCache cache(kDefaultEntries);
  return cache;
}

std::expected<nlohmann::json, lines::LinesError> kept_overview(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                               std::string_view currency,
                                                               const RecomputeIssued& recompute,
                                                               OverviewCache& cache, PeriodCache& periods) {
  // A state that cannot be read only costs the cache: the overview reads the rows itself.
  const auto state_now = [&db]() -> std::optional<store::DataState> {
    auto state = db.data_state();
    return state ? *state : std::nullopt;
  };
  std::optional<OverviewKey> key;
  if (auto state = state_now()) {
    key = OverviewKey{*state, blob_store_key(blobs), std::string(currency)};
    if (auto kept = cache.find(*key)) return *kept;
  }
  const PeriodSink keep_computed = [&](const base::Period& period, PeriodComputation&& computed) {
    if (key) keep_period(db, PreviewKey{key->state, key->blobs, period, key->currency}, std::move(computed), periods);
  };
  auto overview = statements_overview(db, blobs, currency, recompute, keep_computed);
  if (!overview) return overview;
  // Kept only when no row changed while it was computed: it then follows from exactly that state.
  if (key && state_now() == key->state) cache.keep(std::move(*key), std::make_shared<const nlohmann::json>(*overview));
  return overview;
}

}  // namespace tallyhand::statement_run
