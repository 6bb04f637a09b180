/*
 * Looks up JSON members and returns pointers into the caller's object, so a result may be used
 * only while that object lives unchanged, and null covers absent, wrongly typed and non-object
 * input alike.
 */
#include "contracts/json_fields.hpp"

namespace tallyhand::contracts {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace tallyhand::contracts
