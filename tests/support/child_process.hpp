#pragma once
// A piece of work in a child process of its own, for the tests and benchmarks that measure one
// step of the program as a whole process: timed from the fork to its end, with its peak resident
// size as wait4 reports it (that of the child alone, what it inherited and touched included: call
// it from a process that holds little). The child runs under a limit of the address space it may
// map beyond what it inherits, so that a step that grows past it fails rather than take the
// machine's memory. Linux only.
//
// wait4 sees neither the processes the child starts and never waits for (the typesetters, which
// end with it) nor any grandchild, so the whole tree is measured too: while the child runs, its
// descendants are found in /proc every few milliseconds and each one's peak (VmHWM) is noted; the
// tree's peak is the child's own plus the sum of those, which no moment of the tree can pass
// (each process counted at its own peak, its shared pages in each process).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peak_memory.hpp"

namespace tallyhand::test {

struct ChildRun {
  double seconds = 0;
  double peak_mb = 0;  // the child's peak resident size in MiB (ru_maxrss / 1024)
  bool ok = false;     // the child ended with the status 0
  // The child's peak and those of every process below it, in MiB, added up (see above).
  double tree_peak_mb = 0;
  double descendants_peak_mb = 0;  // the sum of the descendants' peaks alone
  int descendants = 0;             // how many were seen
};

namespace child_detail {

// The first bytes of a file of /proc, or nothing (a process that ended meanwhile fails its reads,
// which a stream would throw on).
inline std::string proc_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The parent of each process of the machine, as /proc/N/stat gives it.
inline std::map<int, int> parents() {
  std::map<int, int> parent;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parent;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const std::string text = proc_text(std::string("/proc/") + entry->d_name + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    parent[static_cast<int>(pid)] = std::atoi(text.c_str() + close + 4);  // ") S ppid"
  }
  ::closedir(proc);
  return parent;
}

// The peak resident size of `pid` in KiB (VmHWM), 0 when it cannot be read.
inline std::uint64_t peak_kib(int pid) {
  const std::string text = proc_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = text.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

// Notes the peak of every process below `root`.
inline void note_descendants(int root, std::map<int, std::uint64_t>& peaks) {
  const std::map<int, int> parent = parents();
  std::set<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, of] : parent) {
      if (tree.contains(of) && tree.insert(pid).second) grew = true;
    }
  }
  tree.erase(root);
  for (const int pid : tree) {
    const std::uint64_t peak = peak_kib(pid);
    std::uint64_t& kept = peaks[pid];
    if (peak > kept) kept = peak;
  }
}

}  // namespace child_detail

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
  std::map<int, std::uint64_t> peaks;  // KiB, by process id (one reused would only count more)
  pid_t ended = 0;
  while (pid > 0 && (ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
    child_detail::note_descendants(pid, peaks);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid > 0 && ended == pid) {
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  std::uint64_t below = 0;
  for (const auto& [process, peak] : peaks) {
    if (peak > 0) ++run.descendants;
    below += peak;
  }
  run.descendants_peak_mb = static_cast<double>(below) / 1024.0;
  run.tree_peak_mb = run.peak_mb + run.descendants_peak_mb;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace tallyhand::test
