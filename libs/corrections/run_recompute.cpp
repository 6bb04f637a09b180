/*
 * Supplies the callbacks that recompute an issued run. The one from `statement_run_recompute`
 * loads the run inputs, runs the royalty engine and packs both into a `RunRecomputation`;
 * `recomputed_run` hands it to `compute_statement`, and the last two functions reduce that result
 * to counts or to the outcome. The callbacks hold the database and the blob store by reference, so
 * both must outlive them.
 */
#include "corrections/run_recompute.hpp"

#include <algorithm>

#include "statement_run/engine_call.hpp"
#include "statement_run/pot_closings.hpp"
#include "statement_run/run_inputs.hpp"
#include "statement_run/stored_statements.hpp"

namespace tallyhand::corrections {
namespace {

// Gathers the parts of the run inputs that travel with the result; the report currencies are
// derived here from the engine's lines.
RunInputsView view_of(statement_run::RunInputs& inputs) {
  RunInputsView view;
  view.deals = inputs.engine.deals;
  view.corrections = inputs.history.corrections;
  view.report_names = inputs.report_names;
  view.chained_from = inputs.chained_from;
  view.pot_adjustment_ids = inputs.pot_adjustment_ids;
  view.fx_rates.insert(inputs.engine.fx_rates.begin(), inputs.engine.fx_rates.end());
  view.report_currencies = statement::report_currencies(inputs.engine.lines);
  return view;
}

}  // namespace

RecomputeRun statement_run_recompute(store::WorkspaceDb& db) {
  return [&db](const RecomputeRequest& request) -> std::expected<RunRecomputation, periods::PeriodsError> {
    const statement_run::CorrectionScope scope{std::string(request.run), request.pins, request.reissue};
    auto inputs = statement_run::load_run_inputs(db, request.period, std::move(request.reports), scope);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    // Must run before the engine call, which receives these inputs. Only race problems are
    // dropped; any other problem the loader found stays in the list.
    if (request.mending_race) {
      std::erase_if(inputs->engine.problems, [](const royalty::RoyaltyProblem& problem) {
        return std::holds_alternative<royalty::CorrectionRace>(problem);
      });
    }
    RunRecomputation out;
    auto pot_closings = statement_run::load_pot_closings(inputs->history, request.run);
    if (!pot_closings) return std::unexpected(std::move(pot_closings.error()));
    out.run_pot_closings = std::move(*pot_closings);
    for (const statement_run::LineKey& key : statement_run::left_out_lines(inputs->history, request.run)) {
      out.left_out.emplace_back(key.report, key.row);
    }
    out.prior_closings = inputs->engine.closings;
    out.line_reports = statement_run::report_ids_in_period(inputs->engine.lines, request.period);
    out.income = statement_run::income_ids_in_period(inputs->engine.income_entries, request.period);
    auto result = statement_run::run_royalty_engine(*inputs, request.period, request.currency);
    // An engine refusal is still a successful return: exactly one of outcome, problems or overflow
    // is set. The unexpected path is left to failures of the loads above.
    if (result) {
      out.outcome = std::move(*result);
    } else if (result.error().kind() == royalty::RoyaltyError::Kind::problems) {
      out.problems = result.error().problems();
    } else {
      // Every error kind other than `problems` lands here, so a kind added to `RoyaltyError` would
      // be reported as an overflow unless it gets its own branch.
      out.overflow = true;
    }
    // Comes after the engine call, so `inputs` must not be moved from before this point.
    out.inputs = view_of(*inputs);
    return out;
  };
}

namespace {

// The run recomputed as the run summary recomputes it; nothing when that is refused.
std::expected<std::optional<ComputedStatement>, periods::PeriodsError> recomputed_run(store::WorkspaceDb& db,
                                                                                     const store::BlobStore& blobs,
                                                                                     std::string_view run) {
  auto computed = compute_statement(db, blobs, run, statement_run_recompute(db));
  if (!computed) {
    // `failure()` is null for a refusal, which is how the two are told apart: a failure is copied
    // out and passed on, a refusal becomes an empty optional.
    if (const periods::PeriodsError* failure = computed.error().failure()) return std::unexpected(*failure);
    return std::nullopt;
  }
  return std::move(*computed);
}

}  // namespace

statement_run::RecomputeIssued issued_difference(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  return [&db, &blobs](std::string_view run)
             -> std::expected<std::optional<statement_run::IssuedDifference>, periods::PeriodsError> {
    auto computed = recomputed_run(db, blobs, run);
    if (!computed) return std::unexpected(std::move(computed.error()));
    // Keeps "nothing moved" apart from "not computed": counts of 0 and 0 are given only when the
    // engine produced an outcome. One changed account and two changed pots give {1, 2}.
    if (!*computed || !(*computed)->outcome) return std::nullopt;
    return statement_run::IssuedDifference{(*computed)->accounts.size(), (*computed)->pot_changes.size()};
  };
}

statement_run::RecomputeOutcome issued_outcome(store::WorkspaceDb& db, const store::BlobStore& blobs) {
  return [&db, &blobs](std::string_view run)
             -> std::expected<std::optional<royalty::RoyaltyOutcome>, periods::PeriodsError> {
    auto computed = recomputed_run(db, blobs, run);
    if (!computed) return std::unexpected(std::move(computed.error()));
    if (!*computed) return std::nullopt;
    // The outcome is itself optional, so an engine that gave none yields an empty answer here
    // without a separate check. Moving is fine because `computed` is local to this call.
    return std::move((*computed)->outcome);
  };
}

}  // namespace tallyhand::corrections
