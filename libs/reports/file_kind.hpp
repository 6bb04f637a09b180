// Files that are no report table: what a file that is neither a workbook, an archive nor text
// looks like, so that it is refused in words the label knows ("this is a PDF document") before
// anything is read from it as a table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tallyhand::reports {

// What the file is when its first bytes show a kind that holds no table: "a PDF document", "a PNG
// image" (JPEG, GIF, TIFF, BMP, WebP, HEIC, AVIF), "a gzip-compressed file" (bzip2, xz, zstd), "a
// 7z archive" (RAR), "an executable program" (ELF, Windows, Mach-O), "an SQLite database", or
// "the lock file of a workbook open in Excel" (the small "~$name.xlsx" beside an open workbook:
// its owner's name, then the same name in UTF-16). Nothing for any other file. ZIP and compound
// files are workbooks or archives and are never named here. Reads at most the first kilobyte.
std::optional<std::string_view> foreign_file_kind(std::span<const std::uint8_t> bytes);

// True when `text`, the characters a text table would be read from (`bytes` decoded as the
// reader decodes them), reads as text: at most one character in sixteen is one that no text
// holds (a control character other than tab, line feed, form feed, carriage return and escape,
// U+FFFD, a private-use character). Bytes that fail that test still read as text when they do
// as UTF-16, little- or big-endian, since UTF-16 without a byte-order mark is read as other
// text. Looks at the first 64 KiB of each.
bool reads_as_text(std::span<const std::uint8_t> bytes, std::string_view text);

}  // namespace tallyhand::reports
