// The label's past statements, issued before it kept its accounts here, brought in as frozen
// history: one imported statement per row of a table (artist, period, figures), each with the
// closing the next statement starts from.
//
// `history_preview` reads the file's first table and checks every row against the workspace and
// the other rows of the file; it writes nothing. `import_history` runs the same preview and
// stores the rows it accepts, put and frozen in one transaction: importing the same file again
// finds every row "already_there" and stores nothing.
//
// The checks of a row, in order; the first that fails is the row's only problem:
//   "no_artist"       no artist cell
//   "bad_period"      no period cell, or one the period reader cannot read
//   "not_past"        the period ends in today's month or later
//   "after_tallyhand" it ends in or after the first month of the first run issued here
//   "after_reports"   it ends in or after the first month that an imported report leaves open
//   "unknown_artist"  the artist names no account by its name or its id, or names several
//   "bad_number"      a gross, royalty, recouped, carried or paid cell that is no amount
//   "duplicate"       an earlier accepted row has the same artist and end month
//   "already_there"   a statement of the account already closes that end month
//   "overlaps"        the period overlaps an earlier accepted row or a statement of the account
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "reports/statement_figures.hpp"
#include "store/commit.hpp"

namespace tallyhand::store {
class WorkspaceDb;
}

namespace tallyhand::imports {

// In the order of their tags; the first three concern the whole file and carry no row.
enum class HistoryProblemCode : std::uint8_t {
  unreadable,
  no_artist_column,
  no_period_column,
  bad_period,
  bad_number,
  no_artist,
  unknown_artist,
  already_there,
  duplicate,
  after_tallyhand,
  not_past,
  after_reports,
  overlaps,
};

std::string_view history_problem_code(HistoryProblemCode code);

struct HistoryProblem {
  HistoryProblemCode code = HistoryProblemCode::unreadable;
  std::optional<std::uint32_t> row;  // the 1-based table row; the header is row 1

  friend bool operator==(const HistoryProblem&, const HistoryProblem&) = default;
};

// A row that passed every check.
struct AcceptedStatement {
  std::string artist;   // the trimmed artist cell as written
  std::string account;  // the account it names
  base::Period period;
  std::optional<base::Decimal> gross;
  std::optional<base::Decimal> royalty;
  std::optional<base::Decimal> recouped;
  std::optional<base::Decimal> paid;
  base::Decimal unrecouped;  // 0 when the cell is empty
};

// The first period to issue after the imported history.
struct ClosesProposal {
  base::YearMonthParts through;
  base::Period first;
};

struct HistoryPreview {
  std::vector<AcceptedStatement> statements;  // in file order
  std::vector<HistoryProblem> problems;       // in row order
  reports::FigureColumns mapping;             // the columns in use
  std::optional<ClosesProposal> closes;
};

// The preview of `file` (the whole file's bytes). `mapping` is the caller's column mapping;
// none: recognised from the first row. Fails with the store's error or an unreadable row of the
// statement history; problems with the file are part of the answer.
std::expected<HistoryPreview, periods::PeriodsError> history_preview(store::WorkspaceDb& db,
                                                                     std::span<const std::uint8_t> file,
                                                                     const std::optional<reports::FigureColumns>& mapping,
                                                                     base::YearMonthParts today);

struct ImportedHistory {
  std::vector<std::string> imported;  // the stored statement ids, in file order
  HistoryPreview preview;
};

// Refuses "currency_changed" (a settings refusal) when `currency` is not the label currency,
// before reading anything else. Otherwise previews, and when rows are accepted commits their
// puts as "history.import" and their freezes as "history.freeze", both in one transaction: a
// failure leaves nothing behind, and a retry does the whole import.
std::expected<ImportedHistory, periods::PeriodsError> import_history(const periods::Writer& writer,
                                                                     std::span<const std::uint8_t> file,
                                                                     const std::optional<reports::FigureColumns>& mapping,
                                                                     base::YearMonthParts today,
                                                                     std::string_view currency);

// {"statements": [...], "problems": [...], "mapping": [...], "closes": {...} or null}; amounts
// in integer cents.
nlohmann::json history_preview_json(const HistoryPreview& preview);

// The "mapping" array of the answers: {"column": kind name, "index": position} per kind, in
// kind order. Shared with the reconciliation.
nlohmann::json figure_columns_json(const reports::FigureColumns& columns);

// The label's statement period in months: the setting "statements.period" when it is the JSON
// integer 1, 3, 6 or 12; 6 otherwise. Fails with the store's error.
std::expected<std::int64_t, store::StoreError> statement_period_length(store::WorkspaceDb& db);

// The row id of an imported statement: 32 hex digits of the BLAKE3 hash of
// "statement/imported\n<account>\n<YYYY-MM>".
std::string imported_statement_id(std::string_view account, base::YearMonthParts end);

}  // namespace tallyhand::imports
