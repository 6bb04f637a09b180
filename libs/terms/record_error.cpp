#include "terms/record_error.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;

// A text cut to a length fit for a one-line message, at a character boundary.
std::string shortened(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return std::string(text);
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The text as a JSON string literal, so that quotes and control characters stay visible.
std::string json_quoted(std::string_view text) {
  return json(shortened(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What a JSON value is, for messages: "null", "the number 1.5", "the string \"2\"", "an array of
// 3 elements", "an object of 2 members".
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + value.dump();
    case json::value_t::string: return "the string " + json_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return fmt::format("an array of {} elements", value.size());
    case json::value_t::object: return fmt::format("an object of {} members", value.size());
    default: return "a binary value";
  }
}

}  // namespace

RecordError RecordError::wrong_type(std::string_view expected, const json& found) {
  return RecordError(Kind::wrong_type, std::string(expected),
                     fmt::format("expected {}, found {}", expected, describe(found)));
}

RecordError RecordError::wrong_length(std::string_view record, std::size_t count, std::size_t field_count) {
  std::string expected =
      count > field_count ? std::string("fewer elements in array") : fmt::format("{} with {} elements", record, field_count);
  std::string message = fmt::format("expected {}, found an array of {} elements", expected, count);
  return RecordError(Kind::wrong_length, std::move(expected), std::move(message));
}

RecordError RecordError::missing_member(std::string_view record, std::string_view key) {
  return RecordError(Kind::missing_member, std::string(key), fmt::format("{} needs the member \"{}\"", record, key));
}

RecordError RecordError::out_of_width(std::string_view width, const json& found) {
  return RecordError(Kind::out_of_width, std::string(width),
                     fmt::format("expected {}, found {}, which does not fit", width, describe(found)));
}

RecordError RecordError::unknown_variant(std::string_view name, std::string_view accepted) {
  return RecordError(Kind::unknown_variant, std::string(name),
                     fmt::format("unknown variant {}, expected {}", json_quoted(name), accepted));
}

RecordError RecordError::bad_decimal(std::string_view text) {
  return RecordError(Kind::bad_decimal, std::string(text),
                     fmt::format("expected a decimal number, found the string {}", json_quoted(text)));
}

RecordError RecordError::bad_value(ValueCheckError error) {
  RecordError out(Kind::bad_value, {}, error.message());
  out.value_check_ = std::move(error);
  return out;
}

}  // namespace tallyhand::terms
