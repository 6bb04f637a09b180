/*
 * Reads JSON values into C++ types and words the refusals when they do not fit. Input text first
 * passes parse_input_json; read_record then walks an object or array through a list of fields,
 * each with its own reader, and the readers return a value or a ReadFailure that names the field
 * and what was found. The parse and check functions work on texts already read and return a
 * ToolError instead. Nothing is kept between calls.
 */
#include "tools/input.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "base/exact_cents.hpp"
#include "base/json_text.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// A whole number written past the 64-bit range: the JSON reader holds it as a double.
bool whole_past_64_bits(const json& value) {
  // Integers that fit 64 bits never arrive as a double, so 1000.0 or 1e3 is still called a
  // floating-point number, while 18446744073709551616 is called a whole number past the range.
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // The finite test is needed because an infinity equals its own truncation and would pass the
  // other two.
  return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) >= 0x1p63;
}

// The JSON type of a value as the messages name it.
std::string_view found(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float:
      return whole_past_64_bits(value) ? "a whole number past the 64-bit range" : "a floating-point number";
    case json::value_t::string: return "a text";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

ReadFailure expected_but(std::string_view what, std::string_view expected, const json& value) {
  return fmt::format("{}: expected {}, found {}", what, expected, found(value));
}

std::string field_list(std::span<const Field> fields) {
  std::string names;
  for (const Field& field : fields) {
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

// A JSON integer within [low, high], as a signed or an unsigned 64-bit number.
template <class T>
ReadResult<T> read_integer(const json& value, std::string_view what, std::string_view expected) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values. The JSON
  // reader stores non-negative integers as unsigned and negative ones as signed. With T an 8-bit
  // unsigned type, 300 exceeds 255, leaves this branch and ends at the last return with "found
  // 300".
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(number);
      }
    } else {
      // Negative numbers end here when T is unsigned. The sign is tested before the cast, which
      // would turn -1 into a huge positive number. A non-negative value can also arrive as signed
      // when the JSON was built in code from an int.
      if (number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<T>::max()) {
        return static_cast<T>(number);
      }
    }
  } else {
    // A double is refused even when it is whole, so 3.0 does not pass for 3.
    return std::unexpected(expected_but(what, expected, value));
  }
  return std::unexpected(fmt::format("{}: expected {}, found {}", what, expected, value.dump()));
}

