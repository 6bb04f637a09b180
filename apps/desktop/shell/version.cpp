/*
 * Picks both names from the compiler's target macros, so an x86_64 build answers "x86_64" even
 * when emulated on an ARM machine.
 */
#include "desktop/shell/version.hpp"

namespace tallyhand {

std::string_view build_os() noexcept {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  // Other targets, Windows included, get this name instead of a failed build.
  return "unknown";
#endif
}

std::string_view build_arch() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace tallyhand
