// Sending the statement mail over SMTP submission: port 465 with TLS from the first byte, port
// 587 with a STARTTLS upgrade that must be offered; no other port, no unprotected mode. One
// connection per call, nothing kept between calls, nothing retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/secret.hpp"
#include "mail/connection.hpp"
#include "mail/error.hpp"
#include "mail/statement_message.hpp"

namespace tallyhand::mail {

struct SmtpSettings {
  std::string host;      // the server's name or address, also the TLS server name
  std::string username;  // the sign-in name
  base::Secret secret;   // the password, or a Microsoft mailbox's access token; wiped when released
  std::uint16_t port = 0;
  bool microsoft = false;  // signs in with XOAUTH2 alone
};

struct SmtpTimings {
  std::chrono::milliseconds connect{60'000};  // each connection attempt
  std::chrono::milliseconds io{60'000};       // each read of a reply, each write of a command
};

// How the program reaches SMTP servers. The program uses the defaults; test code gives its own
// trust anchor and the loopback port its server listens on (the security of the settings' port
// still applies), so that nothing a user can set changes either.
struct SmtpOptions {
  TrustAnchors trust;
  std::optional<std::uint16_t> connect_port;
  SmtpTimings timings;
};

// The sign-in name given in EHLO: the computer's host name when it is a valid server name, else
// the address literal "[127.0.0.1]".
std::string ehlo_name();

// Builds the message (BadAddress: no connection is made), chooses the security by port
// (NotSecure for any port but 465 and 587, before any connection), prepares TLS (NotSecure when
// it cannot be), then runs the session: greeting, EHLO, STARTTLS and EHLO again on 587, AUTH
// (XOAUTH2 for a Microsoft mailbox, else PLAIN, then LOGIN, the first the server lists), MAIL
// FROM (with SMTPUTF8 and BODY=8BITMIME when the envelope or the message needs them, which the
// server must then offer), RCPT TO for each recipient, DATA with dot-stuffing, QUIT. Outcome:
// success on a positive final reply after the data; SignInRefused for a 535 at any step;
// Rejected for any other 5xx; TimedOut when a limit passed; Unreachable for everything else.
std::expected<void, MailError> send_statement_mail(const SmtpSettings& settings, const StatementMail& mail,
                                                   std::int64_t unix_seconds, const SmtpOptions& options = {});

}  // namespace tallyhand::mail
