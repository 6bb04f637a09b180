// Opening a correction of an issued statement run, and the refusals that every correction
// operation shares.
//
// An issued statement never changes: the label corrects a run by opening a correction on it,
// then previews, edits and issues it. Opening checks that the run can be corrected, answers the
// correction already open on the run if there is one, and otherwise makes the new correction
// row ("correction" table, group "correction", not frozen). The report import prepares the same
// row with `prepare_correction` and commits it within its own action.
//
// Races. While the issued statements show a chain broken by two computers working apart (a
// statement built on a version that a correction has since replaced, or a statement replaced
// twice: periods/race_checks.hpp), opening is refused with "correction_race". The one opening
// still allowed is that of a run which itself holds a racing statement: correcting that run
// issues its statement again from the current version, which is what mends the chain. The
// refusal names the statements at fault so that the label knows which run to correct.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "periods/stored_runs.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"
#include "terms/dates.hpp"

namespace tallyhand::periods {

// The refusals of the correction operations. The number (the enumerator's value) is how a
// refusal travels; the code text is what reaches the page.
enum class CorrectionRefusal : std::uint8_t {
  not_issued = 0,
  imported_not_correctable = 1,
  reason_needed = 2,
  correction_not_open = 3,
  correction_changed = 4,
  nothing_to_correct = 5,
  period_blocked = 6,
  correction_race = 7,
  bad_pin = 8,
};

// "not_issued", "imported_not_correctable", ..., "correction_race", "bad_pin".
std::string_view correction_refusal_code(CorrectionRefusal refusal) noexcept;
// The refusal of that number 0 to 8; nothing for any other number.
std::optional<CorrectionRefusal> correction_refusal_from_number(int number) noexcept;

// A refusal, with what a race refusal found.
struct CorrectionRefused {
  CorrectionRefusal refusal = CorrectionRefusal::not_issued;
  // correction_race only: the racing statements (in ascending id order) with the run each
  // belongs to ("" when it has none), and the statements that two or more statements replace.
  std::vector<std::pair<std::string, std::string>> racing;
  std::vector<std::string> conflicts;
  // period_blocked only: one English sentence per problem that stops the period's figures.
  std::vector<std::string> problems;

  // One English line for logs and the development command: the code, for a race the
  // statements at fault and what to correct, and for a blocked period its problems. Never
  // shown to the page, which gets the code.
  std::string describe() const;
};

// Why a correction operation did not do its work: a refusal of the label's request (nothing was
// written), or a failure of the period layer.
class CorrectionError {
 public:
  CorrectionError(CorrectionRefused refused) : payload_(std::move(refused)) {}  // NOLINT: implicit on purpose
  CorrectionError(CorrectionRefusal refusal) : payload_(CorrectionRefused{refusal, {}, {}, {}}) {}  // NOLINT
  CorrectionError(PeriodsError failure) : payload_(std::move(failure)) {}  // NOLINT

  // Null for the other kind.
  const CorrectionRefused* refused() const noexcept { return std::get_if<CorrectionRefused>(&payload_); }
  const PeriodsError* failure() const noexcept { return std::get_if<PeriodsError>(&payload_); }

  // The refusal's code text, or the failure's message.
  std::string message() const;

 private:
  std::variant<CorrectionRefused, PeriodsError> payload_;
};

template <class T>
using CorrectionResult = std::expected<T, CorrectionError>;

// The racing statements of the run `run_id`, in ascending id order, when no statement is
// replaced twice: a correction of the run issues them again from the current versions, which
// mends their part of the race. Empty when the run holds none or a conflict stands.
std::vector<const IssuedStatement*> racing_statements_of_run(const IssuedStatements& issued, std::string_view run_id);

// The reason as stored: trimmed of Unicode white space at both ends, then 1 to 300 characters
// (Unicode scalar values, not bytes). Nothing when it is outside those bounds.
std::optional<std::string> checked_reason(std::string_view reason);

// The id of the next correction of `run_id`: "corr-{run}-{n}", n one more than the number of
// issued corrections of that run (compared byte for byte), held at 4294967295.
struct CorrectionId {
  std::string id;
  std::uint32_t number = 1;
};
CorrectionId new_correction_id(const std::vector<IssuedCorrection>& corrections, std::string_view run_id);

// The "correction" group of an open correction: {"opened_on": [y, m, d], "period": {...},
// "pins": {...}, "reason", "run"}. The year keeps its sign.
nlohmann::json correction_to_json(std::string_view run_id, const base::Period& period, std::string_view reason,
                                  const terms::Pins& pins, const terms::StoredDate& opened_on);

// What opening would do: the correction's id, and the changes to commit, which are empty when
// the run already has an open correction and otherwise the one put of the new row.
struct PreparedCorrection {
  std::string id;
  std::vector<store::RowChange> changes;
};

// Prepares the opening of a correction of `run_id` and writes nothing. In this order:
// 1. the history loads (its failure is the answer);
// 2. the run is a frozen run of the history, else imported_not_correctable for an imported
//    statement (an id that begins with "imported", or a frozen imported "statement" row) and
//    not_issued for anything else;
// 3. the reason passes `checked_reason`, else reason_needed;
// 4. the issued statements load;
// 5. no race stands (see the top of this file), else correction_race;
// 6. the first open correction of the run, in id order, is answered as it is, without change:
//    the reason and day given are not used;
// 7. otherwise the new row: `new_correction_id`, the run's period, the trimmed reason, no pins
//    and `opened_on` as given (the run id is kept exactly as given).
CorrectionResult<PreparedCorrection> prepare_correction(store::WorkspaceDb& db, std::string_view run_id,
                                                        std::string_view reason, const terms::StoredDate& opened_on);

// Prepares, then commits the new row, if any, as one authored action "corrections.open" of the
// acting user `approval` at `now_ms`; answers the correction's id, new or already open. A store
// refusal is the `Write` failure, any other commit failure `Store`; nothing remains of either.
CorrectionResult<std::string> open_correction(store::WorkspaceDb& db, const store::DeviceIdentity& identity,
                                              std::string_view run_id, std::string_view reason,
                                              const terms::StoredDate& opened_on, std::string_view approval,
                                              std::uint64_t now_ms);

}  // namespace tallyhand::periods
