// The IMAP client of the mailbox worker: one connection over implicit TLS (TLS 1.2 or 1.3, the
// certificate checked against the program's trust anchors and the host), signed in with LOGIN or
// AUTHENTICATE XOAUTH2, and the exchanges the session loop, the header sync and the fetch job
// run on it (CAPABILITY, LIST, EXAMINE, UID FETCH, IDLE, LOGOUT). Every step runs in the caller's
// single-threaded Boost.Asio runtime under a time limit of its own, measured from the step's
// start on the monotonic clock; a step past its limit closes the connection and gives TimedOut.
//
// Every text that goes into a command (the sign-in name and password, a folder name the server
// listed) is sent as an IMAP quoted string; one that holds CR, LF or NUL is refused before
// anything is sent, so that a hostile server cannot make the client send a command of its
// choosing. Secrets are held in wiping buffers, and no secret or server text is ever logged.
#pragma once

// Boost.Asio's awaitable uses std::exchange without including <utility> itself.
#include <utility>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "mail/connection.hpp"
#include "mail/error.hpp"
#include "mail/imap_response.hpp"

namespace tallyhand::mail {

struct ImapSettings {
  std::string host;        // the server's name or IP address literal; also the TLS server name
  std::uint16_t port = 993;
  std::string username;    // the LOGIN name, or the account in the XOAUTH2 answer
  base::Secret secret;     // the password, or the OAuth access token; wiped when released
  bool xoauth2 = false;
};

// The time limits. The program uses the defaults; tests shrink them.
struct ImapTimings {
  std::chrono::milliseconds step{45'000};         // every step and exchange but the two below
  std::chrono::milliseconds long_fetch{180'000};  // the header fetch and the whole-message fetch
};

// How the program reaches IMAP servers. The program uses the defaults (the built-in trust
// anchors); test code gives its own test authority, so that nothing a user can set changes it.
struct ImapOptions {
  TrustAnchors trust;
  ImapTimings timings;
  // Test code only: the address and port connected to in place of the settings' host and port;
  // TLS still checks the certificate against the settings' host.
  std::optional<std::string> connect_host;
  std::optional<std::uint16_t> connect_port;
};

// What the IMAP client met: the kinds of the conversion rule into MailError.
struct ImapClientError {
  enum class Kind { io, closed, no, bad, parse, validate } kind = Kind::io;
  std::string text;  // the server's text (no, bad), our description (parse), the character (validate)
};

// The conversion rule: io and closed give Unreachable; the others Failed, with "no response: ",
// "bad response: ", "parse: " or "validate: invalid character in input: '<c>'" and the text.
MailError imap_mail_error(const ImapClientError& error);

struct ListedFolder {
  std::vector<std::string> attributes;  // as sent ("\HasNoChildren", "\Sent", ...)
  std::optional<char> delimiter;        // absent for NIL
  std::string raw_name;                 // the name's bytes as sent (modified UTF-7)
};

struct ExaminedFolder {
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> exists;
};

// One message of a UID FETCH answer; what the answer did not give is absent.
struct FetchedMessage {
  std::optional<std::uint32_t> uid;
  std::vector<std::string> flags;
  std::optional<std::string> internal_date;   // "dd-Mon-yyyy hh:mm:ss +zzzz"
  std::optional<std::uint64_t> size;          // RFC822.SIZE
  std::optional<std::string> header;          // BODY[HEADER]
  std::optional<std::string> body;            // BODY[] (or RFC822)
};

// One FETCH response's items read into a message (UID, FLAGS, INTERNALDATE, RFC822.SIZE,
// BODY[HEADER], BODY[] or RFC822; other items skipped, items of another type ignored); a parse
// error when the data is not one list of name and value pairs or a name is not an atom.
struct ImapResponse;
std::expected<FetchedMessage, ImapClientError> read_fetch_response(const ImapResponse& response);

// The readers of the exchanges' responses, as the session applies them to each response it
// reads (a hostile server chooses every byte of them).
//
// How a response ends the command tagged `tag`: nothing while it does not (an untagged
// response, a continuation, another tag's completion); OK is success, NO and BAD their errors
// with the response's text, any other completion a parse error.
std::optional<std::expected<void, ImapClientError>> completion_of(const ImapResponse& response, std::string_view tag);
// How a response ends the wait for IDLE's continuation: nothing while it does not; the
// continuation is success; the command's own completion NO and BAD their errors, OK a parse
// error (IDLE ended before it began).
std::optional<std::expected<void, ImapClientError>> idle_start_of(const ImapResponse& response, std::string_view tag);
// The atoms of an untagged CAPABILITY response, added to `atoms`; any other response adds none.
void read_capability_response(const ImapResponse& response, std::set<std::string>& atoms);
// The folder of an untagged LIST response: an attribute list of atoms, NIL or a one-character
// delimiter string, a name as a string or an atom; a parse error for any other shape; nothing
// for a response that is not LIST.
std::expected<std::optional<ListedFolder>, ImapClientError> read_list_response(const ImapResponse& response);
// An untagged response of EXAMINE taken into `folder`: the UIDVALIDITY and UIDNEXT codes of an OK
// (a number that fits 32 bits after the code's name and one space), the number of EXISTS; a later
// response replaces an earlier one's value; others change nothing.
void read_examine_response(const ImapResponse& response, ExaminedFolder& folder);
// An XOAUTH2 challenge: a continuation whose text is empty or base64; a parse error otherwise.
std::expected<void, ImapClientError> check_xoauth2_challenge(const ImapResponse& response);

// What an IDLE wait saw.
enum class IdleOutcome { news, quiet };

class ImapSession;

struct ImapConnection {
  std::unique_ptr<ImapSession> session;  // empty when the session loop lost it
  bool supports_idle = false;            // CAPABILITY after sign-in lists exactly "IDLE"
  ImapConnection();
  ImapConnection(ImapConnection&&) noexcept;
  ImapConnection& operator=(ImapConnection&&) noexcept;
  ~ImapConnection();
};

// Checks the host (NotSecure before any traffic), prepares TLS (NotSecure), connects over TCP
// (Unreachable, TimedOut), runs the TLS handshake (NotSecure, TimedOut), reads the greeting (any
// response counts; Unreachable on end of stream), signs in (a NO: SignInRefused), reads the
// capabilities. On failure nothing stays open. The connection's session must be released (or
// logged out) before the io_context it runs on is destroyed.
boost::asio::awaitable<std::expected<ImapConnection, MailError>> imap_connect(const ImapSettings& settings,
                                                                              const ImapOptions& options = {});

// LOGOUT under the step limit, then the connection is closed whatever the outcome. Success at
// once, with nothing sent, when the connection holds no session.
boost::asio::awaitable<std::expected<void, MailError>> imap_logout(ImapConnection connection);

// The exchanges of a signed-in session. Each runs under the limit given (the step limit of the
// session's timings when none), gives TimedOut past it and converts the client's errors by the
// conversion rule; untagged responses that arrive meanwhile (EXISTS, EXPUNGE, FETCH flags, ...)
// are taken in and dropped.
class ImapSession {
 public:
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  const ImapTimings& timings() const noexcept;

  // The atoms of the untagged CAPABILITY responses; a NO or BAD is a failure.
  boost::asio::awaitable<std::expected<std::set<std::string>, MailError>> capabilities();
  // LIST "" "*".
  boost::asio::awaitable<std::expected<std::vector<ListedFolder>, MailError>> list();
  // EXAMINE the folder by its raw name. A NO is Failed "no response: ..." here; the callers that
  // open a folder turn it into NoSuchFolder (`examine_error_is_no`).
  boost::asio::awaitable<std::expected<ExaminedFolder, ImapClientError>> examine_raw(std::string_view raw_name);
  boost::asio::awaitable<std::expected<ExaminedFolder, MailError>> examine(std::string_view raw_name);
  // UID FETCH low:high with the items text ("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"),
  // under `limit`.
  boost::asio::awaitable<std::expected<std::vector<FetchedMessage>, MailError>> uid_fetch(
      std::uint32_t low, std::uint32_t high, std::string_view items, std::chrono::milliseconds limit);
  // UID FETCH uid (UID BODY.PEEK[]) with the message's bytes handed to `sink` as they arrive,
  // never held here: the first literal after "BODY[] " goes to the sink (which bounds what it
  // keeps), under `limit`. Answers whether the answer gave that UID with a body.
  boost::asio::awaitable<std::expected<bool, MailError>> uid_fetch_streamed(std::uint32_t uid, LiteralSink& sink,
                                                                            std::chrono::milliseconds limit);
  // IDLE and its continuation (step limit).
  boost::asio::awaitable<std::expected<void, MailError>> idle_start();
  // Waits for news while idling: an untagged response other than OK means news; untagged OK
  // keep-alives, continuations and tagged completions are ignored and restart the renewal timer;
  // the renewal passing or the end of the stream means quiet. A read error is a failure.
  boost::asio::awaitable<std::expected<IdleOutcome, MailError>> idle_wait(std::chrono::milliseconds renewal);
  // DONE and the IDLE command's tagged completion (step limit).
  boost::asio::awaitable<std::expected<void, MailError>> idle_done();
  // Ends a pending idle_wait at once as quiet, and every later one: for the session's owner,
  // called on the session's own thread, after which the session is only dropped (no DONE).
  void interrupt() noexcept;

  struct State;

 private:
  friend boost::asio::awaitable<std::expected<ImapConnection, MailError>> imap_connect(const ImapSettings&,
                                                                                     const ImapOptions&);
  friend boost::asio::awaitable<std::expected<void, MailError>> imap_logout(ImapConnection);
  explicit ImapSession(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The XOAUTH2 initial client response's bytes: "user=" U 0x01 "auth=Bearer " T 0x01 0x01, as the
// base64 line that answers the first continuation (wiping buffer).
base::Secret xoauth2_answer_line(std::string_view username, const base::Secret& token);

}  // namespace tallyhand::mail
