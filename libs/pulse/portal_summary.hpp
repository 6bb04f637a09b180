// The portal statement summary: the one document per account that the artist portal shows,
// built from the workspace. It is serialized as compact JSON with every object's keys in
// ascending byte order (`dump()` of the value), then sealed and uploaded by the publishing
// command; nothing here writes.
//
//   {"artist", "balance": {"earnedSoFar", "recoupedSoFar", "unrecoupedNow"}, "currency",
//    "label": {"lines", "name"}, "language": "en" | "fr", "madeOn", "questionKey",
//    "statements": [{"due", "file", "from", "issuedOn", "number", "pdf", "replaces", "stated",
//                    "to", "version"}], "version": 1}
//
// "questionKey" is the key, 64 lower-case hexadecimal digits, with which the portal seals the
// artist's questions back to the label.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "crypto/key.hpp"
#include "periods/error.hpp"
#include "periods/stored_runs.hpp"
#include "pulse/recoupment.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::pulse {

// The summary of `account`. `made_on` is copied to "madeOn" and is the day of the recoupment
// figures in "balance". Statements imported from the label's past statements and statements
// without a PDF are left out; the others come greatest "number" first. Fails with every read
// failure, and with "row label.currency of setting cannot be read" when that setting is a text
// that is not three ASCII capitals.
std::expected<nlohmann::json, periods::PeriodsError> portal_statement_summary(
    store::WorkspaceDb& db, const store::BlobStore& blobs, std::string_view account, bool english,
    std::string_view made_on, const crypto::SymmetricKey& question_key, const DraftOutcome& draft);

// "row {account} of portal cannot be read": the portal record of the account cannot be prepared.
periods::PeriodsError unreadable_portal_row(std::string_view account);

// The decimal text under `key` of `object` (plain or with an exponent) in cents, rounded once to
// 2 places with ties to even, 0 when it does not fit 64 bits; nothing for anything that is not
// such a text.
std::optional<std::int64_t> amount_cents(const nlohmann::json& object, std::string_view key);

// A copy of the first object of `items` whose "account" is the text `account`; null when none.
nlohmann::json find_account_item(const nlohmann::json& items, std::string_view account);

// {"issuedOn": the statement's issue day or null, "number": its number}.
nlohmann::json replaced_statement_ref(const periods::IssuedStatement& statement);

// Stable sort by "number", greatest text first (byte order); objects whose "number" is not a
// text come last.
void sort_statements_by_number(std::vector<nlohmann::json>& statements);

// Lower-case hexadecimal, two digits a byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Hexadecimal of even length, digits in either case; nothing for anything else.
std::optional<std::vector<std::uint8_t>> hex_to_bytes(std::string_view text);

// RFC 4648 section 5 base64url without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::pulse
