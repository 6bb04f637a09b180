/*
 * Turns single JSON values into the typed fields of stored records, or into a `RecordError` saying
 * what was expected. The integer readers share one widening step and then apply their own range,
 * and the fraction reader builds on the decimal reader. Nothing is coerced: a float is no integer
 * and a number is no decimal text.
 */
#include "terms/record_reader.hpp"

#include <limits>

namespace tallyhand::terms::reading {

using json = nlohmann::json;

// The unsigned test comes first because the JSON library's `is_number_integer` is true for
// unsigned values too. Above INT64_MAX the value is a placeholder 0, so callers must look at the
// flag before the value.
std::optional<Integer> integer_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Integer{0, true};
    return Integer{static_cast<std::int64_t>(number), false};
  }
  if (value.is_number_integer()) return Integer{value.get<std::int64_t>(), false};
  return std::nullopt;
}

Read<std::int32_t> read_i32(const json& value) {
  const auto integer = integer_of(value);
  if (!integer) return fail(RecordError::wrong_type("an integer", value));
  // Without the flag test, 2^63 would arrive as the placeholder 0 and pass the range check.
  if (integer->unsigned_above || integer->value < std::numeric_limits<std::int32_t>::min() ||
      integer->value > std::numeric_limits<std::int32_t>::max()) {
    return fail(RecordError::out_of_width("a signed 32-bit integer", value));
  }
  return static_cast<std::int32_t>(integer->value);
}

Read<std::uint8_t> read_u8(const json& value) {
  const auto integer = integer_of(value);
  if (!integer) return fail(RecordError::wrong_type("an integer", value));
  if (integer->unsigned_above || integer->value < 0 || integer->value > 255) {
    return fail(RecordError::out_of_width("an unsigned 8-bit integer", value));
  }
  return static_cast<std::uint8_t>(integer->value);
}

Read<std::string> read_text(const json& value) {
  if (!value.is_string()) return fail(RecordError::wrong_type("a string", value));
  return value.get<std::string>();
}

Read<std::optional<std::string>> read_text_or_null(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail(RecordError::wrong_type("a string or null", value));
  return std::optional<std::string>(value.get<std::string>());
}

Read<base::Decimal> read_decimal(const json& value) {
  if (!value.is_string()) return fail(RecordError::wrong_type("a decimal number as a string", value));
  const auto& text = value.get_ref<const std::string&>();
  auto decimal = base::Decimal::parse(text);
  if (!decimal) return fail(RecordError::bad_decimal(text));
  return *decimal;
}

// "abc" fails as `bad_decimal`, while "1.01" parses and is then refused by the rate check as
// `bad_value`.
Read<Rate> read_fraction(const json& value) {
  auto decimal = read_decimal(value);
  if (!decimal) return fail(std::move(decimal.error()));
  auto rate = rate_from_decimal(*decimal);
  if (!rate) return fail(RecordError::bad_value(rate.error()));
  return *rate;
}

Read<Variant> read_variant(const json& value) {
  // The name is a view of the string held by `value`, so `value` must outlive the variant.
  if (value.is_string()) return Variant{value.get_ref<const std::string&>(), nullptr};
  if (!value.is_object()) return fail(RecordError::wrong_type("string or map", value));
  // This check must precede `begin()`: an empty object has no first member to dereference.
  if (value.size() != 1) return fail(RecordError::wrong_type("map with a single key", value));
  const auto only = value.begin();
  return Variant{only.key(), &only.value()};
}

}  // namespace tallyhand::terms::reading
