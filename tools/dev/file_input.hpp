// The bytes of a file named on the command line, or of standard input for "-".
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace tallyhand::dev {

inline std::expected<std::vector<std::uint8_t>, std::string> read_file_or_stdin(const std::string& path) {
  if (path != "-") {
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(stdin) != 0) return std::unexpected(std::string("standard input cannot be read"));
  return bytes;
}

}  // namespace tallyhand::dev
