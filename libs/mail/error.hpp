// The failures of the mail code: what went wrong with a mail server or a message, as a kind and
// a fixed English text. Never carries a server's text, an address or a secret.
#pragma once

#include <string_view>

namespace tallyhand::mail {

class MailError {
 public:
  enum class Kind {
    unreachable,      // the server could not be used (name, connection, TLS, certificate, a
                      // temporary refusal, an unreadable reply, a missing extension or mechanism)
    not_secure,       // the settings allow no protected connection
    sign_in_refused,  // the server refused the sign-in (535)
    timed_out,        // a connection attempt, a read or a write passed its time limit
    bad_address,      // the message could not be built
    rejected,         // the server refused for good (a 5xx other than 535)
  };

  explicit MailError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string_view message() const noexcept;

  friend bool operator==(const MailError&, const MailError&) = default;

 private:
  Kind kind_;
};

}  // namespace tallyhand::mail
