// A real SMTP submission server on loopback for tests: aiosmtpd (Debian's python3-aiosmtpd, run
// with /usr/bin/python3) through aiosmtpd_sink.py, with the given certificate, in one of its two
// modes, signing in one user. Started by the constructor, ended (and its folder removed) by the
// destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tallyhand::fakes {

// Whether the machine has what the server needs.
bool aiosmtpd_installed();

class AiosmtpdServer {
 public:
  // `mode`: "implicit" (TLS from the first byte) or "starttls". `dir` is made and removed.
  AiosmtpdServer(const std::string& mode, const std::filesystem::path& dir, const std::string& certificate_pem,
                 const std::string& key_pem, const std::string& user, const std::string& password);
  ~AiosmtpdServer();
  AiosmtpdServer(const AiosmtpdServer&) = delete;
  AiosmtpdServer& operator=(const AiosmtpdServer&) = delete;

  // 0 when the server did not start.
  std::uint16_t port() const noexcept { return port_; }
  // The n-th message received (from 1), as it arrived; empty when there is none.
  std::string message(int n) const;
  // Its envelope as JSON text: {"mail_from", "rcpt_tos", "mail_options"}; empty when none.
  std::string envelope(int n) const;
  // How many messages arrived.
  int count() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tallyhand::fakes
