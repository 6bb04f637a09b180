/*
 * Runs a real dovecot with a generated configuration, all in one folder. The constructor lays out
 * the folder, picks a port, writes the configuration and starts the server in the foreground, then
 * probes the port until a connection succeeds; port_ is 0 if that does not happen. Mail and
 * folders are put in by separate doveadm runs that use the same configuration file, and the log
 * files they and the server write can be read back as one text. The destructor stops the server
 * before it deletes the folder.
 */
#include "tests/fakes/dovecot_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tallyhand::fakes {
namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kDoveadm = "/usr/bin/doveadm";

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname then reads
// back. The socket is closed again so that dovecot can bind the port itself. The result is 0 if
// either call fails.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Tests for a listener by connecting and hanging up at once; no TLS or IMAP is spoken.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Runs the program with the words, stdin from `input_path` (or /dev/null), output into `log`;
// its exit status, or -1.
int run(const std::vector<std::string>& words, const std::string& input_path, const std::string& log, pid_t* started) {
  std::vector<char*> argv;
  // The pointers refer into words, which the caller keeps alive for the whole call.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY, 0);
  // Output and errors are appended to the same file, so several doveadm runs add to one log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // With started given, the process is left running and 0 means just that it was spawned. The
  // caller then owns the process and has to wait for it.
  if (started != nullptr) {
    *started = pid;
    return 0;
  }
  int status = 0;
  // A child ended by a signal has no exit status and counts as -1, which the callers treat as a
  // failure like any nonzero status.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

bool dovecot_installed() {
  // Needs the server, the admin tool, the IMAP part and the dovenull account, which the
  // configuration below names as its login user.
  return std::filesystem::exists(kDovecot) && std::filesystem::exists(kDoveadm) &&
         std::filesystem::exists("/usr/lib/dovecot/imap") && ::getpwnam("dovenull") != nullptr;
}

DovecotServer::DovecotServer(const std::filesystem::path& dir, const std::string& certificate_pem,
                             const std::string& key_pem, const std::vector<DovecotUser>& users,
                             int idle_notify_seconds)
    : dir_(dir) {
  namespace fs = std::filesystem;
  // Removes what an earlier run left in the folder, so mail and logs start empty.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "home");
  // Mail processes run as an unprivileged user, which must reach the homes.
  const passwd* mail_user = ::getpwnam("nobody");
  // The same uid and gid go into the userdb below, so the owner of the home folder and the user
  // the mail processes run as agree even when the fallback number is used.
  const uid_t uid = mail_user != nullptr ? mail_user->pw_uid : 65534;
  const gid_t gid = mail_user != nullptr ? mail_user->pw_gid : 65534;
  // Owner may do everything, others may read and enter (0755), so the unprivileged mail user can
  // pass through to its home.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  (void)::chown((dir_ / "home").c_str(), uid, gid);
  std::ofstream(dir_ / "server.pem") << certificate_pem;
  std::ofstream(dir_ / "server.key") << key_pem;
  fs::permissions(dir_ / "server.key", fs::perms::owner_read | fs::perms::owner_write);
  {
    // The block closes the file, so its lines are on disk before the server starts. A user ann
    // with password pw becomes ann:{PLAIN}pw.
    std::ofstream passwd_file(dir_ / "passwd");
    for (const DovecotUser& user : users) passwd_file << user.name << ":{PLAIN}" << user.password << "\n";
  }
  // Chosen before the configuration is written, since the port goes into both the instance name
  // and the imaps listener.
  port_ = free_port();
  const std::string d = dir_.string();
  // The stream is a temporary that is flushed and closed at the end of this long statement, so
  // dovecot finds a complete file. The plain imap listener gets port 0, which turns it off and
  // leaves TLS as the one way in.
  std::ofstream(dir_ / "dovecot.conf")
      << "instance_name = tallyhand-test-" << ::getpid() << "-" << port_ << "\n"
      << "base_dir = " << d << "/run\n"
      << "state_dir = " << d << "/state\n"
      << "log_path = " << d << "/dovecot.log\n"
      << "protocols = imap\n"
      << "listen = 127.0.0.1\n"
      << "ssl = required\n"
      << "ssl_cert = <" << d << "/server.pem\n"
      << "ssl_key = <" << d << "/server.key\n"
      << "ssl_min_protocol = TLSv1.2\n"
      << "auth_mechanisms = plain login\n"
      << "disable_plaintext_auth = yes\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d << "/passwd\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "/home/%u\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "first_valid_uid = 1\n"
      << "namespace inbox {\n  inbox = yes\n  separator = /\n"
      << "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
      << "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n}\n"
      << "imap_idle_notify_interval = " << idle_notify_seconds << " secs\n"
      << "default_login_user = dovenull\n"
      << "default_internal_user = dovecot\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
      << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n";
  fs::create_directories(dir_ / "state");
  // With -F dovecot stays in the foreground, so pid_ is the master process itself. Had it
  // detached, the exit check below and the signal in the destructor would miss it.
  if (run({kDovecot, "-F", "-c", (dir_ / "dovecot.conf").string()}, "", (dir_ / "master.log").string(), &pid_) != 0) {
    pid_ = -1;
    port_ = 0;
    return;
  }
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    // An early exit, for example over a rejected configuration, ends the wait at once. The child
    // is reaped here, so pid_ is cleared for the destructor.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      port_ = 0;
      return;
    }
    if (accepts(port_)) return;
    // 200 rounds of 50 ms give the server about ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Timed out with the process still alive: pid_ is kept so that the destructor stops it, while
  // port 0 tells the caller that the start failed.
  port_ = 0;
}

DovecotServer::~DovecotServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Comes after the wait, so the master has exited before its folder goes. Errors are swallowed
  // because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int DovecotServer::doveadm(const std::vector<std::string>& words, const std::string& input) const {
  std::vector<std::string> all = {kDoveadm, "-c", (dir_ / "dovecot.conf").string()};
  all.insert(all.end(), words.begin(), words.end());
  std::string input_path;
  // Empty input makes no file, and run then gives the command /dev/null as its standard input.
  if (!input.empty()) {
    // Shared by all servers in the process, so each input gets a file name of its own.
    static int counter = 0;
    input_path = (dir_ / ("input-" + std::to_string(++counter) + ".eml")).string();
    std::ofstream(input_path, std::ios::binary) << input;
  }
  return run(all, input_path, (dir_ / "doveadm.log").string(), nullptr);
}

bool DovecotServer::deliver(const std::string& user, const std::string& message, const std::string& folder) const {
  return doveadm({"save", "-u", user, "-m", folder}, message) == 0;
}

bool DovecotServer::deliver_file(const std::string& user, const std::filesystem::path& message,
                                 const std::string& folder) const {
  // Hands the existing file over as standard input directly, without loading it or copying it into
  // the folder as deliver does.
  std::vector<std::string> all = {kDoveadm, "-c", (dir_ / "dovecot.conf").string(), "save", "-u", user, "-m", folder};
  return run(all, message.string(), (dir_ / "doveadm.log").string(), nullptr) == 0;
}

bool DovecotServer::create_folder(const std::string& user, const std::string& name) const {
  return doveadm({"mailbox", "create", "-u", user, name}, "") == 0;
}

std::string DovecotServer::log() const {
  std::string out;
  // A log that does not exist yet still gets its heading, with nothing under it. The text stream
  // is new for each file, so a failed or empty read does not affect the next one.
  for (const char* name : {"master.log", "dovecot.log", "doveadm.log"}) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    out += std::string(name) + ":\n" + text.str();
  }
  return out;
}

}  // namespace tallyhand::fakes
