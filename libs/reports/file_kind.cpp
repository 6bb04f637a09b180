#include "reports/file_kind.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "reports/charset.hpp"

namespace tallyhand::reports {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kTextSample = 64 * 1024;
constexpr std::size_t kLargestLockFile = 1024;
constexpr std::size_t kLongestLockName = 54;

bool begins_with(Bytes bytes, std::string_view magic, std::size_t at = 0) {
  if (bytes.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

std::uint32_t u32_le(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A DOS header whose pointer leads to the "PE" signature of a Windows program.
bool is_windows_program(Bytes bytes) {
  if (!begins_with(bytes, "MZ") || bytes.size() < 0x40) return false;
  const std::uint32_t header = u32_le(bytes, 0x3C);
  return header <= bytes.size() - 4 && begins_with(bytes, std::string_view("PE\0\0", 4), header);
}

// bzip2: "BZh", the block size digit, then the magic of a first block or of the stream's end.
bool is_bzip2(Bytes bytes) {
  if (!begins_with(bytes, "BZh") || bytes.size() < 10 || bytes[3] < '1' || bytes[3] > '9') return false;
  return begins_with(bytes, "\x31\x41\x59\x26\x53\x59", 4) || begins_with(bytes, "\x17\x72\x45\x38\x50\x90", 4);
}

// The ISO base media boxes of still images: "ftyp" with an image brand.
std::optional<std::string_view> image_box_kind(Bytes bytes) {
  if (!begins_with(bytes, "ftyp", 4)) return std::nullopt;
  for (std::string_view brand : {"heic", "heix", "heim", "heis", "mif1", "msf1"}) {
    if (begins_with(bytes, brand, 8)) return "a HEIC image";
  }
  if (begins_with(bytes, "avif", 8) || begins_with(bytes, "avis", 8)) return "an AVIF image";
  return std::nullopt;
}

// Excel's "~$name.xlsx" while a workbook is open: the length of its owner's name, the name in
// the ANSI code page, padding, and the name again in UTF-16 (little-endian). Its ASCII letters
// must be found again as UTF-16 units further on.
bool is_excel_lock_file(Bytes bytes) {
  if (bytes.size() > kLargestLockFile || bytes.empty()) return false;
  const std::size_t length = bytes[0];
  if (length == 0 || length > kLongestLockName || bytes.size() < 1 + 3 * length) return false;
  const Bytes name = bytes.subspan(1, length);
  if (std::ranges::any_of(name, [](std::uint8_t c) { return c < 0x20 || c == 0x7F; })) return false;
  for (std::size_t at = 1 + length; at + 2 * length <= bytes.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < length && same; ++i) {
      const unsigned unit = bytes[at + 2 * i] | static_cast<unsigned>(bytes[at + 2 * i + 1]) << 8;
      same = name[i] < 0x80 ? unit == name[i] : unit >= 0x80;
    }
    if (same) return true;
  }
  return false;
}

// The next character of valid UTF-8 text at `at`, which moves past it.
char32_t next_character(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra && at < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return c;
}

bool is_no_text(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1B;
  if (c >= 0x7F && c <= 0x9F) return true;
  return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// At most one character in sixteen of the first kTextSample bytes is no text.
bool is_mostly_text(std::string_view text) {
  const std::size_t end = std::min(text.size(), kTextSample);
  std::size_t characters = 0;
  std::size_t foreign = 0;
  for (std::size_t at = 0; at < end;) {
    ++characters;
    if (is_no_text(next_character(text, at))) ++foreign;
  }
  return foreign * 16 <= characters;
}

}  // namespace

std::optional<std::string_view> foreign_file_kind(std::span<const std::uint8_t> bytes) {
  if (begins_with(bytes, "%PDF-")) return "a PDF document";
  if (begins_with(bytes, "\x89PNG\r\n\x1A\n")) return "a PNG image";
  if (begins_with(bytes, "\xFF\xD8\xFF")) return "a JPEG image";
  if (begins_with(bytes, "GIF87a") || begins_with(bytes, "GIF89a")) return "a GIF image";
  if (begins_with(bytes, std::string_view("II*\0", 4)) || begins_with(bytes, std::string_view("MM\0*", 4))) {
    return "a TIFF image";
  }
  if (begins_with(bytes, "BM") && bytes.size() >= 26 && u32_le(bytes, 6) == 0) return "a BMP image";
  if (begins_with(bytes, "RIFF") && begins_with(bytes, "WEBP", 8)) return "a WebP image";
  if (auto image = image_box_kind(bytes)) return image;
  if (begins_with(bytes, "\x1F\x8B")) return "a gzip-compressed file";
  if (is_bzip2(bytes)) return "a bzip2-compressed file";
  if (begins_with(bytes, std::string_view("\xFD" "7zXZ\0", 6))) return "an xz-compressed file";
  if (begins_with(bytes, "\x28\xB5\x2F\xFD")) return "a zstd-compressed file";
  if (begins_with(bytes, "7z\xBC\xAF\x27\x1C")) return "a 7z archive";
  if (begins_with(bytes, "Rar!\x1A\x07")) return "a RAR archive";
  if (begins_with(bytes, "\x7F" "ELF") || is_windows_program(bytes)) return "an executable program";
  for (std::string_view mach : {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE",
                                "\xCA\xFE\xBA\xBE"}) {
    if (begins_with(bytes, mach)) return "an executable program";
  }
  if (begins_with(bytes, std::string_view("SQLite format 3\0", 16))) return "an SQLite database";
  if (is_excel_lock_file(bytes)) return "the lock file of a workbook open in Excel";
  return std::nullopt;
}

bool reads_as_text(std::span<const std::uint8_t> bytes, std::string_view text) {
  if (is_mostly_text(text)) return true;
  const Bytes sample = bytes.first(std::min(bytes.size(), kTextSample) & ~std::size_t{1});
  return is_mostly_text(decode(Encoding::utf16_le, sample)) || is_mostly_text(decode(Encoding::utf16_be, sample));
}

}  // namespace tallyhand::reports
