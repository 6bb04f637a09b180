// Reading JSON text that comes from outside the program (the page, a file, another computer):
// the nesting limit every such text is held to before it is parsed.
//
// Arrays and objects may nest 127 levels deep, the outermost counting as the first level; a
// text that opens a 128th level inside the others is refused. The limit protects every reader
// that walks a parsed value recursively (copying, comparing, writing it out) from running out
// of stack on a small hostile text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::base {

// The number of nested levels of arrays and objects that a JSON text may hold.
inline constexpr std::size_t kJsonNestingLevels = 127;

// Whether the text opens more than kJsonNestingLevels arrays or objects inside each other.
// Brackets inside strings do not count; the text need not be valid JSON (the parser decides
// that). One pass over the text, stopping at the first level too many.
bool json_nests_too_deep(std::string_view text) noexcept;

// The JSON value of the text, or a discarded value (`is_discarded()`) when the text is not one
// JSON value or nests too deep. Never throws.
nlohmann::json parse_json_text(std::string_view text);
// The same for the bytes of a file or a blob.
nlohmann::json parse_json_text(std::span<const std::uint8_t> bytes);
// The same without the members named `leave_out`, wherever they stand: their values are read
// past and never built, so a large member a caller does not need costs it no memory.
nlohmann::json parse_json_text(std::span<const std::uint8_t> bytes, std::span<const std::string_view> leave_out);

}  // namespace tallyhand::base
