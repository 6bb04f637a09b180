// The stored forms of what an issue records in its statement, statement-run and correction
// rows, shared by the statement run and by corrections so that both store one record the same
// way; and the small lookups and statement-number readers issuing uses while it assembles them.
//
// Amounts are JSON strings of the exact decimal with its own scale, trailing zeros kept ("12.50",
// "0.00", "-3"), never rounded when written; only the exchange rates of `fx_rates_used` are
// reduced to their shortest scale. Objects are written with their keys in sorted order; arrays
// keep the order given. Closings and pot closings are written by `closing_to_json` and
// `pot_closings_to_json` (periods/closings.hpp), a set of ids by `string_set_to_json`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "statement/figure_changes.hpp"
#include "terms/closings.hpp"
#include "periods/stored_runs.hpp"
#include "terms/terms.hpp"
#include "royalty/outcome.hpp"
#include "store/read.hpp"

namespace tallyhand::statement {

// The amount as stored: its own scale, no rounding.
inline std::string decimal_text(const base::Decimal& amount) { return amount.to_string(); }

// [{"counters", "deficit", "earned", "id", "of_number", "of_period", "of_statement", "target"}]
nlohmann::json adjustments_to_json(std::span<const terms::StoredAdjustment> adjustments);

// {"carried", "due", "earned", "recouped", "unrecouped_close"}
nlohmann::json stated_figures_json(const StatedFigures& figures);

// [{"after", "before", "deal"}]
nlohmann::json counter_changes_json(std::span<const CounterChange> changes);

// [{"after", "before", "pot"}]
nlohmann::json pot_changes_json(std::span<const PotChange> changes);

// [{"currency", "net", "report", "row": a JSON number}], in the outcome's order.
nlohmann::json left_out_to_json(std::span<const royalty::LeftOutLine> lines);

// Currency -> rate text with its trailing fractional zeros removed (1.0850 gives "1.085", 2.00
// gives "2"); `text_map_to_json` writes the map as an object of strings.
std::map<std::string, std::string> fx_rates_used(const std::map<std::string, base::Decimal>& rates);
nlohmann::json text_map_to_json(const std::map<std::string, std::string>& texts);

// The ids of a set in ascending byte order, each once.
nlohmann::json id_set_to_json(const terms::TextSet& ids);

// The texts in their order.
nlohmann::json texts_to_json(std::span<const std::string> texts);

// The ids of records that carry one in `id`, in their order (`ids_to_json` = `texts_to_json`).
template <class Record>
std::vector<std::string> record_ids(std::span<const Record> records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const Record& record : records) ids.push_back(record.id);
  return ids;
}
inline nlohmann::json ids_to_json(std::span<const std::string> ids) { return texts_to_json(ids); }

// A JSON string, or null when there is no text.
nlohmann::json optional_text_json(const std::optional<std::string>& text);

// The account's closing, compared byte for byte; null when there is none.
const terms::Closing* find_closing(const std::map<std::string, terms::Closing>& closings,
                                     std::string_view account);

// The text under `key`, or nothing.
std::optional<std::string> find_text(const std::map<std::string, std::string>& texts, std::string_view key);

// The "opened_on" of the row's "correction" group, whatever its JSON type; nothing when the
// group is not an object or has no such member.
std::optional<nlohmann::json> stored_opened_on(const store::RowView& row);

// after - before, exactly, at the larger of the two scales; an overflow is reported (a wrong
// value must never be stored), though no statement's amounts come near the decimal's range.
std::expected<base::Decimal, base::DecimalError> change_difference(const base::Decimal& before,
                                                                   const base::Decimal& after);

// The issued statements of the run `run_id` (byte for byte), by account id, then version, then
// statement id.
std::vector<const periods::IssuedStatement*> run_statements_by_account(
    const std::map<std::string, periods::IssuedStatement>& statements, std::string_view run_id);

// The largest number after the last "-" of the statements' numbers (`trailing_number`); nothing
// when no number has one.
std::optional<std::uint32_t> highest_number_suffix(std::span<const periods::IssuedStatement* const> statements);

}  // namespace tallyhand::statement
