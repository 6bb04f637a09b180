/*
 * Parses JSON text while a parser callback watches the keys, because the finished object holds
 * each key once and could not show a repeat. Depth is checked first, then syntax, then repeats, so
 * a broken text that also repeats a key is reported as not_json.
 */
#include "base/record_reader.hpp"

#include <set>

#include "base/json_text.hpp"
#include <vector>

namespace tallyhand::base {

std::expected<nlohmann::json, JsonRefusal> parse_json_refusing_repeated_keys(std::string_view text) {
  using json = nlohmann::json;
  if (json_nests_too_deep(text)) return std::unexpected(JsonRefusal{JsonRefusal::Kind::too_deep, {}});
  // One set of keys per object being parsed.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // insert() gives false for a key the innermost open object already has.
        // {"a":{"b":1},"b":2} passes, since the inner set is popped before the outer "b" arrives.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            repeated.empty()) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True keeps the value, so a discarded result below means the parse itself failed.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(JsonRefusal{JsonRefusal::Kind::not_json, {}});
  if (!repeated.empty()) return std::unexpected(JsonRefusal{JsonRefusal::Kind::repeated_key, std::move(repeated)});
  return value;
}

}  // namespace tallyhand::base
