/*
 * Writes exported files into the program's temp folder under cleaned names, and decides whether a
 * given path may be opened from there. A name is cleaned as Unicode scalar values, decoded from
 * UTF-8 and encoded back, so cuts never split a character. Opening works the other way round: the
 * path's text is checked first, then the file system resolves it and it must lie inside the same
 * temp folder. Both directions read the extension through file_extension_lower.
 */
#include "desktop/services/exported_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/utf8.hpp"

namespace tallyhand {
namespace {

namespace fs = std::filesystem;

constexpr char32_t kReplacement = 0xFFFD;

// The text as Unicode scalar values; a byte that starts no valid UTF-8 sequence gives U+FFFD.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length; 0 marks a continuation byte or an impossible
    // lead. For C3 A9 the length is 2, the value starts as 3, and (3 << 6) | 0x29 gives U+00E9.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Also keeps the loop below from reading past the end when a sequence is cut short.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      value = (value << 6) | (next & 0x3F);
    }
    // Smallest value allowed for each length, which rejects overlong forms. C0 AF would decode to
    // "/" after the name was already cut at its slashes; it gives two U+FFFD instead.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(kReplacement);
      // Only one byte is skipped, so a valid character after a broken lead survives: C3 41 gives
      // U+FFFD and "A".
      ++i;
      continue;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) base::append_utf8(out, c);
  return out;
}

// The slash and backslash are absent because safe_export_name has cut the name at them before this
// runs.
bool replaced(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || std::u32string_view(U"\"*:<>?|").find(c) != std::u32string_view::npos;
}

// Unicode's White_Space characters.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// The whole stem must match, in either case: "com1" does, "COM0" and "COM10" do not.
bool is_device_name(std::u32string_view stem) {
  static constexpr std::array<std::u32string_view, 4> kPlain = {U"CON", U"PRN", U"AUX", U"NUL"};
  std::u32string upper(stem);
  std::ranges::transform(upper, upper.begin(), ascii_upper);
  if (std::ranges::find(kPlain, std::u32string_view(upper)) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT")) && upper[3] >= U'1' &&
         upper[3] <= U'9';
}

std::string_view last_component(std::string_view name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name whose only point comes first, like
// ".profile", has no extension, while "a." has an empty one.
std::optional<std::string> file_extension_lower(std::string_view name) {
  const std::string_view last = last_component(name);
  if (last == "..") return std::nullopt;
  const auto point = last.find_last_of('.');
  if (point == std::string_view::npos || point == 0) return std::nullopt;
  std::string extension(last.substr(point + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return extension;
}

bool is_openable_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kOpenable = {
      "pdf", "csv", "tsv", "txt", "xls", "ods", "doc", "odt", "png",
      "jpg", "gif", "eml", "zip", "xlsx", "docx", "jpeg", "webp", "heic"};
  const auto extension = file_extension_lower(name);
  return extension && std::ranges::find(kOpenable, *extension) != kOpenable.end();
}

// The order matters: folders go first, then forbidden characters become "_", then points and
// spaces are trimmed from both ends. "x/..a:b.pdf. " becomes "a_b.pdf".
std::string safe_export_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  std::u32string text = decode(cut == std::string_view::npos ? name : name.substr(cut + 1));
  std::ranges::replace_if(text, replaced, U'_');
  const auto edge = [](char32_t c) { return c == U'.' || c == U' '; };
  while (!text.empty() && edge(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && edge(text[first])) ++first;
  text.erase(0, first);

  // Counted in characters, not bytes. The cut shortens the part before the extension and keeps the
  // extension, in lower case.
  if (text.size() > kLongestExportName) {
    const auto extension = file_extension_lower(encode(text));
    std::u32string tail = extension ? U"." + decode(*extension) : U"";
    // An "extension" that alone fills the name is no extension: the name is cut like one without.
    if (tail.size() >= kLongestExportName) tail.clear();
    text = text.substr(0, kLongestExportName - tail.size());
    // A cut that ends in a space would leave a name that some file systems refuse.
    while (!text.empty() && edge(text.back())) text.pop_back();
    text += tail;
  }

  // Device names are matched up to the first point, ignoring white space before it: "con.tar.gz"
  // becomes "file_con.tar.gz", and "NUL .txt" is caught too.
  std::u32string_view stem = std::u32string_view(text).substr(0, text.find(U'.'));
  while (!stem.empty() && white_space(stem.back())) stem.remove_suffix(1);
  std::string safe = encode(text);
  // A name with nothing left, such as "..", becomes "file_".
  if (text.empty() || is_device_name(stem)) return "file_" + safe;
  return safe;
}

std::optional<fs::path> write_export_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                          std::span<const platform::OriginMark> origin) {
  auto folder = base::ensure_temp_folder();
  if (!folder) return std::nullopt;
  // The cleaned name holds no separator and is never empty or "..", so the path stays directly in
  // the folder.
  const fs::path path = *folder / safe_export_name(name);
  if (!base::write_file_atomically(path, bytes, 0600)) return std::nullopt;
  (void)platform::set_origin_marks(path, origin);
  return path;
}

std::optional<fs::path> openable_temp_file(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string_view last = last_component(trimmed);
  if (last.empty() || last == "/" || last.ends_with("..")) return std::nullopt;
  // An invalid byte comes back as the three bytes of U+FFFD, so the round trip differs; valid text
  // returns unchanged.
  if (encode(decode(last)) != last) return std::nullopt;  // not UTF-8
  // The first test guarantees an extension, which makes the dereference valid. Of the openable
  // types, only "pdf" passes.
  if (!is_openable_extension(last) || *file_extension_lower(last) != "pdf") return std::nullopt;

  auto folder = base::ensure_temp_folder();
  if (!folder) return std::nullopt;
  std::error_code error;
  // Both sides are resolved, so symbolic links and ".." cannot hide where the file really lies. A
  // path that does not exist fails here.
  const fs::path resolved_folder = fs::canonical(*folder, error);
  if (error) return std::nullopt;
  const fs::path resolved = fs::canonical(fs::path(path), error);
  if (error) return std::nullopt;
  auto inside = resolved.begin();
  // Compared part by part, since a text prefix would take "/tmp/ab/x.pdf" to be inside "/tmp/a".
  // Files in subfolders are accepted.
  for (const fs::path& part : resolved_folder) {
    if (inside == resolved.end() || *inside != part) return std::nullopt;
    ++inside;
  }
  if (inside == resolved.end()) return std::nullopt;  // the folder itself
  // Callers get the resolved path, the one that was checked, rather than the text passed in.
  return resolved;
}

}  // namespace tallyhand
