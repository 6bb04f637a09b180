// Small readers and writers of JSON members that the contract code shares: stored identity
// groups and suggestion payloads are read member by member, and a member of another type than
// expected reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyhand::contracts {

// The member `key` of `object`; null when `object` is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// The member `key` when it is a JSON string; null otherwise.
const std::string* text_member(const nlohmann::json& object, std::string_view key);

// The text as a JSON string, or null.
nlohmann::json optional_text(const std::optional<std::string>& text);

}  // namespace tallyhand::contracts
