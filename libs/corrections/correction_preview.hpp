// The correction preview: what a correction of an issued run would change, as the page shows it
// before the label issues it, and the digest "expected" that issuing checks against.
//
// Every amount is in whole cents (rounded once to 2 places, ties to even; 0 when it does not fit
// a signed 64-bit integer). The digest is BLAKE3 of the compact canonical JSON of the preview
// without "expected", so any change of its content (a figure, a note, a name, an order) changes
// it, and two previews of an unchanged workspace are byte-identical.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "corrections/compute_statement.hpp"
#include "corrections/computed_statement.hpp"

namespace tallyhand::corrections {

// {"accounts", "changes", "currency", "draft", "expected", "gate", "issuedOn", "laterCosts",
//  "period", "potChanges", "pots", "route", "run", "snapshotHash", "unchanged"}
nlohmann::json correction_preview(const ComputedStatement& computed);

// One account figures object per correction, in order: {"account", "adjustment", "after",
// "before", "counts", "countsOnly", "dueNow", "name", "number", "overStated", "stated",
// "statement", "stepCrossed", "version"}.
nlohmann::json correction_figures_json(std::span<const AccountCorrection> accounts);

// {"carried", "due", "earned", "recouped", "unrecoupedClose"} in cents.
nlohmann::json figures_cents_json(const statement::StatedFigures& figures);

// "corrections.preview": the preview of `compute_statement` of the run, or its refusal
// (not_issued, imported_not_correctable) or failure. Writes nothing.
CorrectionResult<nlohmann::json> preview_correction(store::WorkspaceDb& db, const store::BlobStore& blobs,
                                                    std::string_view run, const RecomputeRun& recompute);

// The digest of a preview without "expected": 64 lower-case hex digits.
std::string preview_digest(const nlohmann::json& preview);

}  // namespace tallyhand::corrections
