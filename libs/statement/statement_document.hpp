// One account's statement for one issue: the statement document record built from the engine's
// figures and the presentation, typeset into a PDF that carries the exact figures as
// "snapshot.json". The statement run, issuing a correction by reissue and the desktop's draft
// statement call it once per account; it writes nothing (the issuer stores the PDF, the snapshot
// and the fingerprint).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/stored_runs.hpp"
#include "terms/terms.hpp"
#include "royalty/outcome.hpp"
#include "statement/presentation.hpp"
#include "statement/statement_doc.hpp"
#include "statement/typesetter.hpp"
#include "statement/workings.hpp"
#include "store/db.hpp"

namespace tallyhand::statement {

enum class Language : std::uint8_t { french, english };

// French for exactly "fr", English for exactly "en", `fallback` for anything else or no text.
Language language_code(std::optional<std::string_view> text, Language fallback);

struct StatementDocOptions {
  base::Period period;
  DocDate issued_on;
  std::string currency;
  std::uint32_t version = 1;  // 1 for a first statement
  Language language = Language::french;
  bool example = false;
  bool draft = false;  // only the desktop's draft statement sets it
};

// The correction block of a statement that replaces an issued one.
using CorrectionSection = CorrectionFigures;

// What `statement_document` reads of the period's run inputs.
struct DocumentRunInputs {
  std::span<const terms::Deal> deals;  // for the account's contract references
  // The issued corrections whose stored adjustments the run takes up, in their order.
  std::span<const periods::IssuedCorrection> corrections;
  const NameMap& report_names;  // report id -> report name
  // The currencies of each report's lines and the period's exchange rates: a statement shows the
  // rate of each currency of the reports its figures come from. Without them it shows none.
  const ReportCurrencies* report_currencies = nullptr;
  std::vector<RateUsed> rates = {};
};

struct RenderedStatement {
  std::vector<std::uint8_t> pdf;
  std::string snapshot;     // the statement snapshot JSON text, attached as "snapshot.json"
  std::string fingerprint;  // its BLAKE3 hash, 64 hex digits: the PDF identifier
};

// In this order: reads the account row (recipient "name" and "recipient_lines" of its
// "identity"; the account id and no lines without them), takes the snapshot and fingerprint of
// the account from the outcome (empty texts when it holds none), matches every adjustment the
// account applies to the issued correction that stored it (empty reason, no number and
// 1 January 1970 when none did), reads the contract references and the names of the contracts
// paid out of the account's, checks the issue date, builds the record (its workings from the
// outcome's pots and the rates of the run inputs) and typesets it with the statement template.
// Failures: a store failure; "the issue date is not a real date" (before anything is typeset);
// "the statement could not be laid out: {}"; "the PDF could not be written: {}".
std::expected<RenderedStatement, periods::PeriodsError> statement_document(
    store::WorkspaceDb& db, const StatementPresentation& presentation, const DocumentRunInputs& run_inputs,
    const royalty::RoyaltyOutcome& outcome, const royalty::StatementFigures& account, std::string_view number,
    const StatementDocOptions& options, const std::optional<CorrectionSection>& correction,
    Typesetter& typesetter = shared_typesetter());

// A statement up to its typesetting: what `statement_document` reads and builds before the
// PDF, so that statements can be prepared on one thread (it reads the workspace) and typeset
// on others (typesetting reads nothing).
struct PreparedStatement {
  std::string doc;          // the document record's JSON text, as the template reads it
  std::string snapshot;     // as in RenderedStatement
  std::string fingerprint;  // as in RenderedStatement
  base::Date issued_on;
};

// The steps of `statement_document` before the typesetting, with the same failures in the
// same order, up to and including the check of the issue date.
std::expected<PreparedStatement, periods::PeriodsError> prepare_statement_document(
    store::WorkspaceDb& db, const StatementPresentation& presentation, const DocumentRunInputs& run_inputs,
    const royalty::RoyaltyOutcome& outcome, const royalty::StatementFigures& account, std::string_view number,
    const StatementDocOptions& options, const std::optional<CorrectionSection>& correction);

// The last step: typesets a prepared statement with the statement template. Safe to call from
// several threads at once, each with its own typesetter.
std::expected<RenderedStatement, periods::PeriodsError> typeset_prepared_statement(PreparedStatement&& prepared,
                                                                                   Typesetter& typesetter);

// The earlier corrections of an account's statement, one per adjustment it applies, in order.
std::vector<EarlierCorrection> earlier_corrections(const royalty::StatementFigures& account,
                                                   std::span<const periods::IssuedCorrection> corrections);

// The next statement of `account` in the outcome from `position` on, with the position after it;
// nothing (the position being the end) when none is left.
struct FoundStatement {
  const royalty::StatementFigures* statement = nullptr;
  std::size_t next = 0;
};
std::optional<FoundStatement> find_account_statement(const royalty::RoyaltyOutcome& outcome, std::size_t position,
                                                     std::string_view account);

// The names of the accounts whose deals are paid out of one of `account`'s deals (a producer's
// points charged to the artist), in the order of `deals`, each once.
std::expected<std::vector<std::string>, store::StoreError> accounts_paid_from(store::WorkspaceDb& db,
                                                                              std::span<const terms::Deal> deals,
                                                                              std::string_view account);

// The number and issue date of the statement a correction replaces. The date is read from the
// statement's "YYYY-MM-DD" text split at every "-": year (signed 32-bit), month and day (8-bit),
// each with an optional leading "+", not checked against the calendar; 1 January 1970 when the
// text is absent or its first three pieces do not read.
struct ReplacedStatementRef {
  std::string number;
  DocDate issued_on;
};
ReplacedStatementRef replaced_statement_ref(const periods::IssuedStatement& statement);

}  // namespace tallyhand::statement
