// A ZIP archive built in memory through libzip, for the files the exports hand out.
//
// Every entry is compressed with deflate at level 6, dated 1980-01-01 00:00:00 (the earliest
// time a ZIP entry can hold, so the same content always gives the same archive) and carries the
// Unix mode of a regular file readable by all and writable by its owner (0100644). Names are
// written exactly as given, "/" separating folders.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

struct zip;
struct zip_source;

namespace tallyhand::imports {

class ZipWriter {
 public:
  // An empty archive; the store's file error when libzip cannot make one.
  static std::expected<ZipWriter, store::StoreError> create();

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // Adds the entry. The archive keeps its own copy of the bytes. A name it holds already is
  // refused (the store's file error), as is any failure of libzip.
  std::expected<void, store::StoreError> add(std::string_view name, std::span<const std::uint8_t> bytes);
  std::expected<void, store::StoreError> add(std::string_view name, std::string_view text);

  // Writes the central directory and gives the archive's bytes; the writer holds nothing after.
  std::expected<std::vector<std::uint8_t>, store::StoreError> finish();

 private:
  ZipWriter(zip_source* buffer, zip* archive) : buffer_(buffer), archive_(archive) {}

  zip_source* buffer_ = nullptr;
  zip* archive_ = nullptr;
  std::deque<std::vector<std::uint8_t>> contents_;  // alive until the archive is closed
};

}  // namespace tallyhand::imports
