// `PeriodsError`: the failure value of the periods layer, with its fixed English messages.
//
// Every operation of the period layer (statement runs, issuing and corrections, the label's
// settings, report imports, documents, the portal) ends with a `PeriodsError` when something
// goes wrong that is not a refusal of the label's request. The operation layer turns it into an
// error code for the page; the desktop commands that call this layer directly show `message()`.
// An error that wraps another keeps it whole, so the inner message is shown unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/commit.hpp"
#include "store/error.hpp"
#include "terms/values.hpp"

namespace tallyhand::periods {

// Why a distributor's report file could not be read or its template applied.
class ReportFileError {
 public:
  enum class Kind {
    empty_file,              // "the file is empty"
    archive,                 // "the archive could not be opened: {text}"
    spreadsheet,             // "the spreadsheet could not be opened: {text}"
    text_table,              // "the text could not be parsed as a table: {text}"
    no_table_in_archive,     // "the archive holds no table we can read"
    archive_too_large,       // "the archive is too large to open safely ({count} bytes once unpacked)"
    template_not_valid,      // "the template is not valid: {text}"
    no_header_row,           // "no header row holds the columns the template requires"
    unreadable_cells,        // "{count} cell(s) cannot be read"
    template_question,       // "the template needs an answer before it can run: {text}"
    totals_without_proof,    // "{count} row(s) read as totals and nothing proves they are not sales"
    track_rows_as_totals,    // "{count} row(s) name a track and read as totals"
    track_rows_after_total,  // "{count} row(s) name a track after the file's total"
    rejected_value,          // the value check's own message
    too_large,               // the size limit's own message (what was too large, and the limit)
    not_a_table,             // "this is {text}, not a report table"
  };

  static ReportFileError empty_file() { return ReportFileError(Kind::empty_file); }
  static ReportFileError archive(std::string text) { return ReportFileError(Kind::archive, std::move(text)); }
  static ReportFileError spreadsheet(std::string text) { return ReportFileError(Kind::spreadsheet, std::move(text)); }
  static ReportFileError text_table(std::string text) { return ReportFileError(Kind::text_table, std::move(text)); }
  static ReportFileError no_table_in_archive() { return ReportFileError(Kind::no_table_in_archive); }
  static ReportFileError archive_too_large(std::uint64_t bytes) { return ReportFileError(Kind::archive_too_large, bytes); }
  static ReportFileError template_not_valid(std::string text) {
    return ReportFileError(Kind::template_not_valid, std::move(text));
  }
  static ReportFileError no_header_row() { return ReportFileError(Kind::no_header_row); }
  static ReportFileError unreadable_cells(std::uint64_t count) { return ReportFileError(Kind::unreadable_cells, count); }
  static ReportFileError template_question(std::string text) {
    return ReportFileError(Kind::template_question, std::move(text));
  }
  static ReportFileError totals_without_proof(std::uint64_t count) {
    return ReportFileError(Kind::totals_without_proof, count);
  }
  static ReportFileError track_rows_as_totals(std::uint64_t count) {
    return ReportFileError(Kind::track_rows_as_totals, count);
  }
  static ReportFileError track_rows_after_total(std::uint64_t count) {
    return ReportFileError(Kind::track_rows_after_total, count);
  }
  static ReportFileError rejected_value(terms::ValueCheckError error);
  static ReportFileError too_large(std::string text) { return ReportFileError(Kind::too_large, std::move(text)); }
  // `what` is what the file looks like ("a PDF document").
  static ReportFileError not_a_table(std::string what) { return ReportFileError(Kind::not_a_table, std::move(what)); }

  Kind kind() const noexcept { return kind_; }
  // The carried text (archive, spreadsheet, text_table, template_not_valid, template_question,
  // too_large, not_a_table).
  const std::string& text() const noexcept { return text_; }
  // The carried count (archive_too_large: bytes; the row and cell counts).
  std::uint64_t count() const noexcept { return count_; }
  // rejected_value: the refused value.
  const std::optional<terms::ValueCheckError>& value_error() const noexcept { return value_error_; }

  // Texts are inserted as they are, counts as plain decimal digits.
  std::string message() const;

 private:
  explicit ReportFileError(Kind kind) : kind_(kind) {}
  ReportFileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ReportFileError(Kind kind, std::uint64_t count) : kind_(kind), count_(count) {}

