#include "desktop/opener.hpp"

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
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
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

}  // namespace

bool open_url_in_browser(const std::string& url) {
  // Only web addresses: an argument starting with "-" would be read as an option.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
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
  static SystemOpener opener;
  return opener;
}

}  // namespace tallyhand
