/*
 * Prints one line to stderr, then ends the process through std::terminate.
 */
#include "crypto/fatal.hpp"

#include <cstdio>
#include <exception>

namespace tallyhand::crypto::detail {

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "tallyhand crypto: %s\n", what);
  std::terminate();
}

}  // namespace tallyhand::crypto::detail
