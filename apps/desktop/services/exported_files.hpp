// Files written into the program's temporary folder for the system to open: names made safe on
// every file system the label may copy them to, the types opened directly, and the checks of a
// path the page names.
//
// The temporary folder is base::temp_folder(), made and checked by base::ensure_temp_folder()
// (mode 0700, a real folder of this user's, looked at with lstat so that a link is never
// followed); the program empties it at start and at exit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/origin_marks.hpp"

namespace tallyhand {

// How many characters (Unicode scalar values) a safe name keeps before the "file_" prefix.
inline constexpr std::size_t kLongestExportName = 120;

// The name as the label's data gives it (it may hold a path), made safe:
//  1. only what follows the last "/" or "\" (empty when the name ends with one);
//  2. U+0000 to U+001F, U+007F to U+009F and " * : < > ? | each become "_";
//  3. points and spaces go from both ends;
//  4. a name longer than kLongestExportName characters is cut so that it keeps its lower-cased
//     extension whole (an extension of kLongestExportName characters or more counts as none), and
//     points and spaces left at the end of the cut go too;
//  5. an empty name, or one whose part before its first point (white space removed from its end)
//     is a device name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, in any ASCII case), gets
//     "file_" in front.
// Bytes that are not UTF-8 count as one character each and become U+FFFD.
std::string safe_export_name(std::string_view name);

// The extension of the name's last component in ASCII lower case; nothing when that component is
// "..", holds no point, or its only point is its first character. A name ending in "." has the
// empty extension.
std::optional<std::string> file_extension_lower(std::string_view name);

// Whether the lower-cased extension is one the system opens directly: pdf, csv, tsv, txt, xls,
// ods, doc, odt, png, jpg, gif, eml, zip, xlsx, docx, jpeg, webp, heic.
bool is_openable_extension(std::string_view name);

// Writes the bytes into the temporary folder (made first when missing) under the safe form of the
// name, mode 0600, an older file of that name replaced (never followed when it is a link), and
// flushed to disk before the path is answered. A file that came from outside (a mail attachment)
// is then marked with where it came from (`origin`, platform/origin_marks.hpp); a mark the file
// system refuses is left out and the file is answered all the same. Nothing when the folder is
// not a real private folder of this user's or the file cannot be written.
std::optional<std::filesystem::path> write_export_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                                       std::span<const platform::OriginMark> origin = {});

// The path the page asks to open, when it may be opened: its last component (trailing slashes
// ignored) is UTF-8 text with an openable extension ending in ".pdf" in any case, and the path,
// with every link and "." and ".." resolved, lies inside the resolved temporary folder (which
// must be a real private folder of this user's). Answers the resolved path, which is what gets
// opened: a link swapped in after the check is not followed to somewhere else.
std::optional<std::filesystem::path> openable_temp_file(std::string_view path);

}  // namespace tallyhand
