#include "imports/zip_writer.hpp"

#include <cstdio>
#include <utility>

#include <zip.h>

namespace tallyhand::imports {
namespace {

// 1980-01-01 in the MS-DOS date form (day | month << 5 | (year - 1980) << 9), at 00:00:00.
constexpr zip_uint16_t kDosDate = 1 | (1 << 5);
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kRegularFileMode = 0100644;
constexpr zip_uint32_t kDeflateLevel = 6;

store::StoreError zip_failure(std::string_view what, zip_error_t* error) {
  return store::StoreError::file(std::string(what) + ": " + zip_error_strerror(error));
}

store::StoreError archive_failure(std::string_view what, zip_t* archive) {
  return zip_failure(what, zip_get_error(archive));
}

}  // namespace

std::expected<ZipWriter, store::StoreError> ZipWriter::create() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    auto failure = zip_failure("the archive could not be made", &error);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    auto failure = zip_failure("the archive could not be made", &error);
    zip_error_fini(&error);
    zip_source_free(buffer);
    zip_source_free(buffer);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  return ZipWriter(buffer, archive);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      archive_(std::exchange(other.archive_, nullptr)),
      contents_(std::move(other.contents_)) {}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (buffer_ != nullptr) zip_source_free(buffer_);
}

std::expected<void, store::StoreError> ZipWriter::add(std::string_view name, std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return add(name, std::span<const std::uint8_t>(data, text.size()));
}

std::expected<void, store::StoreError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (archive_ == nullptr) return std::unexpected(store::StoreError::file("the archive is already finished"));
  const std::vector<std::uint8_t>& content = contents_.emplace_back(bytes.begin(), bytes.end());
  zip_source_t* source = zip_source_buffer(archive_, content.data(), content.size(), 0);
  if (source == nullptr) return std::unexpected(archive_failure("the archive could not take an entry", archive_));
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(archive_, entry_name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(archive_failure("the archive could not take the entry " + entry_name, archive_));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(archive_, entry, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0) {
    return std::unexpected(archive_failure("the archive could not describe the entry " + entry_name, archive_));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, store::StoreError> ZipWriter::finish() {
  if (archive_ == nullptr) return std::unexpected(store::StoreError::file("the archive is already finished"));
  if (zip_close(archive_) != 0) return std::unexpected(archive_failure("the archive could not be written", archive_));
  archive_ = nullptr;
  contents_.clear();
  if (zip_source_open(buffer_) != 0) {
    return std::unexpected(zip_failure("the archive could not be read back", zip_source_error(buffer_)));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const zip_int64_t got = zip_source_read(buffer_, chunk, sizeof chunk);
    if (got < 0) {
      auto failure = zip_failure("the archive could not be read back", zip_source_error(buffer_));
      zip_source_close(buffer_);
      return std::unexpected(std::move(failure));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  zip_source_close(buffer_);
  zip_source_free(buffer_);
  buffer_ = nullptr;
  return bytes;
}

}  // namespace tallyhand::imports
