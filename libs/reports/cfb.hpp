// Compound files (Microsoft Compound File Binary format), the container of xls workbooks and
// of password-protected Office Open XML files, read from memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::reports {

// Every walk of a chain of sectors (the DIFAT, the directory, the mini stream and its table, a
// stream) is bounded by the sectors the file can hold, and a chain that comes back to a sector
// it has already passed is refused as damaged: a file of a few hundred bytes cannot make the
// reader loop.
class CompoundFile {
 public:
  // Reads the header, the allocation tables and the directory. Fails with a message starting
  // "Cfb error: " when the file is not a compound file or its tables are damaged (a chain that
  // loops included).
  static std::expected<CompoundFile, std::string> open(std::span<const std::uint8_t> bytes);

  // The names of the streams directly inside the root storage, in directory order.
  std::vector<std::string> stream_names() const;

  // The bytes of the root-level stream named exactly `name` (letter case included); nothing
  // when there is no such stream. A stream whose sectors run out early gives what it has; one
  // whose chain loops fails with "Cfb error: a sector chain loops".
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_stream(std::string_view name) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  CompoundFile() = default;

  static std::expected<std::vector<std::uint32_t>, std::string> chain(const std::vector<std::uint32_t>& table,
                                                                      std::uint32_t start);
  std::expected<std::vector<std::uint8_t>, std::string> read_sectors(std::uint32_t start, std::uint64_t size) const;
  std::expected<std::vector<std::uint8_t>, std::string> read_mini(std::uint32_t start, std::uint64_t size) const;
  std::vector<const Entry*> root_streams() const;

  std::span<const std::uint8_t> bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> mini_stream_;
};

}  // namespace tallyhand::reports
