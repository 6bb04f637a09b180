// Contract terms read from documents: a "contract_terms" suggestion, left by the AI assistance
// after it read a contract, turned into the values with which the page pre-fills the form of a
// new contract. A rate or an advance is taken over only when its text reads as one number and
// the passage of the document it was found in does not state a different number; every term
// that is not taken over is told by a note. Only reads.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::contracts {

// Null when no "suggestion" row has the id, the row has no "proposal" group or the proposal is
// not of kind "contract_terms". Otherwise {"suggestion", "kind" ("points" for a producer
// contract, else "artist"), "artist", "reference" (from the document's file name), "signed"
// (YYYY-MM-DD or ""), "month", "rate" (basis points or null), "rateQuote", "rates" ([{"channel",
// "territory", "rate", "quote"}], "any" written null), "advance" (cents or null), "notes"}.
// Notes, in the order they arise: "duplicate_rate", "rate_unread", "rate_differs",
// "no_main_rate", "advance_currency", "advance_not_recoupable", "advance_unread",
// "advance_differs", "more_advances", "cross_collateralised". Malformed parts of the answer never
// fail: they are skipped or told by a note. Failures: the store's, the label currency's and the
// passage reader's.
std::expected<nlohmann::json, periods::PeriodsError> terms_from_document(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs,
                                                                         std::string_view suggestion);

}  // namespace tallyhand::contracts
