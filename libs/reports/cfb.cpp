/*
 * Reads streams out of a compound file, a container laid out as a small file system in fixed-size
 * sectors. Opening it goes in a fixed order, as each step needs the one before: header, then the
 * sector table (FAT), then the directory found through that table, then the mini stream and its
 * own table for small streams. After that, a stream is looked up by name among the root's direct
 * streams and its bytes are gathered by following a chain through one of the two tables. Counts
 * and ids from the file are checked against its real size, and chains that loop are refused.
 */
#include "reports/cfb.hpp"

#include <algorithm>
#include <cstring>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// Same value as kFreeSector, but compared with directory entry numbers, not sector numbers.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// These ids start at offset 0x4C and fill the header to its end: 76 + 109 * 4 = 512.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;

// Reads little-endian without a bounds check: the caller makes sure that at + 1 lies inside the
// span, or at + 3 for u32.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::unexpected<std::string> fail(std::string_view what) {
  return std::unexpected("Cfb error: " + std::string(what));
}

std::string entry_name(std::span<const std::uint8_t> entry) {
  // The field at offset 64 gives the name's length in bytes, closing zero included: ten letters
  // give 22. It is capped at the 64 bytes the name field has, so a false length cannot pull in the
  // fields after it.
  const std::size_t bytes = std::min<std::size_t>(u16(entry, 64), 64);
  std::string name;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t unit = u16(entry, i);
    if (unit == 0) break;
    append_utf8(name, unit);  // names are plain letters; a lone surrogate becomes U+FFFD
  }
  return name;
}

}  // namespace

