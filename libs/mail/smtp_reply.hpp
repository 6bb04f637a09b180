// The SMTP server's replies as the statement mail's session reads them (RFC 5321 section 4.2):
// the lines of one reply, each three digits from 200 to 599, then "-" while more lines follow or
// " " (or nothing) on the last; and what an EHLO reply offers. Pure: the session hands over the
// lines it read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::mail {

// The longest line of a reply the session keeps (without its CRLF), and the most lines of one.
inline constexpr std::size_t kSmtpReplyLineLimit = 4096;
inline constexpr std::size_t kSmtpReplyLines = 512;

struct SmtpReply {
  int code = 0;                    // three digits, 200 to 599
  std::vector<std::string> lines;  // the text after the code and its separator, one per line

  friend bool operator==(const SmtpReply&, const SmtpReply&) = default;
};

// Reads one reply a line at a time.
class SmtpReplyReader {
 public:
  enum class Step { more, done, unreadable };

  // Takes the next line (without its CRLF or LF). `done` once it ends the reply (reply() then
  // holds it); `unreadable` for a line that does not begin with a code of 200 to 599 followed by
  // nothing, "-" or " ", for a code other than the reply's first, and for a reply that has not
  // ended by its kSmtpReplyLines-th line. Nothing is taken after `done` or `unreadable`.
  Step take(std::string_view line);
  const SmtpReply& reply() const noexcept { return reply_; }

 private:
  SmtpReply reply_;
  bool over_ = false;
};

// What an EHLO reply offers: the first line greets, each later one names an extension by its
// first word (ASCII case ignored).
struct SmtpExtensions {
  bool starttls = false;
  bool smtputf8 = false;
  bool eight_bit = false;          // 8BITMIME
  std::vector<std::string> auth;   // the words after AUTH, as listed, of every AUTH line

  // Whether AUTH lists `mechanism` (ASCII case ignored).
  bool offers(std::string_view mechanism) const;
};

SmtpExtensions smtp_extensions(const SmtpReply& ehlo);

}  // namespace tallyhand::mail
