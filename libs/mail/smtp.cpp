/*
 * Delivers one statement mail over SMTP with TLS and reports failures as MailError.
 * send_statement_mail builds the message, opens the connection and gives it to a Session;
 * run_session then goes through the dialogue in protocol order, and classify translates a failure
 * at the end. The Session remembers whether a reply was negative or unreadable, and that decides
 * whether a failed dialogue still gets a QUIT. On both accepted ports the credentials are sent
 * only after the TLS handshake.
 */
#include "mail/smtp.hpp"

#include <sodium.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <vector>

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "mail/smtp_reply.hpp"
#include "mail/wiped_text.hpp"

namespace tallyhand::mail {
namespace {

constexpr std::size_t kMaxReplyLine = kSmtpReplyLineLimit;

// The view points into the secret and is valid only as long as the secret is neither cleared nor
// destroyed.
std::string_view bytes_view(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

// The base64 of `raw` into `out`, wiping the intermediate text.
void base64_into(std::string_view raw, WipedText& out) {
  std::string encoded = base::base64_encode(raw);
  out.text() += encoded;
  // Unlike a plain memset on a string about to be destroyed, sodium_memzero is not dropped by the
  // optimizer. Using the capacity covers the whole buffer, not only the used length.
  sodium_memzero(encoded.data(), encoded.capacity());
}

using Reply = SmtpReply;
using Extensions = SmtpExtensions;

// How a session ended when it failed.
struct SessionFailure {
  // The kind other covers a lost connection, an unreadable or unexpected reply and an extension
  // the server does not offer; classify turns it into unreachable.
  enum class Kind { negative, timed_out, other } kind = Kind::other;
  int code = 0;  // the negative reply's code
};

bool ascii(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The message with a second dot before every line that starts with one, and the end-of-data line.
std::string dot_stuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  // The first character of the message also starts a line. For example "a", CRLF, ".b" becomes
  // "a", CRLF, "..b", CRLF, ".", CRLF, so the receiver does not take the message's own dot for the
  // end of the data.
  bool line_start = true;
  for (const char c : message) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  // The closing dot must stand on a line of its own, so a message without a final line break gets
  // one first.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += ".\r\n";
  return out;
}

// One SMTP dialogue over a connection it owns. It keeps only a reference to the options, which
// must therefore outlive it.
class Session {
 public:
  Session(Connection connection, const SmtpOptions& options) : connection_(std::move(connection)), options_(options) {}

  // Reads one reply; a failure to read it or an unreadable one ends the session.
  std::expected<Reply, SessionFailure> read_reply() {
    SmtpReplyReader reader;
    while (true) {
      // The time limit is given to each line anew, so a reply of several lines may take longer in
      // total than one limit.
      auto line = connection_.read_line(options_.timings.io, kMaxReplyLine);
      if (!line) return std::unexpected(failure_of(line.error()));
      // The continue goes on with the next line of the same reply, while the break leaves only the
      // switch and falls through to the failure below it.
      switch (reader.take(*line)) {
        case SmtpReplyReader::Step::more: continue;
        case SmtpReplyReader::Step::done: return reader.reply();
        case SmtpReplyReader::Step::unreadable: break;
      }
      unreadable_ = true;
      return std::unexpected(SessionFailure{});
    }
  }

  std::expected<void, SessionFailure> send(std::string_view line) {
    auto written = connection_.write_all(line, options_.timings.io);
    if (!written) return std::unexpected(failure_of(written.error()));
    return {};
  }

  // Sends a command line (CRLF added) and reads its reply, which must begin with `expected`
  // (2: any 2xx, 3: any 3xx). A negative reply ends the session with its code.
  std::expected<Reply, SessionFailure> command(std::string_view line, int expected) {
    // The line may carry a sign-in answer: its copy is wiped once written.
    WipedText out;
    // Room for the line and its CRLF is reserved first, so that appending does not reallocate and
    // leave an unwiped copy behind.
    out.text().reserve(line.size() + 2);
    out.text() += line;
    out.text() += "\r\n";
    auto sent = send(out.text());
    out.wipe();
    if (!sent) return std::unexpected(sent.error());
    return expect(expected);
  }

  std::expected<Reply, SessionFailure> expect(int expected) {
    auto reply = read_reply();
    if (!reply) return std::unexpected(reply.error());
    return check(std::move(*reply), expected);
  }

  std::expected<Reply, SessionFailure> check(Reply reply, int expected) {
    // Comes before the comparison with the expected class, so a negative reply keeps its code for
    // classify.
    if (reply.code >= 400) {
      negative_ = true;
      return std::unexpected(SessionFailure{SessionFailure::Kind::negative, reply.code});
    }
    // The first digit decides: 250 and 235 both satisfy 2, while 334 does not and counts as
    // unreadable.
    if (reply.code / 100 != expected) {
      unreadable_ = true;
      return std::unexpected(SessionFailure{});
    }
    return reply;
  }

  // After a negative or unreadable reply: QUIT, its answer ignored.
  void quit_if_owed() {
    // Timeouts, lost connections and missing extensions set neither flag, so in those cases the
    // connection is dropped without a QUIT.
    if (!negative_ && !unreadable_) return;
    quit();
  }
  void quit() {
    // The answer is awaited only when the command could be written.
    if (connection_.write_all("QUIT\r\n", options_.timings.io)) (void)connection_.read_line(options_.timings.io, kMaxReplyLine);
  }

  Connection& connection() noexcept { return connection_; }

 private:
  static SessionFailure failure_of(ConnectionFailure failure) {
    if (failure == ConnectionFailure::timed_out) return {SessionFailure::Kind::timed_out, 0};
    return {};
  }

  Connection connection_;
  const SmtpOptions& options_;
  bool negative_ = false;
  bool unreadable_ = false;
};

std::expected<void, SessionFailure> sign_in(Session& session, const Extensions& offered, const SmtpSettings& settings) {
  const std::string_view secret = bytes_view(settings.secret);
  if (settings.microsoft) {
    // There is no fallback to PLAIN or LOGIN here, because the secret is an access token and not a
    // password.
    if (!offered.offers("XOAUTH2")) return std::unexpected(SessionFailure{});
    WipedText raw;
    // The literal is split after the control byte because a hex escape takes in every hex digit
    // that follows, and the "a" of "auth" is one.
    raw.text() = "user=" + settings.username + "\x01" "auth=Bearer ";
    raw.text() += secret;
    raw.text() += "\x01\x01";
    WipedText line;
    line.text() = "AUTH XOAUTH2 ";
    base64_into(raw.text(), line);
    auto reply = session.command(line.text(), 2);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }
  if (offered.offers("PLAIN")) {
    WipedText raw;
    // Appended as a character, since a string literal holding only a zero byte would append
    // nothing. The user "a" with the secret "b" gives the bytes 00 61 00 62, sent as "AGEAYg==".
    raw.text() += '\0';
    raw.text() += settings.username;
    raw.text() += '\0';
    raw.text() += secret;
    WipedText line;
    line.text() = "AUTH PLAIN ";
    base64_into(raw.text(), line);
    // A challenge after the initial response is not answered: the session fails.
    auto reply = session.command(line.text(), 2);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }
  if (offered.offers("LOGIN")) {
    // Three steps: the command and the user name must each get a 3xx challenge, and the password a
    // 2xx. The text of the challenges is not looked at.
    if (auto challenge = session.command("AUTH LOGIN", 3); !challenge) return std::unexpected(challenge.error());
    WipedText user;
    base64_into(settings.username, user);
    if (auto challenge = session.command(user.text(), 3); !challenge) return std::unexpected(challenge.error());
    WipedText password;
    base64_into(secret, password);
    if (auto done = session.command(password.text(), 2); !done) return std::unexpected(done.error());
    return {};
  }
  return std::unexpected(SessionFailure{});
}

std::expected<void, SessionFailure> run_session(Session& session, const TlsContext& tls, const SmtpSettings& settings,
                                                const WrittenMessage& message, const SmtpOptions& options) {
  // On this port TLS comes before the greeting, so nothing can be read until the handshake is
  // done.
  if (settings.port == 465) {
    if (auto secured = session.connection().start_tls(tls, settings.host, options.timings.io); !secured) {
      return std::unexpected(SessionFailure{secured.error() == ConnectionFailure::timed_out
                                                ? SessionFailure::Kind::timed_out
                                                : SessionFailure::Kind::other});
    }
  }
  if (auto greeting = session.expect(2); !greeting) return std::unexpected(greeting.error());
  const std::string hello = "EHLO " + ehlo_name();
  auto ehlo = session.command(hello, 2);
  if (!ehlo) return std::unexpected(ehlo.error());
  if (settings.port == 587) {
    // A server that does not offer STARTTLS ends the session here; it does not go on in plain
    // text.
    if (!smtp_extensions(*ehlo).starttls) return std::unexpected(SessionFailure{});
    if (auto ready = session.command("STARTTLS", 2); !ready) return std::unexpected(ready.error());
    // A server that sent more before the handshake could inject plain text into the session.
    if (session.connection().has_buffered()) return std::unexpected(SessionFailure{});
    if (auto secured = session.connection().start_tls(tls, settings.host, options.timings.io); !secured) {
      return std::unexpected(SessionFailure{secured.error() == ConnectionFailure::timed_out
                                                ? SessionFailure::Kind::timed_out
                                                : SessionFailure::Kind::other});
    }
    // The extensions are asked for again because those named before the handshake came unprotected
    // and may differ from what the server offers under TLS, such as its AUTH mechanisms.
    ehlo = session.command(hello, 2);
    if (!ehlo) return std::unexpected(ehlo.error());
  }
  const Extensions offered = smtp_extensions(*ehlo);
  if (auto signed_in = sign_in(session, offered, settings); !signed_in) return signed_in;

  // One address outside ASCII, sender or recipient, is enough to need SMTPUTF8. The message
  // content is judged separately and needs 8BITMIME. When the server lacks a needed extension, the
  // session ends before MAIL FROM.
  bool utf8_addresses = !ascii(message.envelope.sender);
  for (const std::string& recipient : message.envelope.recipients) utf8_addresses = utf8_addresses || !ascii(recipient);
  const bool eight_bit = !ascii(message.bytes);
  std::string mail_from = "MAIL FROM:<" + message.envelope.sender + ">";
  if (utf8_addresses) {
    if (!offered.smtputf8) return std::unexpected(SessionFailure{});
    mail_from += " SMTPUTF8";
  }
  if (eight_bit) {
    if (!offered.eight_bit) return std::unexpected(SessionFailure{});
    mail_from += " BODY=8BITMIME";
  }
  if (auto accepted = session.command(mail_from, 2); !accepted) return std::unexpected(accepted.error());
  // One refused recipient fails the whole sending. As DATA has not been sent yet, the recipients
  // accepted before it get nothing either.
  for (const std::string& recipient : message.envelope.recipients) {
    if (auto accepted = session.command("RCPT TO:<" + recipient + ">", 2); !accepted) {
      return std::unexpected(accepted.error());
    }
  }
  // The server must answer with a 3xx such as 354 before the content may follow.
  if (auto ready = session.command("DATA", 3); !ready) return std::unexpected(ready.error());
  if (auto sent = session.send(dot_stuffed(message.bytes)); !sent) return std::unexpected(sent.error());
  // Any positive final reply (2xx or 3xx) is a success.
  auto final_reply = session.read_reply();
  if (!final_reply) return std::unexpected(final_reply.error());
  // Goes through check so that the negative flag is set and the caller still sends QUIT.
  if (final_reply->code >= 400) return std::unexpected(session.check(std::move(*final_reply), 2).error());
  // The message is already accepted, so a QUIT that fails does not change the success.
  session.quit();
  return {};
}

// For example 535 means the sign-in was refused, 550 that the mail was rejected, and 421, like
// other 4xx codes, that the server counts as unreachable.
MailError classify(const SessionFailure& failure) {
  switch (failure.kind) {
    case SessionFailure::Kind::negative:
      if (failure.code == 535) return MailError(MailError::Kind::sign_in_refused);
      if (failure.code >= 500) return MailError(MailError::Kind::rejected);
      return MailError(MailError::Kind::unreachable);
    case SessionFailure::Kind::timed_out:
      return MailError(MailError::Kind::timed_out);
    case SessionFailure::Kind::other:
      break;
  }
  return MailError(MailError::Kind::unreachable);
}

}  // namespace

std::string ehlo_name() {
  // The array is zeroed and gethostname is told one byte less than its size, so the text ends with
  // a zero even if the name is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    const std::string_view text(name);
    // A name, not an address literal, which EHLO would need in brackets.
    const bool has_letter = text.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    if (has_letter && text.find(':') == std::string_view::npos && is_server_name(text)) return std::string(text);
  }
  return "[127.0.0.1]";
}

std::expected<void, MailError> send_statement_mail(const SmtpSettings& settings, const StatementMail& mail,
                                                   std::int64_t unix_seconds, const SmtpOptions& options) {
  // The message, the port and the TLS context are checked before connecting, so a failure in them
  // causes no traffic.
  const auto message = build_statement_message(mail, unix_seconds);
  if (!message) return std::unexpected(message.error());
  if (settings.port != 465 && settings.port != 587) return std::unexpected(MailError(MailError::Kind::not_secure));
  const auto tls = TlsContext::prepare(options.trust);
  if (!tls) return std::unexpected(MailError(MailError::Kind::not_secure));

  auto connection =
      Connection::open(settings.host, options.connect_port.value_or(settings.port), options.timings.connect);
  if (!connection) {
    return std::unexpected(MailError(connection.error() == ConnectionFailure::timed_out ? MailError::Kind::timed_out
                                                                                        : MailError::Kind::unreachable));
  }
  Session session(std::move(*connection), options);
  auto outcome = run_session(session, *tls, settings, *message, options);
  if (outcome) return {};
  // Must come while the session still holds its connection; the outcome was fixed before it and is
  // not changed by it.
  session.quit_if_owed();
  return std::unexpected(classify(outcome.error()));
}

}  // namespace tallyhand::mail
