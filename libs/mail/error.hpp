// The failures of the mail code: what went wrong with a mail server or a message, as a kind and
// a fixed English text. Only `failed` carries a detail (the IMAP client's own description, which
// may quote the server's text): it stays in the value for the code that decides what to do and
// is never logged, shown or stored (stored failures are codes). Never an address or a secret.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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
    no_such_folder,   // IMAP: the server answered NO when a folder was opened
    no_such_message,  // IMAP: the folder's UID validity changed, or the message is not there
    failed,           // IMAP: any other failure of the client, with its detail
  };

  explicit MailError(Kind kind) noexcept : kind_(kind) {}
  MailError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static MailError failed_with(std::string detail) { return MailError(Kind::failed, std::move(detail)); }
  Kind kind() const noexcept { return kind_; }
  // "no response: ...", "bad response: ...", "parse: ...", "validate: ..." for `failed`.
  const std::string& detail() const noexcept { return detail_; }
  std::string_view message() const noexcept;

  friend bool operator==(const MailError&, const MailError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tallyhand::mail
