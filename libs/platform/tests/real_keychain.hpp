// Support for tests that use the real Secret Service.
//
// They run only inside scripts/with-keyring, which starts a private session bus with a
// throwaway unlocked gnome-keyring and exports TALLYHAND_PRIVATE_KEYRING=1: a test must never
// write into a keyring that a person relies on. Outside it, or when no Secret Service answers,
// they skip, so running one test program by hand does not fail; under CI=true they fail.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/tests/required_tool.hpp"
#include "platform/secret_service.hpp"

namespace tallyhand::platform::testing {

// Why tests of the real keychain cannot run here, or nothing when they can.
inline std::optional<std::string> real_keychain_unavailable() {
  const char* marker = std::getenv("TALLYHAND_PRIVATE_KEYRING");
  if (marker == nullptr || std::string_view(marker) != "1") {
    return "needs the private keyring of scripts/with-keyring";
  }
  if (!secret_service_ready()) return "no unlocked Secret Service is reachable on the session bus";
  return std::nullopt;
}

// ctest runs test programs in parallel against the one private keyring; tests that use fixed
// item names hold this lock (a file lock in the keyring's runtime folder) while they run.
class KeyringTestLock {
 public:
  KeyringTestLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return;
    const std::string path = std::string(runtime) + "/tallyhand-keychain-tests.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  KeyringTestLock(const KeyringTestLock&) = delete;
  KeyringTestLock& operator=(const KeyringTestLock&) = delete;
  ~KeyringTestLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace tallyhand::platform::testing

// Skips the test without the private keyring (fails it under CI=true).
#define TALLYHAND_SKIP_WITHOUT_REAL_KEYCHAIN()                                                \
  do {                                                                                        \
    const auto why_unavailable = ::tallyhand::platform::testing::real_keychain_unavailable(); \
    TALLYHAND_REQUIRE_TOOL(!why_unavailable, why_unavailable.value_or(""));                   \
  } while (false)
