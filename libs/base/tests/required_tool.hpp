// Tests that need a tool the machine may lack: a program that scripts/setup installs, the private
// keyring of scripts/with-keyring, a program of this build. Run by hand on a machine without it,
// such a test skips and says what is missing; under CI=true (a machine set up by scripts/setup)
// it fails instead, so that a CI run that lacks a tool is never green having run nothing.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace tallyhand::required_tools {

// Whether the tests run under CI (CI=true in the environment).
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tallyhand::required_tools

// Skips the test (fails it under CI=true) unless `available` holds; `missing` says what is
// missing and how to get it. Use it in a test body or SetUp.
#define TALLYHAND_REQUIRE_TOOL(available, missing)                                   \
  do {                                                                               \
    if (!(available)) {                                                              \
      if (::tallyhand::required_tools::under_ci()) {                                        \
        GTEST_FAIL() << (missing) << " (under CI=true a missing tool fails the test)"; \
      } else {                                                                       \
        GTEST_SKIP() << (missing);                                                   \
      }                                                                              \
    }                                                                                \
  } while (false)
