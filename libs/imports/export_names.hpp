// The names the exports give their files, on disk and inside the audit pack: each kept unique
// within its folder or archive and short enough for a file system.
//
// A name is built from parts, `folder` + `stem` + `suffix` + `extension` ("2 report rows/" +
// "Azur" + " (original)" + ".csv"). When the last component (everything after `folder`) would be
// longer than kMaxFileNameBytes, the stem is cut, at a UTF-8 character boundary, so that the
// suffix and the extension stay whole; only an extension that alone leaves no room is cut itself,
// from its end.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace tallyhand::imports {

// The most bytes a file name may have on the file systems the program writes to (NAME_MAX).
inline constexpr std::size_t kMaxFileNameBytes = 255;

struct NameParts {
  std::string folder;     // "" or a folder path ending in "/" (in an archive)
  std::string stem;       // what may be cut
  std::string suffix;     // kept whole: " (01234567)", " (original)"
  std::string extension;  // "" or a point and the extension: ".csv"
};

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence (a cut that would split
// one drops the whole character).
std::string_view cut_at_character(std::string_view text, std::size_t bytes);

// The name's parts: the folder up to its last "/", the extension from the last point of the
// last component (none when that point is its first character), the rest as the stem.
NameParts split_name(std::string_view name);

// The parts joined, the last component fitted to kMaxFileNameBytes as described above.
std::string fitted_name(const NameParts& parts);
inline std::string fitted_name(std::string_view name) { return fitted_name(split_name(name)); }

// Names made unique within one archive or folder: the first claim of a name keeps it; a later
// claim of the same name gets " (2)", " (3)", ... after its suffix and before its extension
// ("a/b.csv", "a/b (2).csv"; "notes" gives "notes (2)"). Every name given is fitted first, the
// counter included, so two long names that differ only in what is cut get different counters.
class UniqueNames {
 public:
  std::string claim(const NameParts& parts);
  std::string claim(std::string_view name) { return claim(split_name(name)); }
  bool holds(const std::string& name) const { return taken_.contains(name); }

 private:
  std::set<std::string> taken_;
};

}  // namespace tallyhand::imports
