// ZIP archives held in memory, read through libzip.
//
// The reader never trusts the sizes an archive declares: every read is bounded by the caller's
// allowance and counts the bytes actually produced.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;
struct zip_file;

namespace tallyhand::reports {

// Bytes unpacked from a member. Grown with realloc, which moves the pages of a large block
// instead of copying them, so that a member of hundreds of megabytes is touched once.
class UnpackedBytes {
 public:
  UnpackedBytes() = default;
  UnpackedBytes(UnpackedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  UnpackedBytes& operator=(UnpackedBytes&& other) noexcept;
  UnpackedBytes(const UnpackedBytes&) = delete;
  UnpackedBytes& operator=(const UnpackedBytes&) = delete;
  ~UnpackedBytes();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  operator std::span<const std::uint8_t>() const { return {data_, size_}; }

 private:
  friend class ZipMember;
  // Room for at least `capacity` bytes; false when memory runs out.
  bool reserve(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One member opened for reading.
class ZipMember {
 public:
  ZipMember(ZipMember&&) noexcept;
  ZipMember& operator=(ZipMember&&) noexcept;
  ~ZipMember();

  // The member's name: UTF-8 where its flag says so, else decoded from code page 437.
  const std::string& name() const { return name_; }

  // Fills `buffer` with the next uncompressed bytes; fewer only at the end of the member, 0
  // once it is over. Fails with libzip's message on damaged data or, at the end, a CRC-32
  // that does not match.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

  // The rest of the member, at most `limit` bytes: reading stops as soon as `limit` bytes are
  // in hand, so a member that unpacks past it gives exactly `limit` bytes.
  std::expected<UnpackedBytes, std::string> read_up_to(std::uint64_t limit);

 private:
  friend class ZipArchive;
  ZipMember(zip_file* file, std::string name) : file_(file), name_(std::move(name)) {}

  zip_file* file_;
  std::string name_;
};

class ZipArchive {
 public:
  // Opens an archive from `bytes`, which must outlive the archive. Fails with libzip's message
  // (not a ZIP file, damaged central directory, multi-disk archive, ...).
  static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t size() const;

  // Member names in central-directory order, decoded like ZipMember::name().
  std::vector<std::string> names() const;

  // The raw bytes of every member name, for exact comparisons.
  std::vector<std::string> raw_names() const;

  // Member `index` opened for reading; fails with libzip's message, for example for an
  // encrypted member: no password is ever supplied.
  std::expected<ZipMember, std::string> open_member(std::uint64_t index) const;

  // The index of the member named exactly `name` (decoded name, letter case included), or the
  // first whose name equals it without ASCII letter case; nothing when neither exists.
  std::optional<std::uint64_t> find(std::string_view name) const;

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}

  zip* archive_;
};

}  // namespace tallyhand::reports
