// `ToolError`: the failure of one named operation, and `tool_error_code`, the short snake_case
// code that is the only part of a failure that reaches the page.
//
// The seventeen kinds, in this order, with their codes:
//   unknown_command "unknown_command", needs_approval "needs_approval", bad_input "bad_input",
//   store "frozen" / "content_changed" / "refused", not_found "not_found", storage "storage",
//   periods "already_issued" / "period", report (its refusal's code), mapping (its refusal's
//   code, or the wrapped report refusal's), file "file", key_date, lines, update_required
//   "update_required", settings (the label-settings refusal's code), use_command "use_command",
//   correction (the correction refusal's code), out_of_memory "out_of_memory" (the operation
//   needed more memory than the process could have: it was stopped where it stood, and changed
//   nothing, as every other failure).
// A failure of storage or of the periods layer because a file a row names is not in this
// computer's store is "missing_file" (kMissingFileCode): the file was made on another computer of
// the workspace and has not reached this one yet, which the page says as such.
// The message and the payload are kept for diagnostics; they never reach the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desk/key_dates.hpp"
#include "lines/lines_error.hpp"
#include "imports/report_refusal.hpp"
#include "periods/correction_opening.hpp"
#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/error.hpp"

namespace tallyhand::tools {

// The code of a failure because a file a row names is not in this computer's store.
inline constexpr std::string_view kMissingFileCode = "missing_file";

// The refusals of a report import belong to the import: "report_not_recognised", ...,
// "report_replaces_issued", "reason_needed", "correction_race", "report_amounts_too_large".
using imports::ReportRefusal;
using imports::report_refusal_code;

// The refusals of a report format (a mapping of a report's columns), in this order, then the
// refusal of a mapping that is already known.
enum class MappingRefusal : std::uint8_t {
  no_distributor, no_net, no_currency, unnamed_column, personal_column, same_name, header_elsewhere,
  unreadable, needs_month, total_differs, no_lines, no_table, total_rows, several_currencies,
  currency_named, track_totals, lines_after_total, already_known,
};
// "mapping_no_distributor", ..., "mapping_lines_after_total", "mapping_already_known".
std::string_view mapping_refusal_code(MappingRefusal refusal) noexcept;

// The failure of a mapping operation: one of its own refusals or a wrapped report refusal.
// "mapping_total_differs" alone carries data: the details of the difference as JSON text.
class MappingError {
 public:
  static MappingError refused(MappingRefusal refusal, std::string detail_json = {});
  static MappingError report(ReportRefusal refusal);

  const std::optional<MappingRefusal>& refusal() const noexcept { return refusal_; }
  const std::optional<ReportRefusal>& report_refusal() const noexcept { return report_; }
  // The JSON text of the difference's details (total_differs); empty otherwise.
  const std::string& detail_json() const noexcept { return detail_; }
  std::string_view code() const noexcept;

 private:
  MappingError() = default;
  std::optional<MappingRefusal> refusal_;
  std::optional<ReportRefusal> report_;
  std::string detail_;
};

// The refusals of a key-date suggestion belong to the desk: "not_a_key_date",
// "already_decided", "bad_date".
using desk::KeyDateRefusal;
using desk::key_date_refusal_code;

// The refusals of the lines operations belong to the lines: "lines_not_found", "lines_no_track",
// "lines_track_not_found", "lines_album_only", "lines_rule_not_found", "lines_once_only",
// "lines_total_out_of_range".
using lines::LinesRefusal;
std::string_view lines_refusal_code(LinesRefusal refusal) noexcept;

// The refusals of the correction operations belong to the period records: by number 0 to 8,
// "not_issued", "imported_not_correctable", "reason_needed", "correction_not_open",
// "correction_changed", "nothing_to_correct", "period_blocked", "correction_race", "bad_pin".
using periods::CorrectionRefusal;
using periods::correction_refusal_code;

class ToolError {
 public:
  // In this order; the enumerator's value is the kind's number.
  enum class Kind {
    unknown_command, needs_approval, bad_input, store, not_found, storage, periods, report, mapping, file,
    key_date, lines, update_required, settings, use_command, correction, out_of_memory,
  };

  static ToolError unknown_command(std::string name);
  static ToolError needs_approval();
  static ToolError bad_input(std::string message);
  static ToolError store(store::WriteError refusal);
  static ToolError not_found();
  static ToolError storage(store::StoreError error);
  // Always `periods`, whatever the error holds; see `from_periods` for the usual conversion.
  static ToolError periods(periods::PeriodsError error);
  static ToolError report(ReportRefusal refusal);
  static ToolError mapping(MappingError error);
  // `cause` says why in one sentence ("no file at \"/x\"", "the path must be absolute", ...): the
  // message carries it, the page gets the code alone.
  static ToolError file(std::string cause);
  static ToolError key_date(KeyDateRefusal refusal);
  static ToolError lines(LinesRefusal refusal);
  static ToolError update_required();
  // `detail` says what the refusal found, for the message ("the current period is ...").
  static ToolError settings(periods::SettingsRefusal refusal, std::string detail = {});
  static ToolError use_command();
  // `detail` says more for logs (the statements of a race); the page gets the code alone.
  static ToolError correction(CorrectionRefusal refusal, std::string detail = {});
  // A correction operation's error: its refusal, with its description, or its failure as
  // `from_periods`.
  static ToolError from_correction(periods::CorrectionError error);
  // The operation ran out of memory (an allocation failed) and was stopped; nothing it would
  // have written was committed.
  static ToolError out_of_memory();

  // A periods failure as the operations answer it: a label-settings refusal becomes `settings`
  // with the same refusal and detail, anything else `periods`.
  static ToolError from_periods(periods::PeriodsError error);
  // A commit failure: a refusal becomes `store`, a storage failure `storage`.
  static ToolError from_commit(store::CommitError error);

  Kind kind() const noexcept { return kind_; }

  // unknown_command: the requested name; bad_input: the reader's message; file: its cause;
  // settings: what the refusal found, when it says (empty otherwise); correction: the refusal's
  // description; empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // The wrapped value of its own kind; null for the other kinds.
  const store::WriteError* write_error() const noexcept;
  const store::StoreError* store_error() const noexcept;
  const periods::PeriodsError* periods_error() const noexcept;
  const MappingError* mapping_error() const noexcept;
  // report, key_date, lines, settings, correction: the refusal's number; 0 otherwise.
  std::uint8_t refusal_number() const noexcept { return refusal_; }

  // A one-line English description for logs and tests; may carry the payload's message.
  std::string message() const;

 private:
  using Payload = std::variant<std::monostate, store::WriteError, store::StoreError, periods::PeriodsError, MappingError>;

  ToolError(Kind kind, Payload payload = {}, std::string text = {}, std::uint8_t refusal = 0)
      : kind_(kind), payload_(std::move(payload)), text_(std::move(text)), refusal_(refusal) {}

  Kind kind_;
  Payload payload_;
  std::string text_;
  std::uint8_t refusal_ = 0;
};

// The error's code text. Total and free of side effects.
std::string_view tool_error_code(const ToolError& error) noexcept;

}  // namespace tallyhand::tools
