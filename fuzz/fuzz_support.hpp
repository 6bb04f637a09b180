// What the fuzz targets share: the input as bytes or text, and a check that stops the run with
// a message when a property fails, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tallyhand::fuzz {

using Bytes = std::span<const std::uint8_t>;

inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder of its own for the run, in memory (/dev/shm) where the machine has it, since targets
// that write files sync them on every input. Left behind on purpose: libFuzzer ends a run with
// exit(), and a folder of a few files costs nothing.
inline std::filesystem::path scratch_folder(std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string folder = (base / ("tallyhand-fuzz-" + std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  return folder;
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace tallyhand::fuzz

// Stops the run when `condition` does not hold.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tallyhand::fuzz::property_failed(#condition, __FILE__, __LINE__))
