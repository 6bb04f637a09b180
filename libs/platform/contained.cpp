/*
 * Runs a function in a forked child and brings its answer back through a pipe, so that a crash, an
 * endless loop or runaway memory use ends as a failure value in the caller. The parent reads until
 * the child closes its end, the deadline passes or the answer grows too large, and then reaps the
 * child. The bytes count as an answer only if the child also exits with status 0.
 */
#include "platform/contained.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace tallyhand::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of address space for its own bookkeeping, so `child_main`
// sets no address space cap in such builds.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A write to a pipe may take fewer bytes than offered or be interrupted by a signal; the loop goes
// on with the rest.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The address space the process holds now, in bytes (0 when it cannot be told): what the child
// starts with, ranges reserved and never touched included (the report reader's text range), so
// that the cap bounds what the work adds rather than what the program already reserved.
std::size_t address_space_now() {
#if defined(__linux__)
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  std::size_t pages = 0;
  // The first field is the total size in pages, and parsing stops at the space after it. With
  // 4096-byte pages, 2560 pages give 10,485,760 bytes.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + static_cast<std::size_t>(text[i] - '0');
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? pages * static_cast<std::size_t>(page) : 0;
#else
  return 0;
#endif
}

[[noreturn]] void child_main(int fd, const std::function<std::string()>& work, const ContainedLimits& limits,
                             std::size_t held) {
  if (limits.memory_bytes != 0 && !kSanitized) {
    // With 200 MiB held and a limit of 512 MiB the cap is 712 MiB. When `held` is 0 the limit
    // alone is the cap.
    const rlim_t bytes = static_cast<rlim_t>(held + limits.memory_bytes);
    const rlimit cap{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &cap);
  }
  // Exit status: 0 for a full answer, 3 when writing failed, 2 when the work threw. The catch
  // keeps exceptions from unwinding into the caller's frames, of which the child has a copy, and
  // `_exit` skips the exit handlers and buffered output inherited from the parent.
  int status = 0;
  try {
    const std::string answer = work();
    status = write_all(fd, answer.data(), answer.size()) ? 0 : 3;
  } catch (...) {
    status = 2;
  }
  ::close(fd);
  ::_exit(status);
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<std::string, ContainedFailure> run_contained(const std::function<std::string()>& work,
                                                           const ContainedLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ContainedFailure::not_started);
  // Read before the fork: the child only sets its cap and works.
  const std::size_t held = limits.memory_bytes != 0 ? address_space_now() : 0;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(ContainedFailure::not_started);
  }
  if (pid == 0) {
    ::close(fds[0]);
    child_main(fds[1], work, limits, held);
  }
  ::close(fds[1]);

  // The parent has closed its copy of the write end by now; while that was open, the read below
  // could never see the end of the pipe.
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::string answer;
  std::optional<ContainedFailure> failure;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = ContainedFailure::timed_out;
      break;
    }
    pollfd wait{fds[0], POLLIN, 0};
    // A wait is cut to 1,000,000 ms so that it fits an int; a longer deadline just goes round the
    // loop again.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end
    // Tested before appending, so the answer never exceeds the limit; exactly `answer_bytes` is
    // still accepted.
    if (answer.size() + static_cast<std::size_t>(n) > limits.answer_bytes) {
      failure = ContainedFailure::too_large;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Must come before `reap`, which would otherwise wait for a child that may still be working.
  if (failure) ::kill(pid, SIGKILL);
  int status = 0;
  reap(pid, &status);
  if (failure) return std::unexpected(*failure);
  // Catches death by a signal as well as statuses 2 and 3, so a partly written answer is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(ContainedFailure::crashed);
  return answer;
}

}  // namespace tallyhand::platform