  Kind kind_;
  std::string text_;
  std::uint64_t count_ = 0;
  std::optional<terms::ValueCheckError> value_error_;
};

// Why a statement document could not be made.
class DocumentError {
 public:
  enum class Kind {
    bad_issue_date,  // "the issue date is not a real date"
    layout,          // "the statement could not be laid out: {text}"
    pdf,             // "the PDF could not be written: {text}"
  };

  static DocumentError bad_issue_date() { return DocumentError(Kind::bad_issue_date, {}); }
  static DocumentError layout(std::string text) { return DocumentError(Kind::layout, std::move(text)); }
  static DocumentError pdf(std::string text) { return DocumentError(Kind::pdf, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::string message() const;

 private:
  DocumentError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The refusals of the label's settings. The number (the enumerator's value) is how a refusal
// travels to the operation layer.
enum class SettingsRefusal : std::uint8_t {
  currency_locked = 0,
  bad_currency = 1,
  bad_period_length = 2,
  period_issued = 3,
  same_currency = 4,
  bad_rate = 5,
  currency_changed = 6,
  not_the_current_period = 7,
  period_overlaps_issued = 8,
};

// The refusal's code text: "currency_locked", ..., "period_overlaps_issued".
std::string_view settings_refusal_code(SettingsRefusal refusal);
// The refusal of that number 0 to 8; nothing for any other number.
std::optional<SettingsRefusal> settings_refusal_from_number(int number);

class PeriodsError {
 public:
  // In this order; the enumerator's value is the variant's position.
  enum class Kind {
    store,             // the store's own message
    write,             // "refused by the store: {the refusal's message}"
    report_file,       // the report-file error's message
    document,          // the document error's message
    unreadable_row,    // "row {row id} of {table} cannot be read"
    period_issued,     // "this period is already issued: corrections are new statements"
    settings_refused,  // "refused by the label's settings: {code}", then ": {detail}" when it has one
    relay_refused,     // "the relay refused: {text}"
  };

  static PeriodsError from_store(store::StoreError error);
  static PeriodsError from_write(store::WriteError error);
  // The refusal as `Write`, a storage failure as `Store`.
  static PeriodsError from_commit(store::CommitError error);
  static PeriodsError report_file(ReportFileError error);
  static PeriodsError document(DocumentError error);
  // `table` is the name of the table the row belongs to ("statement_run", "fx_rate", ...).
  static PeriodsError unreadable_row(std::string row_id, std::string_view table);
  static PeriodsError period_issued();
  // `detail` says what the refusal found, for messages ("the current period is 2026-01 to
  // 2026-06"); the code stays the refusal's.
  static PeriodsError settings_refused(SettingsRefusal refusal, std::string detail = {});
  static PeriodsError relay_refused(std::string text);

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

  // The wrapped value of its own kind; null (or nothing) for the other kinds.
  const store::StoreError* store_error() const noexcept;
  const store::WriteError* write_error() const noexcept;
  const ReportFileError* report_file_error() const noexcept;
  const DocumentError* document_error() const noexcept;
  std::optional<SettingsRefusal> settings_refusal() const noexcept;
  // settings_refused: its detail (possibly empty); empty for the other kinds.
  std::string_view settings_detail() const noexcept;
  // unreadable_row: the row id and the table name; empty for the other kinds.
  std::string_view row_id() const noexcept;
  std::string_view table() const noexcept;
  // relay_refused: the relay's text; empty for the other kinds.
  std::string_view relay_text() const noexcept;

  // The fixed English message of the kind, with its payload: never fails, depends only on the
  // error. Inner errors show their own messages unchanged; texts are inserted without quotes.
  std::string message() const;

 private:
  struct UnreadableRowPayload {
    std::string row_id;
    std::string table;
  };
  struct PeriodIssuedPayload {};
  struct RelayPayload {
    std::string text;
  };
  struct SettingsPayload {
    SettingsRefusal refusal;
    std::string detail;
  };
  using Payload = std::variant<store::StoreError, store::WriteError, ReportFileError, DocumentError,
                               UnreadableRowPayload, PeriodIssuedPayload, SettingsPayload, RelayPayload>;

  explicit PeriodsError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

// The unreadable-row errors of the run-input loading, one per table it reads: each holds a copy
// of the row id and the table's name.
PeriodsError unreadable_statement(std::string_view row_id);
PeriodsError unreadable_fx_rate(std::string_view row_id);
PeriodsError unreadable_income_entry(std::string_view row_id);
PeriodsError unreadable_ledger_entry(std::string_view row_id);
PeriodsError unreadable_deal_version(std::string_view row_id);

}  // namespace tallyhand::periods
