// What several benchmarks share: the process's memory figures and a scratch folder of their own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tallyhand::bench {

// A "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"), 0 when it is not there.
inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Resets the kernel's high-water mark of the resident size (VmHWM) to the present size, so that
// the peak of one step can be read after it.
inline void reset_peak_resident_size() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A folder of the system's temporary folder named after `name` and the process id, emptied when
// made and removed when destroyed.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name)
      : path_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tallyhand::bench
