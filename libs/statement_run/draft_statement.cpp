/*
 * Computes a period afresh and typesets one account's statement from the result, handing back the
 * PDF bytes and a file name. The store is only read. Cheap refusals come first: the run row and
 * the currency are checked before reports are loaded and the engine runs. The engine's outcome
 * then supplies the account's figures and the set of statements its number depends on. Each step
 * returns its code at once, so the order of the steps decides which code a caller sees when
 * several would apply.
 */
#include "statement_run/draft_statement.hpp"

#include "periods/error.hpp"
#include "statement/presentation.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/loaded_reports.hpp"
#include "statement_run/run.hpp"
#include "statement_run/run_inputs.hpp"
#include "statement_run/statement_history.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {
namespace {

using periods::PeriodsError;

// The code a failure of the loaders or the layout answers: a refusal of the label's settings
// keeps its own code, an issued period is "already_issued", anything else "storage".
std::string_view code_of(const PeriodsError& error) {
  // Asked before the kind, so that a settings refusal keeps its own code rather than falling
  // through to "storage".
  if (const auto refusal = error.settings_refusal()) return periods::settings_refusal_code(*refusal);
  if (error.kind() == PeriodsError::Kind::period_issued) return "already_issued";
  return "storage";
}

}  // namespace

std::string_view draft_word(statement::Language language) {
  return language == statement::Language::english ? "draft" : "brouillon";
}

std::expected<DraftDocument, std::string_view> render_draft_statement(store::WorkspaceDb& db,
                                                                      const store::BlobStore& blobs,
                                                                      const DraftRequest& request,
                                                                      statement::Typesetter& typesetter) {
  auto run = store::read_row(db, "statement_run", run_id(request.period));
  if (!run) return std::unexpected("storage");
  // A missing row, an unfrozen one and a deleted one all let the draft go on; only a live frozen
  // row means the period is issued.
  if (*run && (*run)->frozen && !(*run)->deleted) return std::unexpected("already_issued");

  auto label = label_currency(db);
  if (!label) return std::unexpected(code_of(label.error()));
  if (*label != request.currency) return std::unexpected("currency_changed");

  auto reports = load_period_reports(db, blobs, request.period, KeepLines::pieces);
  if (!reports) return std::unexpected(code_of(reports.error()));
  // The reports move into the inputs here, so later steps must reach report data through `inputs`.
  auto inputs = load_run_inputs(db, request.period, std::move(*reports), std::nullopt);
  if (!inputs) return std::unexpected(code_of(inputs.error()));
  const EngineResult outcome = run_royalty_engine(*inputs, request.period, request.currency);
  // Any engine error ends here, a figure too large to compute as well as a list of problems.
  if (!outcome) return std::unexpected("period_blocked");

  const auto found = statement::find_account_statement(*outcome, 0, request.account);
  if (!found) return std::unexpected("not_found");

  // The number depends on all statements of the outcome, not just this account's, so it can be
  // worked out only after the engine has run.
  const auto order = statement_order(outcome->statements);
  const std::string number = statement_number(request.period.to, order, request.account);
  auto presentation = statement::statement_presentation(db);
  if (!presentation) return std::unexpected(code_of(presentation.error()));
  // Kept as a named local because `document_inputs` holds its address; it must live until
  // `statement_document` returns.
  const statement::ReportCurrencies currencies = statement::report_currencies(inputs->engine.lines);
  const statement::DocumentRunInputs document_inputs{inputs->engine.deals, inputs->history.corrections,
                                                     inputs->report_names, &currencies,
                                                     statement::rates_of(inputs->engine.fx_rates)};
  statement::StatementDocOptions options;
  options.period = request.period;
  options.issued_on = request.issued_on;
  options.currency = request.currency;
  options.version = 1;
  options.language = request.language;
  options.example = request.example;
  options.draft = true;
  auto rendered = statement::statement_document(db, *presentation, document_inputs, *outcome, *found->statement,
                                                number, options, std::nullopt, typesetter);
  if (!rendered) return std::unexpected(code_of(rendered.error()));

  auto account = store::read_row(db, "account", request.account);
  if (!account) return std::unexpected("storage");
  // The id is the fallback for a missing account row and for a row without a name; neither stops
  // the draft. Only a failed read does.
  std::string name = request.account;
  if (*account) {
    if (auto named = account_name_of_row(**account)) name = std::move(*named);
  }
  DraftDocument draft;
  // The cleaning covers the whole assembled name, so characters from the account name are replaced
  // too: "A/B" appears as "A-B".
  draft.file_name =
      safe_file_name(number + " " + name + " (" + std::string(draft_word(request.language)) + ").pdf");
  draft.pdf = std::move(rendered->pdf);
  return draft;
}

}  // namespace tallyhand::statement_run
