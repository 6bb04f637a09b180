// How the readers of this library show refused JSON in their one-line messages. For the
// sources of the readers only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::terms::json_text {

// The text cut to 40 bytes at a character boundary, with "..." when it was cut.
std::string shortened(std::string_view text);

// The shortened text as a JSON string literal, so that quotes and control characters show.
std::string quoted_text(std::string_view text);

// How an object is described.
enum class Members : bool { uncounted, counted };

// What a JSON value is: "null", "true", "the number 1.5", "the string \"2\"", "an array of 3
// elements", and "an object" or, when `members` is counted, "an object of 2 members".
std::string describe(const nlohmann::json& value, Members members);

}  // namespace tallyhand::terms::json_text
