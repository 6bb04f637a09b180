// Reading operation input records: the rules every record reader follows, the readers of the
// value forms, and the shared checks of months, languages and currency codes.
//
// A record is read from the operation's input value:
//  - a JSON object whose keys are the record's field names (exact, case-sensitive), read in
//    ascending key order; a key that names no field is refused (unless the record skips unknown
//    keys), and once every key is read the first required field not given is refused;
//  - or a JSON array holding the fields in declaration order; an array that ends before a
//    required field, or holds more elements than the record has fields, is refused;
//  - any other JSON value (null, a boolean, a number, a text) is refused.
// An optional field may be absent or null, both meaning "not given"; a field that keeps null
// (`Presence::nullable`) hands null to its reader, so that absent and null can differ. The
// first value that does not fit ends the reading. Every failure is one message text that names
// the record, the field, the key or the variant concerned; the dispatcher answers it as
// "bad_input".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "base/record_reader.hpp"
#include "tools/error.hpp"

namespace tallyhand::tools {

// The reader's description of why an input does not read.
using ReadFailure = std::string;
template <class T>
using ReadResult = std::expected<T, ReadFailure>;

// How a field may be given (base/record_reader.hpp): required, optional (absent or null is not
// given) or nullable (absent is not given; null is handed to the reader).
using Presence = base::Presence;

// One field of a record: its JSON key, its presence and what to do with its value.
struct Field {
  std::string_view name;
  Presence presence;
  std::function<std::expected<void, ReadFailure>(const nlohmann::json&)> read;
};

using UnknownKeys = base::UnknownKeys;

// Reads `value` as the record `record` with `fields` (in declaration order, at most 64), calling
// each given field's reader once; the reading rules are those of base::read_record.
std::expected<void, ReadFailure> read_record(std::string_view record, const nlohmann::json& value,
                                             std::span<const Field> fields, UnknownKeys unknown = UnknownKeys::refuse);
inline std::expected<void, ReadFailure> read_record(std::string_view record, const nlohmann::json& value,
                                                    std::initializer_list<Field> fields,
                                                    UnknownKeys unknown = UnknownKeys::refuse) {
  return read_record(record, value, std::span<const Field>(fields.begin(), fields.size()), unknown);
}

// A field reader that keeps what `reader(value, what)` reads in `out`.
template <class T, class Reader>
auto into(T& out, Reader reader, std::string_view what) {
  return [&out, reader, what](const nlohmann::json& value) -> std::expected<void, ReadFailure> {
    auto read = reader(value, what);
    if (!read) return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
  };
}

// The record once every field read, or the first failure.
template <class T>
ReadResult<T> finish(std::expected<void, ReadFailure> read, T record) {
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

// Value forms. `what` names the field in the message.
ReadResult<std::string> read_text(const nlohmann::json& value, std::string_view what);
// The id of a record the caller names for the program to create: 1 to 128 of the characters the
// program's own ids are written with, lower-case ASCII letters, digits and "-". Anything else
// (a "/" or "..", a space, a capital) is refused: ids end up in file names and paths.
ReadResult<std::string> read_new_record_id(const nlohmann::json& value, std::string_view what);
ReadResult<std::uint32_t> read_u32(const nlohmann::json& value, std::string_view what);
ReadResult<std::uint64_t> read_size(const nlohmann::json& value, std::string_view what);
ReadResult<std::int64_t> read_i64(const nlohmann::json& value, std::string_view what);
// An amount in whole cents within the range every figure stays exact in (base/exact_cents.hpp):
// -9007199254740991 to 9007199254740991.
ReadResult<std::int64_t> read_cents(const nlohmann::json& value, std::string_view what);
ReadResult<bool> read_bool(const nlohmann::json& value, std::string_view what);
// A JSON object, its members by key in ascending byte order.
ReadResult<std::map<std::string, nlohmann::json>> read_json_map(const nlohmann::json& value, std::string_view what);
// A JSON array of texts.
ReadResult<std::vector<std::string>> read_text_list(const nlohmann::json& value, std::string_view what);

// A JSON array whose every element is read by `element`.
template <class T, class ElementReader>
ReadResult<std::vector<T>> read_list(const nlohmann::json& value, std::string_view what, ElementReader&& element) {
  if (!value.is_array()) return std::unexpected(ReadFailure(std::string(what) + ": expected a list"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const nlohmann::json& item : value) {
    ReadResult<T> read = element(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// An enumeration, given as a text naming the variant or as an object with exactly one key that
// names it; a variant without content takes null as that key's value. Gives the variant's
// position in `variants`. Names are matched exactly.
ReadResult<std::size_t> read_enum(const nlohmann::json& value, std::string_view what,
                                  std::span<const std::string_view> variants);

// A calendar day [year, month, day]: exactly three integers, the year signed 32-bit, the month
// and the day 0 to 255, with no calendar check.
struct DayParts {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};
ReadResult<DayParts> read_calendar_day(const nlohmann::json& value, std::string_view what);

// The language of a document.
enum class Language { french, english };

// Absent: French; exactly "fr" or "en"; anything else is bad_input "language is fr or en".
std::expected<Language, ToolError> parse_language(const std::optional<std::string>& text);

// Exactly three capitals A to Z; anything else is bad_input "a currency is three capitals".
std::expected<std::string, ToolError> check_input_currency(std::string_view text);

// "YYYY-MM": split at the first "-"; the year a whole number with an optional sign that fits 32
// bits, the month 1 to 12 with an optional "+" and leading zeros ("2026-1", "2026-001"); no
// blanks. Anything else is bad_input "a month is written 2026-01".
std::expected<base::YearMonthParts, ToolError> parse_month(std::string_view text);

// Both months, "from" first; the first failure is the result. The months are not compared.
std::expected<base::Period, ToolError> parse_month_pair(std::string_view from, std::string_view to);

// Parses the JSON text of an operation's input. Malformed JSON and an object that repeats a key
// (at any depth) are bad_input; the page's text is never reduced silently to the last of two
// values.
std::expected<nlohmann::json, ToolError> parse_input_json(std::string_view text);

// `IdInput`: one required text "id" (a report's or a track's row id).
ReadResult<std::string> read_id_input(const nlohmann::json& value);

// A read failure as the operation's error.
inline ToolError bad_input(ReadFailure failure) { return ToolError::bad_input(std::move(failure)); }

// The record that was read, or its failure as the "bad_input" answer.
template <class T>
std::expected<T, ToolError> or_bad_input(ReadResult<T> read) {
  if (!read) return std::unexpected(bad_input(std::move(read.error())));
  return std::move(*read);
}

}  // namespace tallyhand::tools
