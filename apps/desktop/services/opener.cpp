/*
 * Starts desktop programs as child processes to open files, folders and web addresses. Each
 * request ends in run_and_wait, which blocks the calling thread until the child exits and turns
 * its exit status into true or false. Text is checked or encoded before it gets there: web links
 * pass is_plain_link, and paths meant for D-Bus go through file_uri. Nothing is kept between calls
 * apart from one stateless opener object.
 */
#include "desktop/services/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/core.h>

extern char** environ;

namespace tallyhand {
namespace {

// Runs the program (looked up on PATH) with the arguments and waits: true when it exits with 0.
// Its standard input is /dev/null; its output goes where the program's goes.
bool run_and_wait(std::vector<std::string> args) {
  // posix_spawnp wants a null-terminated array of mutable char*, so the pointers go into the
  // strings of args, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The error number is the return value, not errno; no child exists then, so there is nothing to
  // wait for.
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal has no exit code, so WIFEXITED comes first and such an end counts as
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SystemOpener final : public Opener {
 public:
  bool open_file(const std::filesystem::path& path) override { return run_and_wait({"xdg-open", path.string()}); }

  bool show_in_folder(const std::filesystem::path& path) override {
    // The URI is percent-encoded, so it holds no quote that could end the GVariant text.
    const std::string items = fmt::format("['{}']", file_uri(path));
    if (run_and_wait({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                      "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", items,
                      "''"})) {
      return true;
    }
    return run_and_wait({"xdg-open", path.parent_path().string()});
  }
};

// Plain range tests rather than std::isalpha: the locale plays no part, and a byte outside ASCII
// fails them whether char is signed or not.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A character a URL's path, query or fragment may hold as it is (besides "%" and "#").
bool is_url_character(char c) {
  return is_ascii_letter(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// The host and optional port of an authority: letters, digits, "-", "."; ":" and 1 to 5 digits.
bool is_plain_authority(std::string_view authority) {
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host) {
    if (!is_ascii_letter(c) && !is_digit(c) && c != '-' && c != '.') return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (!is_digit(c)) return false;
  }
  return true;
}

}  // namespace

bool is_plain_link(std::string_view link) noexcept {
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(link[0])) return false;
  for (const char c : link.substr(0, colon)) {
    if (!is_ascii_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string_view rest = link.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The authority ends at the first of these; with none, the empty rest passes the loop below,
    // so a bare host is enough.
    const std::size_t end = rest.find_first_of("/?#");
    if (!is_plain_authority(rest.substr(0, end))) return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (rest.empty()) {
    return false;
  }
  bool fragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '#') {
      if (fragment) return false;
      fragment = true;
    } else if (c == '%') {
      // Two digits must follow: in "a%2" i is 1, and 1 + 2 reaches the size 3, so it is refused.
      if (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2])) return false;
      i += 2;
    } else if (!is_url_character(c)) {
      return false;
    }
  }
  return true;
}

bool open_url_in_browser(const std::string& url) {
  // Only web addresses: an argument starting with "-" would be read as an option.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (!is_plain_link(url)) return false;
  return run_and_wait({"xdg-open", url});
}

std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const char c : path.string()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri;
}

Opener& system_opener() {
  // Built on the first call; the caller does not own it.
  static SystemOpener opener;
  return opener;
}

}  // namespace tallyhand
