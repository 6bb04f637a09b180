// The program's version and the system it was built for, as the crash line and the diagnostics
// text name them.
#pragma once

#include <string_view>

namespace tallyhand {

inline constexpr std::string_view kProgramVersion = "0.1.9";
std::string_view build_os() noexcept;    // "linux" on this build
std::string_view build_arch() noexcept;  // "x86_64", "aarch64", ...

}  // namespace tallyhand
