// What the tests of the stored records hand to the readers: a value exactly as the store gives
// it back, and the same record with one member changed or left out. The store commits every
// column group as canonical JSON and parses that text again when a row is read, so the readers
// see members in ascending key order and numbers as the parser makes them; doing the same here
// keeps these tests free of the store.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/canonical_json.hpp"

namespace tallyhand::terms::testing {

inline nlohmann::json as_stored(const nlohmann::json& value) {
  return nlohmann::json::parse(base::canonical_json(value));
}

// The object with `key` set to `member`.
inline nlohmann::json with(nlohmann::json value, const std::string& key, nlohmann::json member) {
  value[key] = std::move(member);
  return value;
}

// The object without `key`.
inline nlohmann::json without(nlohmann::json value, const std::string& key) {
  value.erase(key);
  return value;
}

}  // namespace tallyhand::terms::testing