// Digits only (at least one), as an unsigned number; nothing on overflow.
template <class T>
std::optional<T> parse_digits(std::string_view digits) {
  // Leading zeros are fine, "01" gives 1. Signs are refused, so a caller that allows one strips it
  // first.
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T number{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars reports a number too large for T as an error, so an overflow yields nothing and not
  // a wrapped value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

// Bridges the Field list to the general record walk of base::read_record: names and presences go
// in as keys, each value comes back with its index, and the Messages type supplies the wording.
// The first template-style argument, the record's name, is used only in messages.
std::expected<void, ReadFailure> read_record(std::string_view record, const json& value, std::span<const Field> fields,
                                             UnknownKeys unknown) {
  // The wording of the operation layer's refusals.
  struct Messages {
    using Error = ReadFailure;
    std::string_view record;
    std::span<const Field> fields;

    Error not_a_record(const json& found_value) const {
      return fmt::format("{}: expected an object or an array, found {}", record, found(found_value));
    }
    Error wrong_length(std::size_t count) const {
      return fmt::format("{}: an array of at most {} elements, found {}", record, fields.size(), count);
    }
    Error unknown_key(std::string_view key) const {
      return fmt::format("{}: unknown key \"{}\", expected one of {}", record, key, field_list(fields));
    }
    Error missing(const base::RecordField& field) const {
      return fmt::format("{}: missing field \"{}\"", record, field.key);
    }
  };

  // Room for 64 fields. The at() below throws std::out_of_range for a longer list instead of
  // writing past the end. The form holds a view of this array, so the array must live until the
  // call returns.
  std::array<base::RecordField, 64> keys{};
  for (std::size_t index = 0; index < fields.size(); ++index) {
    keys.at(index) = {fields[index].name, fields[index].presence};
  }
  const base::RecordForm form{std::span<const base::RecordField>(keys.data(), fields.size()), unknown, {}};
  return base::read_record(value, form, Messages{record, fields},
                           [&](std::size_t index, const json& field_value) { return fields[index].read(field_value); });
}

ReadResult<std::string> read_text(const json& value, std::string_view what) {
  // Nothing is converted: a number is refused and not turned into a text. An empty text is
  // accepted.
  if (!value.is_string()) return std::unexpected(expected_but(what, "a text", value));
  return value.get<std::string>();
}

ReadResult<std::string> read_new_record_id(const json& value, std::string_view what) {
  auto text = read_text(value, what);
  if (!text) return text;
  // Compares against ASCII ranges, so capitals, spaces and each byte of an accented letter are
  // refused, whatever the locale.
  const bool in_alphabet = std::all_of(text->begin(), text->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  // The empty text needs its own test because all_of is true for an empty range.
  if (text->empty() || text->size() > 128 || !in_alphabet) {
    return std::unexpected(ReadFailure(std::string(what) +
                                       ": expected an id of 1 to 128 lower-case letters, digits and \"-\""));
  }
  return text;
}

ReadResult<std::int64_t> read_cents(const json& value, std::string_view what) {
  auto cents = read_i64(value, what);
  if (!cents) return cents;
  // A narrower range than the 64-bit one read_i64 has just checked, the same on both sides of
  // zero. A value outside it is refused, not clamped.
  if (!base::exact_cents_range(*cents)) {
    return std::unexpected(ReadFailure(fmt::format("{}: expected whole cents from -{} to {}", what,
                                                   base::kLargestExactCents, base::kLargestExactCents)));
  }
  return cents;
}

ReadResult<std::uint32_t> read_u32(const json& value, std::string_view what) {
  // The bounds in the wording are written by hand while the check takes them from the type, so the
  // two must be changed together. The same holds for read_size and read_i64.
  return read_integer<std::uint32_t>(value, what, "a whole number from 0 to 4294967295");
}

ReadResult<std::uint64_t> read_size(const json& value, std::string_view what) {
  return read_integer<std::uint64_t>(value, what, "a whole number from 0 to 18446744073709551615");
}

ReadResult<std::int64_t> read_i64(const json& value, std::string_view what) {
  return read_integer<std::int64_t>(value, what, "a signed 64-bit whole number");
}

ReadResult<bool> read_bool(const json& value, std::string_view what) {
  if (!value.is_boolean()) return std::unexpected(expected_but(what, "true or false", value));
  return value.get<bool>();
}

ReadResult<std::map<std::string, json>> read_json_map(const json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(expected_but(what, "an object", value));
  std::map<std::string, json> out;
  // The members are copied as raw JSON, still unchecked; a caller that needs a type has to read
  // each one.
  for (const auto& [key, member] : value.items()) out.emplace(key, member);
  return out;
}

ReadResult<std::vector<std::string>> read_text_list(const json& value, std::string_view what) {
  // Each item is read under the list's own name, so a refusal names the list.
  return read_list<std::string>(value, what, [&](const json& item) { return read_text(item, what); });
}

// Accepts a variant as a text or as an object with one key and null, so "a" and {"a": null} read
// the same. The result is the position in variants, so its meaning depends on the order in which
// the caller lists them.
ReadResult<std::size_t> read_enum(const json& value, std::string_view what, std::span<const std::string_view> variants) {
  std::string_view name;
  if (value.is_string()) {
    name = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(fmt::format("{}: an enumeration object has exactly one key, found {}", what, value.size()));
    }
    const auto member = value.begin();
    // Every variant of these records is without content.
    if (!member.value().is_null()) {
      return std::unexpected(fmt::format("{}: the variant \"{}\" carries no value, found {}", what, member.key(),
                                         found(member.value())));
    }
    // The view refers to the key stored inside value, not to the iterator, so it stays valid after
    // this block.
    name = member.key();
  } else {
    return std::unexpected(expected_but(what, "string or map", value));
  }
  for (std::size_t index = 0; index < variants.size(); ++index) {
    if (variants[index] == name) return index;
  }
  std::string names;
  for (const std::string_view variant : variants) {
    if (!names.empty()) names += ", ";
    names += variant;
  }
  return std::unexpected(fmt::format("{}: unknown variant \"{}\", expected one of {}", what, name, names));
}

ReadResult<DayParts> read_calendar_day(const json& value, std::string_view what) {
  // Checks the shape and the integer widths, not the calendar: [2026, 13, 40] reads as a DayParts.
  if (!value.is_array() || value.size() != 3) {
    // An array of the wrong length is reported by its number of elements, other values by their
    // type.
    return std::unexpected(fmt::format("{}: expected a day [year, month, day], found {}", what,
                                       value.is_array() ? fmt::format("{} elements", value.size()) : std::string(found(value))));
  }
  const auto year = read_integer<std::int32_t>(value[0], what, "a signed 32-bit year");
  if (!year) return std::unexpected(year.error());
  const auto month = read_integer<std::uint8_t>(value[1], what, "a month from 0 to 255");
  if (!month) return std::unexpected(month.error());
  const auto day = read_integer<std::uint8_t>(value[2], what, "a day from 0 to 255");
  if (!day) return std::unexpected(day.error());
  return DayParts{*year, *month, *day};
}

std::expected<Language, ToolError> parse_language(const std::optional<std::string>& text) {
  // French is the default when no language is given. The match is exact, so "EN" and an empty text
  // are refused.
  if (!text || *text == "fr") return Language::french;
  if (*text == "en") return Language::english;
  return std::unexpected(ToolError::bad_input("language is fr or en"));
}

std::expected<std::string, ToolError> check_input_currency(std::string_view text) {
  // Only the form is checked, so a code such as "QQQ" passes. The length is tested in bytes, and
  // each byte must lie between A and Z.
  bool capitals = text.size() == 3;
  for (const char c : text) capitals = capitals && c >= 'A' && c <= 'Z';
  if (!capitals) return std::unexpected(ToolError::bad_input("a currency is three capitals"));
  return std::string(text);
}

// Splits at the first dash: "2026-01" gives "2026" and "01", so year 2026 and month 1. The reading
// is looser than the message suggests: "+2026-1" gives the same month.
std::expected<base::YearMonthParts, ToolError> parse_month(std::string_view text) {
  const auto refused = [] { return std::unexpected(ToolError::bad_input("a month is written 2026-01")); };
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return refused();
  std::string_view year_text = text.substr(0, dash);
  std::string_view month_text = text.substr(dash + 1);

  bool negative = false;
  if (!year_text.empty() && (year_text.front() == '+' || year_text.front() == '-')) {
    negative = year_text.front() == '-';
    year_text.remove_prefix(1);
  }
  const auto year_digits = parse_digits<std::uint64_t>(year_text);
  if (!year_digits) return refused();
  const std::int64_t year = negative ? -static_cast<std::int64_t>(*year_digits) : static_cast<std::int64_t>(*year_digits);
  // The digits are tested before their sign is applied because the cast above can wrap:
  // 18446744073709551615 becomes -1, which would pass the 32-bit test alone.
  if (*year_digits > (std::uint64_t{1} << 32) || year < std::numeric_limits<std::int32_t>::min() ||
      year > std::numeric_limits<std::int32_t>::max()) {
    return refused();
  }

  if (!month_text.empty() && month_text.front() == '+') month_text.remove_prefix(1);
  const auto month = parse_digits<std::uint64_t>(month_text);
  // Parsing the digits lets 0 and 13 through, so the range is checked here.
  if (!month || *month < 1 || *month > 12) return refused();
  return base::YearMonthParts{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(*month)};
}

// The months are read one after the other and not compared, so the period keeps them as given even
// when the first is later. If both are malformed, the error concerns "from".
std::expected<base::Period, ToolError> parse_month_pair(std::string_view from, std::string_view to) {
  auto first = parse_month(from);
  if (!first) return std::unexpected(std::move(first.error()));
  auto last = parse_month(to);
  if (!last) return std::unexpected(std::move(last.error()));
  return base::Period{*first, *last};
}

std::expected<json, ToolError> parse_input_json(std::string_view text) {
  // A repeated key is refused because a plain parse would silently keep just one of the two
  // values.
  auto value = base::parse_json_refusing_repeated_keys(text);
  if (value) return std::move(*value);
  if (value.error().kind == base::JsonRefusal::Kind::not_json) {
    return std::unexpected(ToolError::bad_input("the input is not valid JSON"));
  }
  if (value.error().kind == base::JsonRefusal::Kind::too_deep) {
    return std::unexpected(ToolError::bad_input(
        fmt::format("the input nests arrays and objects more than {} levels deep", base::kJsonNestingLevels)));
  }
  // Reached by whatever refusal the two tests above did not take, and worded as a repeated key. A
  // further kind of refusal needs its own test before this line.
  return std::unexpected(ToolError::bad_input(fmt::format("the key \"{}\" is given twice", value.error().key)));
}

ReadResult<std::string> read_id_input(const nlohmann::json& value) {
  std::string id;
  // The id is read as any text; the length and alphabet rules of read_new_record_id are not
  // applied here.
  auto read = read_record("IdInput", value, {{"id", Presence::required, into(id, read_text, "id")}});
  return finish(std::move(read), std::move(id));
}

}  // namespace tallyhand::tools
