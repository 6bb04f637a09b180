/*
 * Turns one adjustment from JSON into a struct and back. Reading is driven by a form table:
 * `read_struct` passes a field's index in the table together with its value, and the lambda picks
 * the reader and the destination by that index. The table, the switch and the positional form
 * therefore have to change together. When a field fails, its error becomes the result and the
 * partly filled struct is dropped.
 */
#include "terms/stored_adjustment.hpp"

#include <nlohmann/json.hpp>

#include "terms/dates.hpp"
#include "terms/record_reader.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using namespace reading;

constexpr StructForm<8> kAdjustmentForm{"struct StoredAdjustment",
                                        {{{"id"},
                                          {"target"},
                                          {"of_period"},
                                          {"of_statement", base::Presence::nullable},
                                          {"of_number", base::Presence::nullable},
                                          {"earned"},
                                          {"deficit"},
                                          {"counters", base::Presence::nullable}}},
                                        7};

// Both branches are spelled out as `json` because a string and `nullptr` have no common type for
// the conditional.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

std::expected<StoredAdjustment, RecordError> read_stored_adjustment(const json& value) {
  StoredAdjustment adjustment;
  const Status read = read_struct(value, kAdjustmentForm, [&](std::size_t i, const json& field) -> Status {
    switch (i) {
      case 0: return keep(read_text(field), adjustment.id);
      case 1: return keep(read_ledger_target(field), adjustment.target);
      case 2: return keep(read_stored_period(field), adjustment.of_period);
      case 3: return keep(read_text_or_null(field), adjustment.of_statement);
      case 4: return keep(read_text_or_null(field), adjustment.of_number);
      case 5: return keep(read_decimal(field), adjustment.earned);
      case 6: return keep(read_decimal(field), adjustment.deficit);
      // Index 7 lands here. The destination is a plain vector, so an absent list and an empty one
      // look the same once read.
      default: return keep(read_deal_counter(field), adjustment.counters);
    }
  });
  if (!read) return fail(read.error());
  return adjustment;
}

json stored_adjustment_to_json(const StoredAdjustment& adjustment) {
  json out = json::object();
  out["id"] = adjustment.id;
  out["target"] = ledger_target_to_json(adjustment.target);
  out["of_period"] = json::object();
  put_month_field(out["of_period"], "from", adjustment.of_period.from);
  put_month_field(out["of_period"], "to", adjustment.of_period.to);
  out["of_statement"] = text_or_null(adjustment.of_statement);
  out["of_number"] = text_or_null(adjustment.of_number);
  // Text keeps the digits and the scale, which a JSON number could lose: "-12.50" might come back
  // as -12.5.
  out["earned"] = adjustment.earned.to_string();
  out["deficit"] = adjustment.deficit.to_string();
  out["counters"] = deal_counters_to_json(adjustment.counters);
  return out;
}

}  // namespace tallyhand::terms
