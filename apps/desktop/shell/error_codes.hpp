// The failure value every command answers, and the process-wide list of the most recent error
// codes that the diagnostics text shows for support.
//
// Error codes are short snake_case words with static storage ("no_workspace", "internal", the
// operations' codes): the list keeps the views, never a message, a name or a value of the
// label's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand {

// An error code: a view of a static text.
using ErrorCode = std::string_view;

// {"code": <code>}: the one member "code" with the code as a JSON string.
nlohmann::json error_json(std::string_view code);

// How many codes the list keeps; the oldest is dropped to make room.
inline constexpr std::size_t kRecentErrorCodes = 20;

struct RecentErrorCode {
  std::uint64_t unix_seconds = 0;  // when it was recorded; 0 for a clock before 1970
  std::string_view code;
};

// Appends (now in whole seconds, code) to the list under the list's own lock. A list whose lock
// was left broken by a holder interrupted by an exception is emptied first. Never fails and
// takes no other lock, so it may be called from any thread, under any other lock.
void record_error_code(std::string_view code) noexcept;

// The same with a given time, for tests.
void record_error_code_at(std::string_view code, std::uint64_t unix_seconds) noexcept;

// A copy of the list, oldest first (a broken list is emptied first, as above).
std::vector<RecentErrorCode> recent_error_codes();

// Empties the list; for tests, which share the one list of the process.
void clear_recent_error_codes();

}  // namespace tallyhand
