#pragma once
// The peak memory of the test process as the kernel counts it (VmHWM), and its reset, for tests
// that bound what a piece of work may hold. Linux only.
#include <cstdint>
#include <fstream>
#include <string>

namespace tallyhand::test {

// Starts the peak afresh at the present resident size; false when the kernel refused.
inline bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 when it cannot be read.
inline std::uint64_t process_memory(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

inline std::uint64_t peak_memory() { return process_memory("VmHWM"); }
inline std::uint64_t resident_memory() { return process_memory("VmRSS"); }

}  // namespace tallyhand::test
