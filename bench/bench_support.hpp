// What several benchmarks share: the process's memory figures, a scratch folder of their own, and
// the fixed keys and device identity their workspaces are made with.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "crypto/sign.hpp"
#include "store/commit.hpp"

namespace tallyhand::bench {

// A "kB" field of a process's status file ("VmRSS:", "VmHWM:"), 0 when it is not there.
inline long status_kib(const std::string& path, const char* field) {
  std::ifstream status(path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// The same field of this process (/proc/self/status).
inline long status_kib(const char* field) { return status_kib("/proc/self/status", field); }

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

// 32 key bytes made from `seed`, the same in every run.
inline std::array<std::uint8_t, 32> fixed_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// A device identity whose signing seed and ids are each one byte repeated.
inline store::DeviceIdentity fixed_identity(std::uint8_t seed, std::uint8_t workspace, std::uint8_t device,
                                            std::uint8_t incarnation) {
  std::array<std::uint8_t, 32> signing{};
  signing.fill(seed);
  store::Id16 workspace_id{};
  workspace_id.fill(workspace);
  store::Id16 device_id{};
  device_id.fill(device);
  store::Id16 incarnation_id{};
  incarnation_id.fill(incarnation);
  return store::DeviceIdentity{crypto::signing_key_from_seed(signing), workspace_id, device_id, incarnation_id, {}};
}

}  // namespace tallyhand::bench