std::expected<CompoundFile, std::string> CompoundFile::open(
    std::span<const std::uint8_t> bytes) {
  // The size test comes first: it covers the signature comparison and every fixed header offset
  // read below, the last of which ends at byte 511.
  if (bytes.size() < 512 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return fail("Invalid CFB file signature");
  }
  CompoundFile file;
  file.bytes_ = bytes;
  const std::uint16_t major = u16(bytes, 0x1A);
  const std::uint16_t sector_shift = u16(bytes, 0x1E);
  // Shift 9 gives sectors of 512 bytes and shift 12 gives 4096; no other size is accepted.
  if (sector_shift != 9 && sector_shift != 12) return fail("Invalid sector size");
  file.sector_size_ = std::uint32_t{1} << sector_shift;
  file.mini_cutoff_ = u32(bytes, 0x38);
  const std::uint32_t fat_sectors = u32(bytes, 0x2C);
  const std::uint32_t first_directory = u32(bytes, 0x30);
  const std::uint32_t first_mini_fat = u32(bytes, 0x3C);
  std::uint32_t difat_sector = u32(bytes, 0x44);
  const std::uint32_t difat_sectors = u32(bytes, 0x48);

  // Whole sectors after the header, which takes the place of sector -1; a partial last sector
  // is not used.
  if (bytes.size() < file.sector_size_) return fail("Invalid sector size");
  // The check above keeps this from wrapping below zero. A 2048-byte file with 512-byte sectors
  // has 2048 / 512 - 1 = 3 sectors, with ids 0 to 2.
  const std::uint64_t sectors_in_file = bytes.size() / file.sector_size_ - 1;
  if (fat_sectors > sectors_in_file) return fail("Invalid FAT sector count");

  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain. The chain is walked
  // at most once through each sector of the file, whatever count the header claims.
  std::vector<std::uint32_t> fat_sector_ids;
  for (std::size_t i = 0; i < kHeaderDifatEntries && fat_sector_ids.size() < fat_sectors; ++i) {
    const std::uint32_t id = u32(bytes, 0x4C + 4 * i);
    if (id == kFreeSector || id == kEndOfChain) break;
    fat_sector_ids.push_back(id);
  }
  // The last slot of a DIFAT sector holds the id of the next one, so a 512-byte sector lists 127
  // ids, not 128.
  const std::uint32_t per_difat = file.sector_size_ / 4 - 1;
  std::vector<bool> difat_seen(static_cast<std::size_t>(sectors_in_file), false);
  for (std::uint32_t n = 0; n < difat_sectors && fat_sector_ids.size() < fat_sectors; ++n) {
    // An id outside the file ends the chain without an error, which is also how an end marker
    // stops it. Past this test the whole sector lies inside `bytes`, so the reads below need no
    // check of their own.
    if (difat_sector >= sectors_in_file) break;
    if (difat_seen[difat_sector]) return fail("the DIFAT chain loops");
    difat_seen[difat_sector] = true;
    const std::size_t at = (std::size_t{difat_sector} + 1) * file.sector_size_;
    for (std::uint32_t i = 0; i < per_difat && fat_sector_ids.size() < fat_sectors; ++i) {
      const std::uint32_t id = u32(bytes, at + 4 * i);
      if (id == kFreeSector || id == kEndOfChain) break;
      fat_sector_ids.push_back(id);
    }
    difat_sector = u32(bytes, at + 4 * per_difat);
  }
  for (const std::uint32_t id : fat_sector_ids) {
    // Unlike an early end of the DIFAT chain, a FAT sector outside the file is an error, as it
    // would be read past the end of `bytes`.
    if (id >= sectors_in_file) return fail("Invalid FAT sector");
    const std::size_t at = (std::size_t{id} + 1) * file.sector_size_;
    for (std::uint32_t i = 0; i < file.sector_size_ / 4; ++i) {
      file.fat_.push_back(u32(bytes, at + 4 * i));
    }
  }
  // A FAT sector of 512 bytes describes 128 sectors, often more than the file has. Cutting the
  // surplus means an id inside the table is also a sector inside the file.
  if (file.fat_.size() > sectors_in_file) file.fat_.resize(sectors_in_file);

  // The directory: 128-byte entries; entry 0 is the root storage.
  const auto directory_read = file.read_sectors(first_directory, std::uint64_t{sectors_in_file} * file.sector_size_);
  // The size asked for is just an upper limit, the whole file; the end of the chain sets the
  // directory's real length.
  if (!directory_read) return std::unexpected(directory_read.error());
  const std::vector<std::uint8_t>& directory = *directory_read;
  for (std::size_t at = 0; at + kEntrySize <= directory.size(); at += kEntrySize) {
    const std::span<const std::uint8_t> raw(directory.data() + at, kEntrySize);
    Entry entry;
    entry.name = entry_name(raw);
    entry.type = raw[66];
    entry.left = u32(raw, 68);
    entry.right = u32(raw, 72);
    entry.child = u32(raw, 76);
    entry.start = u32(raw, 116);
    // In major version 3 only the low half of the size is used and the high half is ignored.
    // Otherwise both count: high 1 and low 0 make 4294967296 bytes.
    entry.size = major == 3 ? u32(raw, 120)
                            : (std::uint64_t{u32(raw, 124)} << 32) | u32(raw, 120);
    file.entries_.push_back(std::move(entry));
  }
  // root_streams takes the first entry without a test of its own and relies on this check. Type 5
  // marks the root.
  if (file.entries_.empty() || file.entries_.front().type != 5) {
    return fail("Cannot find the root directory entry");
  }

  // The mini stream (the root entry's data) and its allocation table hold the small streams.
  const std::uint32_t mini_fat_sectors = u32(bytes, 0x40);
  // Widened to 64 bits before multiplying, since a large sector count times the sector size would
  // overflow 32.
  const auto mini_fat = file.read_sectors(first_mini_fat, std::uint64_t{mini_fat_sectors} * file.sector_size_);
  if (!mini_fat) return std::unexpected(mini_fat.error());
  for (std::size_t at = 0; at + 4 <= mini_fat->size(); at += 4) {
    file.mini_fat_.push_back(u32(*mini_fat, at));
  }
  const Entry& root = file.entries_.front();
  // The root's own data lies in ordinary sectors whatever its size, so the cutoff for small
  // streams is not applied to it.
  auto mini_stream = file.read_sectors(root.start, root.size);
  if (!mini_stream) return std::unexpected(mini_stream.error());
  file.mini_stream_ = std::move(*mini_stream);
  return file;
}

// The sectors of a chain, in order, up to its end or the first id outside the table. Each step
// moves to a sector not yet passed, so the walk takes at most one step per entry of the table;
// coming back to one is refused.
std::expected<std::vector<std::uint32_t>, std::string> CompoundFile::chain(const std::vector<std::uint32_t>& table,
                                                                           std::uint32_t start) {
  std::vector<std::uint32_t> ids;
  std::vector<bool> seen(table.size(), false);
  std::uint32_t id = start;
  // End and free markers are larger than the table and stop the walk. With table[4] = 5 and
  // table[5] = kEndOfChain, start 4 gives {4, 5}. A start outside the table gives an empty list,
  // not an error.
  while (id < table.size()) {
    if (seen[id]) return fail("a sector chain loops");
    seen[id] = true;
    ids.push_back(id);
    id = table[id];
  }
  return ids;
}

