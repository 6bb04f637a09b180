// The written forms of a royalty outcome: the run's outcome JSON, each account's statement
// snapshot JSON, their BLAKE3 fingerprints, and the closings an issued run leaves for the next
// period.
//
// The JSON is compact (no white space), object keys are in ascending byte order, every amount is
// a string with exactly 8 places (exact figures) or 2 places (rounded figures), months are
// "YYYY-MM", row numbers and deal versions are integers, absent values are null and every list
// keeps the outcome's order. So one outcome always gives the same bytes, and a change of any
// figure, list entry or order changes them. The writers cannot fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"

namespace tallyhand::royalty {

// The version written into every outcome and snapshot.
inline constexpr std::string_view kEngineVersion = "0.7.0";

// The value with exactly `places` places (0 to 28): rounded half to even when it has more,
// padded with zeros when it has fewer, in plain notation. A negative value that rounds to zero
// is written without a sign: decimal_text(-0.004, 2) is "0.00", decimal_text(1.5, 8) is
// "1.50000000".
std::string decimal_text(const base::Decimal& value, int places);

// The written name of a breakdown row's kind: "track", "album_share" or "album".
std::string_view part_name(BreakdownPart part);

// A month as "YYYY-MM" (the year with at least four digits).
std::string month_text(const base::YearMonthParts& month);

// The JSON object of one statement: its 25 keys, and "bookings" (the entries of "booked") when
// there are some, written as described above.
nlohmann::json statement_outcome_json(const StatementFigures& figures);

// The outcome JSON: {"engine_version", "left_out", "period", "pots", "statements"}.
std::string run_outcome_json(const RoyaltyOutcome& outcome);

// The text of `run_outcome_json` handed to `sink` in pieces, in order, a statement at a time, so
// that a writer of a large period's outcome (a range of rows a line) never holds it whole. Once
// `sink` answers false it is called no more; answers whether every piece was taken.
bool write_run_outcome_pieces(const RoyaltyOutcome& outcome, const std::function<bool(std::string_view)>& sink);

// Appends `run_outcome_json` to `out`, written as it is produced: no JSON value is made of the
// outcome, whose provenance lists a range of rows for each run of lines.
void append_run_outcome_json(std::string& out, const RoyaltyOutcome& outcome);

// The same outcome as a JSON value: its canonical JSON text is `run_outcome_json`.
nlohmann::json run_outcome_value(const RoyaltyOutcome& outcome);

// BLAKE3 of `run_outcome_json`, 64 lower-case hex digits.
std::string outcome_fingerprint(const RoyaltyOutcome& outcome);

// The snapshot of one account: {"engine_version", "period", "statement"}, with "pots" (the
// receipts by track and the costs of each pot it shares in) when it has profit shares, for the first
// statement whose account equals `account`; none when the outcome has no such statement.
std::optional<std::string> statement_json(const RoyaltyOutcome& outcome, std::string_view account);

// BLAKE3 of `statement_json`, 64 lower-case hex digits; none when that is none.
std::optional<std::string> statement_fingerprint(const RoyaltyOutcome& outcome, std::string_view account);

// One closing per pot, in outcome order: through the period's last month, with the pot's
// closing deficit.
std::vector<terms::PotClosing> outcome_pot_closings(const RoyaltyOutcome& outcome);

// One closing per statement, in outcome order: through the period's last month; the
// unrecouped balance and the carried amount of the settlement when there is one, else the
// statement's own; one counter per escalation entry.
std::vector<terms::Closing> outcome_closings(const RoyaltyOutcome& outcome);

}  // namespace tallyhand::royalty
