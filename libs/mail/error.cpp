/*
 * Turns a failure's kind into a fixed English sentence; the switch has no default label, so a
 * compiler that warns about unhandled enumerators can point at a kind added without its text.
 */
#include "mail/error.hpp"

namespace tallyhand::mail {

std::string_view MailError::message() const noexcept {
  switch (kind_) {
    case Kind::unreachable: return "the mail server could not be reached";
    case Kind::not_secure: return "the mail server settings allow no secure connection";
    case Kind::sign_in_refused: return "the mail server refused the sign-in";
    case Kind::timed_out: return "the mail server did not answer in time";
    case Kind::bad_address: return "the message could not be written: an address is not valid";
    case Kind::rejected: return "the mail server refused the message";
    case Kind::no_such_folder: return "the mail server has no such folder";
    case Kind::no_such_message: return "the mail server no longer has the message";
    case Kind::failed: return "the mail server's answer could not be used";
  }
  // Reached when kind_ holds a value outside the enumerators, as after a cast.
  return "the mail could not be sent";
}

}  // namespace tallyhand::mail
