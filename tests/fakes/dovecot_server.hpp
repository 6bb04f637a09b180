// A real IMAP server on loopback for tests: Debian's dovecot, started with a configuration of
// the test's own (implicit TLS only, on a free port of 127.0.0.1, with the given certificate;
// passwd-file users; Maildir folders under the server's folder; IDLE keep-alives every
// `idle_notify_seconds`). The system's own dovecot service is never used. Started by the
// constructor, stopped (and its folder removed) by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tallyhand::fakes {

// Whether the machine has dovecot (scripts/setup installs dovecot-imapd).
bool dovecot_installed();

struct DovecotUser {
  std::string name;
  std::string password;  // no ':' or line break
};

class DovecotServer {
 public:
  // `dir` is made and removed; it must be short (dovecot's sockets live there).
  DovecotServer(const std::filesystem::path& dir, const std::string& certificate_pem, const std::string& key_pem,
                const std::vector<DovecotUser>& users, int idle_notify_seconds = 2);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // 0 when the server did not start.
  std::uint16_t port() const noexcept { return port_; }
  // Saves a message into the user's folder (doveadm save); false when doveadm failed.
  bool deliver(const std::string& user, const std::string& message, const std::string& folder = "INBOX") const;
  // The same for a message kept in a file (a large one, never held in memory).
  bool deliver_file(const std::string& user, const std::filesystem::path& message,
                    const std::string& folder = "INBOX") const;
  // Creates a folder by its name for people (doveadm mailbox create).
  bool create_folder(const std::string& user, const std::string& name) const;
  // The server's log, for a failing test's message.
  std::string log() const;

 private:
  int doveadm(const std::vector<std::string>& words, const std::string& input) const;

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tallyhand::fakes
