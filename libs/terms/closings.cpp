/*
 * Converts closings, deal counters, pot closings, pins and text sets between JSON and their C++
 * types. The record readers go through read_struct with a form that names the members, and hand
 * the first error back to the caller; a closing reads its counters through the same function that
 * reads a list of counters alone. read_string_set and read_pins have no error path and drop what
 * does not fit. The writers use the member names of the forms, so a change on one side needs the
 * same change on the other.
 */
#include "terms/closings.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "terms/record_reader.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;
using namespace reading;

// The position of a name here is the index that the reader's callback receives, so reordering the
// names means renumbering the cases in read_closing.
constexpr StructForm<5> kClosingForm{
    "struct Closing", {{{"account"}, {"through"}, {"unrecouped"}, {"carried"}, {"counters"}}}};
constexpr StructForm<2> kCounterForm{"struct DealCounter", {{{"deal"}, {"value"}}}};
constexpr StructForm<3> kPotClosingForm{"struct PotClosing", {{{"pot"}, {"through"}, {"deficit"}}}};

Read<DealCounter> read_one_counter(const json& value) {
  DealCounter counter;
  const Status read = read_struct(value, kCounterForm, [&](std::size_t i, const json& member) -> Status {
    // Index 0 is "deal" and the other index is "value", as listed in kCounterForm.
    return i == 0 ? keep(read_text(member), counter.deal) : keep(read_decimal(member), counter.value);
  });
  if (!read) return fail(read.error());
  return counter;
}

Read<PotClosing> read_one_pot_closing(const json& value) {
  PotClosing closing;
  const Status read = read_struct(value, kPotClosingForm, [&](std::size_t i, const json& member) -> Status {
    switch (i) {
      case 0: return keep(read_text(member), closing.pot);
      case 1: return keep(read_year_month(member), closing.through);
      default: return keep(read_decimal(member), closing.deficit);
    }
  });
  if (!read) return fail(read.error());
  return closing;
}

}  // namespace

std::expected<Closing, RecordError> read_closing(const json& value) {
  Closing closing;
  const Status read = read_struct(value, kClosingForm, [&](std::size_t i, const json& member) -> Status {
    switch (i) {
      case 0: return keep(read_text(member), closing.account);
      case 1: return keep(read_year_month(member), closing.through);
      case 2: return keep(read_decimal(member), closing.unrecouped);
      case 3: return keep(read_decimal(member), closing.carried);
      // Reads the whole array of counters, so an error in one counter fails the closing.
      default: return keep(read_deal_counter(member), closing.counters);
    }
  });
  if (!read) return fail(read.error());
  return closing;
}

std::expected<std::vector<DealCounter>, RecordError> read_deal_counter(const json& value) {
  return read_sequence<DealCounter>(value, read_one_counter);
}

std::expected<std::vector<PotClosing>, RecordError> read_pot_closing(const json& value) {
  return read_sequence<PotClosing>(value, read_one_pot_closing);
}

TextSet read_string_set(const json& value) {
  TextSet out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (element.is_string()) out.insert(element.get<std::string>());
  }
  return out;
}

Pins read_pins(const json& value) {
  Pins out;
  if (!value.is_object()) return out;
  for (auto member = value.begin(); member != value.end(); ++member) {
    // The flag is tested before the value is compared. 4294967295 is kept, while 4294967296 is
    // skipped rather than cut down to 0 by the cast.
    const auto number = integer_of(member.value());
    if (!number || number->unsigned_above || number->value < 0 ||
        number->value > std::numeric_limits<std::uint32_t>::max()) {
      continue;
    }
    out.emplace(member.key(), static_cast<std::uint32_t>(number->value));
  }
  return out;
}

json closing_to_json(const Closing& closing) {
  json out = json::object();
  out["account"] = closing.account;
  put_month_field(out, "through", closing.through);
  // Written as text because a JSON number would lose the scale: "120.00" must not come back as
  // 120.
  out["unrecouped"] = closing.unrecouped.to_string();
  out["carried"] = closing.carried.to_string();
  out["counters"] = deal_counters_to_json(closing.counters);
  return out;
}

json deal_counters_to_json(const std::vector<DealCounter>& counters) {
  // Starting from an array makes an empty list come out as [], where a default json value would be
  // null.
  json out = json::array();
  // A braced list of pairs that each start with a string becomes a JSON object, not an array of
  // arrays.
  for (const auto& counter : counters) out.push_back(json{{"deal", counter.deal}, {"value", counter.value.to_string()}});
  return out;
}

json pot_closings_to_json(const std::vector<PotClosing>& closings) {
  json out = json::array();
  for (const auto& closing : closings) {
    json element = json::object();
    element["pot"] = closing.pot;
    put_month_field(element, "through", closing.through);
    element["deficit"] = closing.deficit.to_string();
    out.push_back(std::move(element));
  }
  return out;
}

json pins_to_json(const Pins& pins) {
  // Starting from an object gives {} for no pins instead of null.
  json out = json::object();
  for (const auto& [name, number] : pins) out[name] = number;
  return out;
}

json string_set_to_json(const TextSet& texts) {
  json out = json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

}  // namespace tallyhand::terms