std::expected<std::vector<std::uint8_t>, std::string> CompoundFile::read_sectors(std::uint32_t start,
                                                                                 std::uint64_t size) const {
  std::vector<std::uint8_t> out;
  // Returns before the chain is walked, so the start id of an empty stream is not looked at,
  // whatever it holds.
  if (size == 0) return out;
  const auto ids = chain(fat_, start);
  if (!ids) return std::unexpected(ids.error());
  // Capped by the file's size, so that a huge declared size does not reserve memory the file could
  // not fill.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size())));
  for (const std::uint32_t id : *ids) {
    // Stops once enough is gathered, even if the chain goes on. If the chain or the file ends
    // first, the result is shorter than `size` and no error is given.
    if (out.size() >= size) break;
    const std::size_t at = (std::size_t{id} + 1) * sector_size_;
    if (at + sector_size_ > bytes_.size()) break;
    // The last sector may be used in part: 1000 bytes from 512-byte sectors are taken as 512 and
    // then 488.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, size - out.size()));
    out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at + take));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> CompoundFile::read_mini(std::uint32_t start,
                                                                              std::uint64_t size) const {
  constexpr std::size_t kMiniSector = 64;
  std::vector<std::uint8_t> out;
  if (size == 0) return out;
  const auto ids = chain(mini_fat_, start);
  if (!ids) return std::unexpected(ids.error());
  for (const std::uint32_t id : *ids) {
    if (out.size() >= size) break;
    // Mini sectors count from the start of the mini stream, with no header in front, so there is
    // no + 1 as in read_sectors.
    const std::size_t at = std::size_t{id} * kMiniSector;
    if (at + kMiniSector > mini_stream_.size()) break;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSector, size - out.size()));
    out.insert(out.end(), mini_stream_.begin() + static_cast<std::ptrdiff_t>(at),
               mini_stream_.begin() + static_cast<std::ptrdiff_t>(at + take));
  }
  return out;
}

// A storage's own child is not followed, so streams inside nested storages are not found. The
// pointers refer to `entries_` and hold as long as it is unchanged.
std::vector<const CompoundFile::Entry*> CompoundFile::root_streams() const {
  // The root's children form a tree linked by left and right siblings; walked depth first,
  // each entry at most once so that a damaged directory cannot loop.
  std::vector<const Entry*> found;
  std::vector<bool> seen(entries_.size(), false);
  std::vector<std::uint32_t> pending{entries_.front().child};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    // Drops missing siblings, numbers outside the directory and entries already visited, so links
    // can be pushed below without checks.
    if (id == kNoStream || id >= entries_.size() || seen[id]) continue;
    seen[id] = true;
    const Entry& entry = entries_[id];
    pending.push_back(entry.right);
    pending.push_back(entry.left);
    if (entry.type == 2) found.push_back(&entry);
  }
  std::ranges::sort(found);  // directory order
  return found;
}

std::vector<std::string> CompoundFile::stream_names() const {
  std::vector<std::string> names;
  for (const Entry* entry : root_streams()) names.push_back(entry->name);
  return names;
}

// Three outcomes: the bytes, an empty optional when no stream bears the name, or an error when its
// chain loops. Names must match exactly, case included, and the first match in directory order
// wins.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> CompoundFile::read_stream(
    std::string_view name) const {
  for (const Entry* entry : root_streams()) {
    if (entry->name != name) continue;
    // The size decides which table `start` refers to. With a cutoff of 4096, a stream of 4095
    // bytes comes from the mini stream and one of 4096 from ordinary sectors; the wrong choice
    // would return unrelated bytes.
    auto stream = entry->size < mini_cutoff_ ? read_mini(entry->start, entry->size)
                                             : read_sectors(entry->start, entry->size);
    if (!stream) return std::unexpected(std::move(stream.error()));
    return std::optional<std::vector<std::uint8_t>>(std::move(*stream));
  }
  return std::optional<std::vector<std::uint8_t>>();
}

}  // namespace tallyhand::reports
