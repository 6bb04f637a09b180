// The program's version, fixed when it is built, and the system it was built for: what the crash
// line, the diagnostics text, the page's update state and the updater's comparison with an offered
// version name.
#pragma once

#include <string_view>

namespace tallyhand {

inline constexpr std::string_view kProgramVersion = "0.1.9";
std::string_view build_os() noexcept;    // "linux" on this build
std::string_view build_arch() noexcept;  // "x86_64", "aarch64", ...

}  // namespace tallyhand
