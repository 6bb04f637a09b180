/*
 * Runs a Python SMTP sink as a child process and talks to it through a folder. The constructor
 * writes the certificate and key there, spawns the script and polls until a port file appears;
 * from then on the accessors just read the numbered files that the sink leaves in the out
 * subfolder. The destructor stops the child before it removes the folder.
 */
#include "tests/fakes/aiosmtpd_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tallyhand::fakes {
namespace {

// A file that cannot be opened gives an empty string, which is how message and envelope report
// that there is no such message.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool aiosmtpd_installed() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd/controller.py");
}

AiosmtpdServer::AiosmtpdServer(const std::string& mode, const std::filesystem::path& dir,
                               const std::string& certificate_pem, const std::string& key_pem, const std::string& user,
                               const std::string& password)
    : dir_(dir) {
  // Starts from an empty folder, since a port file or messages left by an earlier run would be
  // taken for this server's.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ / "out");
  std::ofstream(dir_ / "cert.pem") << certificate_pem;
  std::ofstream(dir_ / "key.pem") << key_pem;
  const std::vector<std::string> words = {"/usr/bin/python3", "-W", "ignore::DeprecationWarning",
                                          TALLYHAND_AIOSMTPD_SINK, mode, (dir_ / "cert.pem").string(),
                                          (dir_ / "key.pem").string(), user, password, (dir_ / "out").string()};
  std::vector<char*> argv;
  // The pointers refer into words, which must stay unchanged until the spawn.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Its messages (a refused handshake is logged with a stack) go to a log of its own.
  const std::string log = (dir_ / "server.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error open the same log separately; appending keeps one from overwriting
  // the other.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The server writes its port once it accepts connections (or dies trying).
  for (int i = 0; i < 600 && pid_ > 0 && !std::filesystem::exists(dir_ / "out" / "port"); ++i) {
    int status = 0;
    // The child has exited and is now reaped, so pid_ is reset to keep the destructor from
    // signalling that process number. The wait is otherwise at most 600 rounds of 50 ms, about 30
    // seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream port_file(dir_ / "out" / "port");
  // Without a port file the read fails and port_ stays 0.
  port_file >> port_;
}

AiosmtpdServer::~AiosmtpdServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string AiosmtpdServer::message(int n) const { return read_file(dir_ / "out" / (std::to_string(n) + ".eml")); }

std::string AiosmtpdServer::envelope(int n) const { return read_file(dir_ / "out" / (std::to_string(n) + ".json")); }

int AiosmtpdServer::count() const {
  // Counts envelopes from 1 up to the first gap: with 1.json and 2.json present the result is 2.
  int n = 0;
  while (std::filesystem::exists(dir_ / "out" / (std::to_string(n + 1) + ".json"))) ++n;
  return n;
}

}  // namespace tallyhand::fakes
