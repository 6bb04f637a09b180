// A folder on a file system that keeps no user extended attributes, for the tests of what the
// program does there: a ramfs mounted over the folder in a child process of the test, inside a
// user and mount namespace of its own (no privilege needed, nothing seen outside the child).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tallyhand::test_support {

// The status the child ends with when it could not make the namespace or the mount.
inline constexpr int kNoRamfs = 125;

// Runs `body` in a forked child that sees an empty ramfs (mode 0700, owned by this user) at
// `folder`, which must exist, and answers the status `body` returned (0 to 124 make sense), or
// nothing when this kernel does not let an unprivileged process make the namespace or mount
// the ramfs. `body` must not rely on the test framework: the child's failures reach the test
// only through the status.
inline std::optional<int> run_without_xattrs(const std::filesystem::path& folder, const std::function<int()>& body) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const auto write = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      out.close();
      return static_cast<bool>(out);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoRamfs);
    // The same user and group inside as outside, so that what the program checks of ownership
    // holds there too.
    const auto map = [](auto id) { return std::to_string(id) + " " + std::to_string(id) + " 1"; };
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", map(uid)) ||
        !write("/proc/self/gid_map", map(gid))) {
      ::_exit(kNoRamfs);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoRamfs);
    if (::mount("tallyhand-test", folder.c_str(), "ramfs", 0, "mode=0700") != 0) ::_exit(kNoRamfs);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == kNoRamfs) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tallyhand::test_support
