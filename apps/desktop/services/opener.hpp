// What hands a file to the desktop: opening it with the application the system chooses for its
// type, or showing it selected in its folder. The program uses the system's opener; the page's
// test server gives the shell one that records what would be opened instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyhand {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the file with the system's default application; false when that failed.
  virtual bool open_file(const std::filesystem::path& path) = 0;
  // Shows the file selected in the file manager; false when that failed.
  virtual bool show_in_folder(const std::filesystem::path& path) = 0;
};

// The desktop's opener: `xdg-open PATH`, waited for, succeeds when it exits with 0. Showing in
// the folder asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems, through
// `gdbus`), and falls back to `xdg-open` on the folder. No shell is involved: the path is one
// argument of the program started.
Opener& system_opener();

// Whether `link` reads as one URL, as every link handed to the system's opener must before any
// scope is matched: a scheme (an ASCII letter, then letters, digits, "+", "-" or "."), ":", then,
// after "//", a host of letters, digits, "-" and "." with an optional ":" and port of up to five
// digits (no user part, no brackets), then a path, query and fragment made only of what a URL
// allows (RFC 3986: letters, digits, "-._~!$&'()*+,;=:@/?", "%" followed by two hexadecimal
// digits, and one "#"). Anything else is refused, anywhere in the text: white space, control
// characters, backslashes, bytes outside ASCII, a second "#". A scheme without "//" ("mailto:")
// needs something after the colon.
bool is_plain_link(std::string_view link) noexcept;

// Opens a web address in the user's default browser (`xdg-open URL`, waited for): true when it
// exits with 0. Only an "https:" or "http:" link that is_plain_link; the address is one argument
// of the program started, never read by a shell.
bool open_url_in_browser(const std::string& url);

// "file://" and the absolute path, every byte other than letters, digits, "-", ".", "_", "~"
// and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tallyhand
