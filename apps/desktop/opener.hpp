// What hands a file to the desktop: opening it with the application the system chooses for its
// type, or showing it selected in its folder. The program uses the system's opener; the page's
// test server gives the shell one that records what would be opened instead.
#pragma once

#include <filesystem>
#include <string>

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

// Opens a web address in the user's default browser (`xdg-open URL`, waited for): true when it
// exits with 0. The address is one argument of the program started, never read by a shell.
bool open_url_in_browser(const std::string& url);

// "file://" and the absolute path, every byte other than letters, digits, "-", ".", "_", "~"
// and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tallyhand
