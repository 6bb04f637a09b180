/*
 * Words refused JSON values for error messages, cutting long strings before they are quoted.
 */
#include "terms/json_text.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tallyhand::terms::json_text {

using json = nlohmann::json;

std::string shortened(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return std::string(text);
  // A byte of the form 10xxxxxx continues a character, so the cut steps back to that character's
  // first byte: with a two-byte character at bytes 39 and 40, the cut moves to 39 and 39 bytes are
  // kept.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string quoted_text(std::string_view text) {
  // The `replace` handler keeps invalid UTF-8 from making `dump` throw; such bytes show as U+FFFD.
  return json(shortened(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe(const json& value, Members members) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + value.dump();
    case json::value_t::string: return "the string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return fmt::format("an array of {} elements", value.size());
    case json::value_t::object:
      return members == Members::counted ? fmt::format("an object of {} members", value.size()) : "an object";
    default: return "a binary value";
  }
}

}  // namespace tallyhand::terms::json_text
