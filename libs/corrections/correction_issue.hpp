// Issuing a correction: the checks made before anything is written, the corrected statements
// of the "reissue" route, the adjustments of the "next_statement" route, and the issued,
// frozen correction row.
//
// Everything an issue writes goes in two actions, "corrections.issue" (the new rows, the
// "replaced" events, the needs setting) and "corrections.freeze" (their freezes), committed
// together in one transaction: a failure leaves neither, so a statement or correction row is
// never left issued but unfrozen by this computer. Ids are derived from content, so issuing
// again after a failure recomputes the same rows; rows already there unfrozen with the same
// content (the first action of another computer whose second has not arrived) are written
// again as they are, and a "replaced" event already recorded is not recorded twice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "corrections/compute_statement.hpp"
#include "corrections/computed_statement.hpp"
#include "periods/correction_opening.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "statement/typesetter.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "terms/dates.hpp"

namespace tallyhand::corrections {

using periods::CorrectionResult;

// "corrections.issue" as the dispatcher hands it over, with the acting user and the clock.
struct CorrectionIssueRequest {
  std::string id;        // the open correction
  std::string expected;  // the digest of the preview the label approved
  terms::StoredDate issued_on;
  bool english = false;  // the language for accounts whose replaced statement names none
  bool example = false;  // the documents carry the example mark
  std::string approval;
  std::uint64_t time_ms = 0;
};

// The answer: {"adjustments", "pots", "route", "statements"}.
struct IssuedCorrectionAnswer {
  periods::CorrectionRoute route = periods::CorrectionRoute::reissue;
  std::vector<std::string> statements;  // the ids issued, in account order (reissue)
  std::size_t adjustments = 0;          // the adjustments made (next statement)
  std::size_t pots = 0;                 // the pot changes

  nlohmann::json to_json() const;
};

// The issue date as a real calendar day (year -9999 to 9999, a month 1 to 12, a day of that
// month), checked on both routes before anything is stored: the next-statement route typesets
// nothing, so without this check it would freeze a day such as [2025, 13, 0] into the issued
// correction. Otherwise the document error "the issue date is not a real date".
std::expected<base::Date, periods::PeriodsError> check_issue_date(const terms::StoredDate& issued_on);

// The id of a statement that a correction issues: the first 32 of the 64 hex digits of BLAKE3
// of "statement/v{version}\n{account}\n{run}\n{fingerprint}\n{correction}".
std::string corrected_statement_id(std::uint32_t version, std::string_view account, std::string_view run,
                                   std::string_view fingerprint, std::string_view correction);

// The most bytes one blob of an issued correction's outcome takes: a large period's outcome goes
// into as many blobs as it needs, each small enough for the relay to take (as a report's lines).
inline constexpr std::uint64_t kOutcomePieceBytes = std::uint64_t{24} << 20;

// Where an issue commits; tests give a random source that fails to stand for a failed commit,
// and smaller outcome pieces to stand for a large period's outcome.
struct IssueCommit {
  const store::DeviceIdentity& identity;
  const store::RandomSource* random = nullptr;  // null: the system's
  std::uint64_t outcome_piece_bytes = kOutcomePieceBytes;
};



// Issues `computed`, the recomputation of the run of the open correction `open`, after these
// checks in this order: the issue date (above); correction_changed unless the preview of the
// computation has the digest `request.expected`; correction_race when its problems hold a race
// or a conflict; bad_pin for stale pins; period_blocked without an outcome; nothing_to_correct
// when no account and no pot moved. Then per the route: every moved account gets a corrected
// statement (its number kept and its version raised, or a new number after the run's highest
// suffix), stored as PDF and snapshot blobs, with a "replaced" event on the statement it
// replaces; or every moved account and pot gets a stored adjustment. The correction row takes
// its issued form (number = one more than the run's issued corrections) and is frozen with the
// new statements. The commit's transaction first checks again that the correction is still
// open: of two issues of one correction at once, the one that commits second answers
// correction_not_open, as a second issue made afterwards does. Failures of typesetting, the blob
// store, reading and committing are the period layer's. The blobs are recorded (pinned) in the
// transaction that commits the rows naming them; those an issue wrote are removed again when
// it fails, so a failed issue leaves no blob behind.
CorrectionResult<IssuedCorrectionAnswer> issue_computed_correction(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const periods::StatementHistory& history,
    const periods::OpenCorrection& open, const ComputedStatement& computed, const CorrectionIssueRequest& request,
    const IssueCommit& commit, statement::Typesetter& typesetter = statement::shared_typesetter());

// "corrections.issue": correction_not_open unless `request.id` names an open correction; then
// the run is recomputed (`compute_statement`, whose refusals and failures are answered as they
// are) and issued with `issue_computed_correction`.
CorrectionResult<IssuedCorrectionAnswer> issue_correction(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                          const CorrectionIssueRequest& request,
                                                          const RecomputeRun& recompute, const IssueCommit& commit,
                                                          statement::Typesetter& typesetter =
                                                              statement::shared_typesetter());

}  // namespace tallyhand::corrections
