// The program's version, fixed when it is built: what the crash line, the page's update state and
// the updater's comparison with an offered version name.
#pragma once

#include <string_view>

namespace tallyhand {

inline constexpr std::string_view kProgramVersion = "0.1.9";

}  // namespace tallyhand
