// Reading a record from JSON: the one mechanism behind every record reader (stored period
// records, deal terms, operation inputs, the development command's files).
//
// A record is read from one JSON value:
//  - an object whose keys are the record's field names (exact, case-sensitive), taken in the
//    object's order (a parsed object holds each key once, in ascending byte order); a key that
//    names no field is skipped or refused, as the record says; each field given is handed to
//    the caller's reader, and the first that does not read ends the reading with its error;
//  - or, when the record has an array form, an array of its fields' values in field order,
//    whose length must lie within the form's bounds (checked before the elements are read, or
//    after those given have been read, as the form says);
//  - any other JSON value is refused.
// Once every value is read, the first required field (in field order) that was not given is
// refused. An optional field may be absent or null, both meaning "not given" (its reader is not
// called for null); a nullable field may be absent, and hands null to its reader.
//
// Every refusal is worded by the caller's message builders, so that each subsystem keeps its
// own texts. `Messages` provides:
//   using Error = ...;                                  the reader's error type
//   Error not_a_record(const nlohmann::json& value);    neither form (or an array without one)
//   Error wrong_length(std::size_t count);              an array form of `count` elements; a
//                                                       record without it has no array form
//   Error unknown_key(std::string_view key);            for records that refuse them; without
//                                                       it, unknown keys are always skipped
//   Error missing(const RecordField& field);            the first required field not given
//
// `parse_json_refusing_repeated_keys` parses a text the same strict way for callers that must
// not reduce an object that repeats a key silently to the last of its values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tallyhand::base {

enum class Presence : std::uint8_t {
  required,  // must be given; null reaches the reader (which refuses it unless its form takes null)
  optional,  // absent or null: not given, the reader is not called
  nullable,  // absent: not given; null or a value: handed to the reader
};

// One field of a record: its JSON key and how it may be given.
struct RecordField {
  std::string_view key;
  Presence presence = Presence::required;
};

enum class UnknownKeys : std::uint8_t { skip, refuse };

// The array form of a record: accepted or not, and the lengths it may have (at most the number
// of fields whatever `max_elements` says).
struct ArrayForm {
  bool accepted = true;
  std::size_t min_elements = 0;
  std::size_t max_elements = std::numeric_limits<std::size_t>::max();
  // The length is checked before any element is read; otherwise the elements given (up to the
  // number of fields) are read first, so that an element's own error comes before the length's.
  bool length_first = true;
};

struct RecordForm {
  std::span<const RecordField> fields;  // at most 64
  UnknownKeys unknown_keys = UnknownKeys::skip;
  ArrayForm array;
};

namespace record_detail {

inline constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

inline std::size_t field_index(std::span<const RecordField> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return kNoField;
}

}  // namespace record_detail

// Reads `value` as the record `form` describes; `read_field(index, value)` reads and keeps the
// field of that index and returns std::expected<void, Messages::Error>. Fields the value does
// not give keep the caller's defaults.
template <typename Messages, typename ReadField>
std::expected<void, typename Messages::Error> read_record(const nlohmann::json& value, const RecordForm& form,
                                                          const Messages& messages, ReadField&& read_field) {
  using Status = std::expected<void, typename Messages::Error>;
  constexpr bool has_wrong_length = requires { messages.wrong_length(std::size_t{}); };
  std::uint64_t given = 0;
  const auto take = [&](std::size_t index, const nlohmann::json& field_value) -> Status {
    if (form.fields[index].presence == Presence::optional && field_value.is_null()) return {};
    given |= std::uint64_t{1} << index;
    return read_field(index, field_value);
  };

  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::size_t index = record_detail::field_index(form.fields, member.key());
      if (index == record_detail::kNoField) {
        if constexpr (requires { messages.unknown_key(member.key()); }) {
          if (form.unknown_keys == UnknownKeys::refuse) return std::unexpected(messages.unknown_key(member.key()));
        }
        continue;
      }
      if (Status read = take(index, member.value()); !read) return read;
    }
  } else if (value.is_array() && form.array.accepted && has_wrong_length) {
    if constexpr (has_wrong_length) {
      const std::size_t count = value.size();
      const std::size_t longest = std::min(form.array.max_elements, form.fields.size());
      const bool fits = count >= form.array.min_elements && count <= longest;
      if (!fits && form.array.length_first) return std::unexpected(messages.wrong_length(count));
      for (std::size_t index = 0; index < count && index < form.fields.size(); ++index) {
        if (Status read = take(index, value[index]); !read) return read;
      }
      if (!fits) return std::unexpected(messages.wrong_length(count));
    }
  } else {
    return std::unexpected(messages.not_a_record(value));
  }

  for (std::size_t index = 0; index < form.fields.size(); ++index) {
    const bool was_given = (given >> index) & 1U;
    if (!was_given && form.fields[index].presence == Presence::required) {
      return std::unexpected(messages.missing(form.fields[index]));
    }
  }
  return {};
}

// Why a JSON text was refused by `parse_json_refusing_repeated_keys`.
struct JsonRefusal {
  enum class Kind : std::uint8_t { not_json, repeated_key, too_deep };
  Kind kind = Kind::not_json;
  std::string key;  // repeated_key: the first key that some object gives twice (at any depth)
};

// Parses the text as JSON; a text that is no JSON, that nests arrays and objects deeper than
// base/json_text.hpp allows (checked before parsing), or in which an object gives a key twice,
// is refused.
std::expected<nlohmann::json, JsonRefusal> parse_json_refusing_repeated_keys(std::string_view text);

}  // namespace tallyhand::base
