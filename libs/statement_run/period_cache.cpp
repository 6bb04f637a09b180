#include "statement_run/period_cache.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "statement_run/loaded_reports.hpp"

namespace tallyhand::statement_run {
namespace {

std::optional<store::DataState> state_now(store::WorkspaceDb& db) {
  auto state = db.data_state();
  return state ? *state : std::nullopt;
}

}  // namespace

PeriodCache& PeriodCache::process() {
  static PeriodCache cache(kDefaultEntries);
  return cache;
}

std::expected<PeriodComputation, periods::PeriodsError> compute_period(store::WorkspaceDb& db,
                                                                      const base::Period& period,
                                                                      std::string_view currency,
                                                                      std::vector<LoadedReport> reports,
                                                                      const PeriodPieceObserver* also) {
  // The reports with a line in the period, seen as the run inputs read the lines.
  std::vector<bool> in_period(reports.size(), false);
  const LinePieceObserver observer = [&](std::size_t r, std::span<const reports::Line> lines) {
    if (also != nullptr) (*also)(r, lines);
    if (in_period[r]) return;
    in_period[r] = std::ranges::any_of(lines, [&](const reports::Line& line) { return period.contains(line.sale_month); });
  };
  std::vector<std::string> names;
  names.reserve(reports.size());
  for (const LoadedReport& report : reports) names.push_back(report.name);
  auto inputs = load_run_inputs(db, period, std::move(reports), std::nullopt, &observer);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  PeriodComputation computed;
  for (std::size_t r = 0; r < names.size(); ++r) {
    if (in_period[r]) computed.report_names_in_period.push_back(std::move(names[r]));
  }
  computed.outcome = run_royalty_engine(*inputs, period, currency);
  computed.report_currencies = statement::report_currencies(inputs->engine.lines);
  computed.inputs = std::move(*inputs);
  return computed;
}

void drop_lines(PeriodComputation& computed) { std::vector<royalty::RunLine>().swap(computed.inputs.engine.lines); }

std::expected<SharedPeriod, periods::PeriodsError> kept_period(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                              const base::Period& period, std::string_view currency,
                                                              PeriodCache& cache) {
  // A state that cannot be read only costs the cache: the computation reads the rows itself.
  std::optional<PreviewKey> key;
  if (auto state = state_now(db)) {
    key = PreviewKey{*state, blob_store_key(blobs), period, std::string(currency)};
    if (auto kept = cache.find(*key)) return kept;
  }
  auto reports = load_reports(db, blobs, KeepLines::pieces);
  if (!reports) return std::unexpected(std::move(reports.error()));
  auto computed = compute_period(db, period, currency, std::move(*reports));
  if (!computed) return std::unexpected(std::move(computed.error()));
  drop_lines(*computed);
  auto shared = std::make_shared<const PeriodComputation>(std::move(*computed));
  // Kept only when no row changed while it was computed: it then follows from exactly that state.
  if (key && state_now(db) == key->state) cache.keep(std::move(*key), shared);
  return shared;
}

void keep_period(store::WorkspaceDb& db, PreviewKey key, PeriodComputation computed, PeriodCache& cache) {
  if (state_now(db) != key.state) return;
  drop_lines(computed);
  cache.keep(std::move(key), std::make_shared<const PeriodComputation>(std::move(computed)));
}

}  // namespace tallyhand::statement_run
