/*
 * Pairs a short detail, which code can test, with a one-line English message for each way a stored
 * record can fail to read. The factories put the bare expectation, key, name or text in the detail
 * and add the value found or the record's name only to the message. A refused value check is the
 * exception: its detail stays empty and the check itself is kept.
 */
#include "terms/record_error.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "terms/json_text.hpp"

namespace tallyhand::terms {
namespace {

using json = nlohmann::json;

using json_text::quoted_text;

std::string describe(const json& value) { return json_text::describe(value, json_text::Members::counted); }

}  // namespace

RecordError RecordError::wrong_type(std::string_view expected, const json& found) {
  return RecordError(Kind::wrong_type, std::string(expected),
                     fmt::format("expected {}, found {}", expected, describe(found)));
}

// For a record of 5 fields, 7 elements give "expected fewer elements in array, found an array of 7
// elements", while 3 give "expected struct LedgerEntry with 5 elements, found an array of 3
// elements".
RecordError RecordError::wrong_length(std::string_view record, std::size_t count, std::size_t field_count) {
  std::string expected =
      count > field_count ? std::string("fewer elements in array") : fmt::format("{} with {} elements", record, field_count);
  // Formatted before the return, because the expectation text is moved into the detail there.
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
                     fmt::format("unknown variant {}, expected {}", quoted_text(name), accepted));
}

RecordError RecordError::bad_decimal(std::string_view text) {
  return RecordError(Kind::bad_decimal, std::string(text),
                     fmt::format("expected a decimal number, found the string {}", quoted_text(text)));
}

RecordError RecordError::bad_value(ValueCheckError error) {
  RecordError out(Kind::bad_value, {}, error.message());
  // Moved only after the constructor has taken its own copy of the message; moving first could
  // leave that message empty.
  out.value_check_ = std::move(error);
  return out;
}

}  // namespace tallyhand::terms
