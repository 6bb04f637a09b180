/*
 * Owns libzip's archive and file handles and returns failures as message text. Work runs from
 * ZipArchive::open over bytes in memory, through an index from find or the name lists, to
 * open_member and the read calls. The archive reads the caller's bytes without copying them, so
 * they must outlive it, and a member needs its archive open while it is read. Moving passes a
 * handle on and leaves null behind, which marks an object with nothing to release.
 */
#include "reports/zip.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <zip.h>

namespace tallyhand::reports {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

ZipMember::ZipMember(ZipMember&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)) {}

ZipMember& ZipMember::operator=(ZipMember&& other) noexcept {
  // Without this check a self-assignment would close the file and then keep the dead handle.
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

ZipMember::~ZipMember() {
  if (file_ != nullptr) zip_fclose(file_);
}

// Fills the whole buffer unless the member ends, so a short count means the end; read_up_to relies
// on that.
std::expected<std::size_t, std::string> ZipMember::read(std::span<std::uint8_t> buffer) {
  // libzip hands out what its inflater has at hand, often much less than was asked.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const zip_int64_t got = zip_fread(file_, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// Stops at `limit` without an error, so a result of exactly that size may be a whole member or the
// start of a longer one. A limit of 100,000 gives a buffer of 65,536 bytes, then one of 100,000.
std::expected<UnpackedBytes, std::string> ZipMember::read_up_to(std::uint64_t limit) {
  // The buffer grows by doubling, never past `limit`: the sizes the archive declares are not
  // trusted to size it.
  UnpackedBytes bytes;
  constexpr std::uint64_t kFirstChunk = std::uint64_t{1} << 16;
  while (bytes.size_ < limit) {
    if (bytes.size_ == bytes.capacity_) {
      const std::uint64_t grown =
          std::min<std::uint64_t>(std::max<std::uint64_t>(2 * std::uint64_t{bytes.size_}, kFirstChunk), limit);
      if (!bytes.reserve(static_cast<std::size_t>(grown))) {
        return std::unexpected(std::string("Malloc failure"));
      }
    }
    auto got = read(std::span(bytes.data_ + bytes.size_, bytes.capacity_ - bytes.size_));
    if (!got) return std::unexpected(std::move(got.error()));
    bytes.size_ += *got;
    // Under a higher limit, a member of exactly 65,536 bytes fills the first buffer, and only the
    // next read, which gives 0, shows its end.
    if (bytes.size_ < bytes.capacity_) break;  // the member ended before the buffer was full
  }
  return bytes;
}

UnpackedBytes& UnpackedBytes::operator=(UnpackedBytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

UnpackedBytes::~UnpackedBytes() { std::free(data_); }

bool UnpackedBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // The result goes to a local first: a failed realloc leaves the old block alive, and data_ must
  // still point to it to free it.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

std::expected<ZipArchive, std::string> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(message));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A successful open takes the source over; a failed one leaves it to be freed here.
    zip_source_free(source);
    return std::unexpected(std::move(message));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t ZipArchive::size() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  const std::uint64_t n = size();
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_, i, ZIP_FL_ENC_STRICT);
    // An empty string holds the place of a name libzip can't give, so positions stay equal to
    // archive indices.
    out.emplace_back(name != nullptr ? name : "");
  }
  return out;
}

// Gives the names' bytes as stored, where names() has them decoded to UTF-8.
std::vector<std::string> ZipArchive::raw_names() const {
  std::vector<std::string> out;
  const std::uint64_t n = size();
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_, i, ZIP_FL_ENC_RAW);
    out.emplace_back(name != nullptr ? name : "");
  }
  return out;
}

std::expected<ZipMember, std::string> ZipArchive::open_member(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return std::unexpected(std::string(zip_strerror(archive_)));
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_STRICT);
  return ZipMember(file, name != nullptr ? name : "");
}

// Two passes, so an exact match wins even behind one that differs in case: with `XL/workbook.xml`
// at 0 and `xl/workbook.xml` at 3, asking for the latter gives 3. Among equal names the lowest
// index wins. The name list is rebuilt on every call.
std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
  const std::vector<std::string> all = names();
  for (std::uint64_t i = 0; i < all.size(); ++i) {
    if (all[i] == name) return i;
  }
  for (std::uint64_t i = 0; i < all.size(); ++i) {
    if (equal_ignoring_ascii_case(all[i], name)) return i;
  }
  return std::nullopt;
}

}  // namespace tallyhand::reports
