#pragma once
// A piece of work in a child process of its own, for the tests and benchmarks that measure one
// step of the program as a whole process: timed from the fork to its end, with its peak resident
// size as wait4 reports it (that of the child alone, what it inherited and touched included: call
// it from a process that holds little). The child runs under a limit of the address space it may
// map beyond what it inherits, so that a step that grows past it fails rather than take the
// machine's memory. Linux only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "tests/support/peak_memory.hpp"

namespace tallyhand::test {

struct ChildRun {
  double seconds = 0;
  double peak_mb = 0;  // the child's peak resident size in MiB (ru_maxrss / 1024)
  bool ok = false;     // the child ended with the status 0
};

// `work` (returning the child's exit status, 0 when it went well) in a child process that may
// map no more than `address_space` bytes beyond the parent's address space (which may already
// hold large reservations that are never touched). The child ends with _exit: neither the
// parent's destructors nor its exit handlers run there.
template <class Work>
ChildRun run_in_child(Work work, std::uint64_t address_space = std::uint64_t{4} << 30) {
  std::fflush(nullptr);
  const std::uint64_t limit_bytes = process_memory("VmSize") + address_space;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{limit_bytes, limit_bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    const int status = work();
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  rusage usage{};
  ChildRun run;
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace tallyhand::test
