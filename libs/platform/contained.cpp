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

[[noreturn]] void child_main(int fd, const std::function<std::string()>& work, const ContainedLimits& limits) {
  if (limits.memory_bytes != 0 && !kSanitized) {
    const rlimit cap{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &cap);
  }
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
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(ContainedFailure::not_started);
  }
  if (pid == 0) {
    ::close(fds[0]);
    child_main(fds[1], work, limits);
  }
  ::close(fds[1]);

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
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end
    if (answer.size() + static_cast<std::size_t>(n) > limits.answer_bytes) {
      failure = ContainedFailure::too_large;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (failure) ::kill(pid, SIGKILL);
  int status = 0;
  reap(pid, &status);
  if (failure) return std::unexpected(*failure);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(ContainedFailure::crashed);
  return answer;
}

}  // namespace tallyhand::platform
