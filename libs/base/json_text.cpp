/*
 * Parses JSON text after a scan that refuses text nested too deep, so the parser does not see such
 * text. Bad syntax and excessive depth both come back as a discarded value, which callers have to
 * test for.
 */
#include "base/json_text.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tallyhand::base {

bool json_nests_too_deep(std::string_view text) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skipping the escaped character keeps \" from ending the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 127th open level passes and the 128th returns.
      if (++depth > kJsonNestingLevels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

nlohmann::json parse_json_text(std::string_view text) {
  if (json_nests_too_deep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

nlohmann::json parse_json_text(std::span<const std::uint8_t> bytes) {
  return parse_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

nlohmann::json parse_json_text(std::span<const std::uint8_t> bytes, std::span<const std::string_view> leave_out) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (json_nests_too_deep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  const nlohmann::json::parser_callback_t keep = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Returning false for a key event drops that member; other events are kept.
    if (event != nlohmann::json::parse_event_t::key || !parsed.is_string()) return true;
    const std::string& key = parsed.get_ref<const std::string&>();
    return std::find(leave_out.begin(), leave_out.end(), key) == leave_out.end();
  };
  return nlohmann::json::parse(text.begin(), text.end(), keep, /*allow_exceptions=*/false);
}

}  // namespace tallyhand::base
