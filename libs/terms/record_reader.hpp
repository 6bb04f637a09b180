// The building blocks of the stored-record readers (months, periods, ledger and income entries,
// closings, stored adjustments here; the stored runs and settings of periods), for the source
// files of those readers only.
//
// Stored records follow one pattern. A record is a JSON object whose members are taken in
// ascending key order (the parsed object holds each key once), members it does not know being
// skipped, and the first member that does not read ends the reading with its error; after the
// last member the required ones are checked in declaration order and the first missing one is
// reported. A record may instead be a JSON array of its values in declaration order: the values
// are read in turn, an array that ends early is refused with "struct X with N elements" and one
// that goes on after the last field with "fewer elements in array". Any other JSON type is
// refused with the expectation "struct X".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/record_reader.hpp"
#include "terms/record_error.hpp"
#include "terms/values.hpp"

namespace tallyhand::terms::reading {

template <typename T>
using Read = std::expected<T, RecordError>;
using Status = std::expected<void, RecordError>;

inline std::unexpected<RecordError> fail(RecordError error) { return std::unexpected(std::move(error)); }

// A stored record's name in messages ("struct YearMonthParts"), its fields, and the shortest
// array form accepted. A field that may be left out is `base::Presence::nullable`: its reader
// takes null too.
template <std::size_t N>
struct StructForm {
  std::string_view name;
  std::array<base::RecordField, N> fields;
  std::size_t min_elements = N;
};

// The wording of the stored records' refusals.
struct StructMessages {
  using Error = RecordError;
  std::string_view name;
  std::size_t field_count = 0;

  RecordError not_a_record(const nlohmann::json& value) const { return RecordError::wrong_type(name, value); }
  RecordError wrong_length(std::size_t count) const { return RecordError::wrong_length(name, count, field_count); }
  RecordError missing(const base::RecordField& field) const { return RecordError::missing_member(name, field.key); }
};

// Reads `value` by the pattern above (base::read_record, unknown members skipped, the array's
// length checked after its elements); `read_field(index, member)` reads and keeps one field.
// Fields the value does not give are left to the caller's defaults.
template <std::size_t N, typename ReadField>
Status read_struct(const nlohmann::json& value, const StructForm<N>& form, ReadField&& read_field) {
  const base::RecordForm record{form.fields, base::UnknownKeys::skip, {true, form.min_elements, N, false}};
  return base::read_record(value, record, StructMessages{form.name, N}, std::forward<ReadField>(read_field));
}

// Stores a successful read into `target`, or passes the error on.
template <typename T>
Status keep(Read<T> read, T& target) {
  if (!read) return fail(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// A JSON integer (signed or unsigned, never a float) as a 64-bit value: nothing when the value
// is not an integer. `unsigned_above` is set when it is an unsigned integer above INT64_MAX.
struct Integer {
  std::int64_t value = 0;
  bool unsigned_above = false;
};
std::optional<Integer> integer_of(const nlohmann::json& value);

// A JSON integer that fits a signed 32-bit number.
Read<std::int32_t> read_i32(const nlohmann::json& value);
// A JSON integer from 0 to 255.
Read<std::uint8_t> read_u8(const nlohmann::json& value);
// A JSON string; expectation "a string".
Read<std::string> read_text(const nlohmann::json& value);
// A JSON string or null (null is absent).
Read<std::optional<std::string>> read_text_or_null(const nlohmann::json& value);
// A decimal carried in a JSON string, in plain or exponent notation; a JSON number is refused.
Read<base::Decimal> read_decimal(const nlohmann::json& value);
// A decimal text that must lie in 0 to 1, refused with the rate message otherwise.
Read<Rate> read_fraction(const nlohmann::json& value);

// A JSON array whose elements are read in order by `read_element`; the first failure is the
// list's. Any other JSON type is refused with the expectation "a sequence".
template <typename T, typename ReadElement>
Read<std::vector<T>> read_sequence(const nlohmann::json& value, ReadElement&& read_element) {
  if (!value.is_array()) return fail(RecordError::wrong_type("a sequence", value));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    Read<T> read = read_element(element);
    if (!read) return fail(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// The two forms of an enumeration: a bare name (`content` null), or an object with a single
// member, its key the name and `content` its value. Any other type is refused with "string or
// map", an object with no member or several with "map with a single key".
struct Variant {
  std::string_view name;
  const nlohmann::json* content = nullptr;
};
Read<Variant> read_variant(const nlohmann::json& value);

}  // namespace tallyhand::terms::reading
