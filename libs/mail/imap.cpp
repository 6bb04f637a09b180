/*
 * Speaks IMAP over TLS as a client, in Asio coroutines. imap_connect resolves, connects, shakes
 * hands, reads the greeting, signs in and asks for the capabilities, then gives the connection to
 * an ImapSession. Session calls other than examine_raw and the idle wait run a State coroutine
 * through timed_imap_step, which sets the limit and converts errors. Received bytes pass through
 * the reader and the response parser to callbacks that fill the result until the tagged
 * completion. The timer, flags and read buffer are shared, so one exchange runs at a time, and
 * idling goes idle_start, idle_wait, idle_done.
 */
#include "mail/imap.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include "base/encoding.hpp"
#include "mail/imap_response.hpp"
#include "mail/wiped_text.hpp"

namespace tallyhand::mail {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

// The view owns nothing: it is good only while the Secret lives and keeps its bytes.
std::string_view secret_view(const base::Secret& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

ImapClientError client_error(ImapClientError::Kind kind, std::string text = {}) {
  return ImapClientError{kind, std::move(text)};
}

std::optional<std::uint64_t> number64(const ImapValue& value) {
  // The largest 19-digit number is below 2^64, so the length test rules out overflow. The end
  // check further down refuses trailing characters, as in "12x".
  if (value.type != ImapValue::Type::atom || value.text.empty() || value.text.size() > 19) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), out);
  if (error != std::errc() || end != value.text.data() + value.text.size()) return std::nullopt;
  return out;
}

// "UIDNEXT 12" and the like: the number after the code's name.
std::optional<std::uint32_t> code_number(std::string_view code, std::string_view name) {
  // For "UIDNEXT 12" the name fills positions 0 to 6, the space is at 7 and the number starts at
  // 8. The first test also refuses "UIDNEXT " with nothing after the space.
  if (code.size() <= name.size() + 1 || code.substr(0, name.size()) != name || code[name.size()] != ' ') return std::nullopt;
  ImapValue value;
  value.text = std::string(code.substr(name.size() + 1));
  return value.number();
}

// The second argument must already be upper case, since only the first is folded, and only its
// ASCII letters ('a' is 97, 97 - 32 is 'A').
bool upper_equals(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

bool upper_ends_with(std::string_view text, std::string_view upper) {
  return text.size() >= upper.size() && upper_equals(text.substr(text.size() - upper.size()), upper);
}

}  // namespace

// A lost connection becomes unreachable and the other kinds keep their text behind a prefix. A NO
// to the sign-in does not come this way: imap_connect turns it into sign_in_refused first.
MailError imap_mail_error(const ImapClientError& error) {
  switch (error.kind) {
    case ImapClientError::Kind::io:
    case ImapClientError::Kind::closed: return MailError(MailError::Kind::unreachable);
    case ImapClientError::Kind::no: return MailError::failed_with("no response: " + error.text);
    case ImapClientError::Kind::bad: return MailError::failed_with("bad response: " + error.text);
    case ImapClientError::Kind::parse: return MailError::failed_with("parse: " + error.text);
    case ImapClientError::Kind::validate:
      return MailError::failed_with("validate: invalid character in input: '" + error.text + "'");
  }
  return MailError(MailError::Kind::unreachable);
}

base::Secret xoauth2_answer_line(std::string_view username, const base::Secret& token) {
  WipedText raw;
  // Room for everything at once, so that no copy of the token is left behind by a reallocation.
  raw.text().reserve(username.size() + token.size() + 24);
  // The fixed parts take 5 + 1 + 12 + 2 = 20 bytes, within the 24 reserved. Longer fixed text
  // needs a larger reserve, or the string may move and leave the token behind.
  raw.text() += "user=";
  raw.text() += username;
  raw.text() += '\x01';
  raw.text() += "auth=Bearer ";
  raw.text() += secret_view(token);
  raw.text() += "\x01\x01";
  // This plain string holds the token in a readable encoding, so it is wiped as soon as its bytes
  // are in the Secret, which has two more bytes for the CRLF.
  std::string encoded = base::base64_encode(raw.text());
  base::Secret line(encoded.size() + 2);
  std::copy(encoded.begin(), encoded.end(), line.mutable_bytes().begin());
  line.mutable_bytes()[encoded.size()] = '\r';
  line.mutable_bytes()[encoded.size() + 1] = '\n';
  wipe_string(encoded);
  return line;
}

// Expects one list of name and value pairs: (UID 7 FLAGS (\Seen)) has four items, with names at 0
// and 2. The caller checks that the response is a FETCH. Unknown items are skipped, and a text or
// flags item of another type leaves its field unset, so the caller must test the fields it needs.
std::expected<FetchedMessage, ImapClientError> read_fetch_response(const ImapResponse& response) {
  if (response.values.size() != 1 || response.values[0].type != ImapValue::Type::list ||
      response.values[0].items.size() % 2 != 0) {
    return std::unexpected(client_error(ImapClientError::Kind::parse, "a FETCH response is malformed"));
  }
  FetchedMessage message;
  const auto& items = response.values[0].items;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const ImapValue& name = items[i];
    const ImapValue& value = items[i + 1];
    if (name.type != ImapValue::Type::atom) {
      return std::unexpected(client_error(ImapClientError::Kind::parse, "a FETCH item has no name"));
    }
    if (upper_equals(name.text, "UID")) {
      message.uid = value.number();
    } else if (upper_equals(name.text, "FLAGS") && value.type == ImapValue::Type::list) {
      // Flags of a repeated item are added to those already there, while the other fields take the
      // last value.
      for (const ImapValue& flag : value.items) message.flags.push_back(flag.text);
    } else if (upper_equals(name.text, "INTERNALDATE") && value.type == ImapValue::Type::string) {
      message.internal_date = value.text;
    } else if (upper_equals(name.text, "RFC822.SIZE")) {
      message.size = number64(value);
    } else if (upper_equals(name.text, "BODY[HEADER]") && value.type == ImapValue::Type::string) {
      message.header = value.text;
    } else if ((upper_equals(name.text, "BODY[]") || upper_equals(name.text, "RFC822")) &&
               value.type == ImapValue::Type::string) {
      message.body = value.text;
    }
  }
  return message;
}

// Three outcomes: empty means this is not the completion of `tag` and the caller reads on, a value
// means OK, and an error ends the exchange. The server's text is kept for NO and BAD.
std::optional<std::expected<void, ImapClientError>> completion_of(const ImapResponse& response, std::string_view tag) {
  if (response.kind != ImapResponse::Kind::tagged || response.tag != tag) return std::nullopt;
  if (response.name == "OK") return std::expected<void, ImapClientError>();
  if (response.name == "NO") return std::unexpected(client_error(ImapClientError::Kind::no, response.text));
  if (response.name == "BAD") return std::unexpected(client_error(ImapClientError::Kind::bad, response.text));
  return std::unexpected(client_error(ImapClientError::Kind::parse, "an unexpected completion"));
}

// Uses the same three outcomes as completion_of, but here the continuation is the success. A
// tagged OK at this point means the server is not idling, so it becomes an error, while NO and BAD
// pass through.
std::optional<std::expected<void, ImapClientError>> idle_start_of(const ImapResponse& response, std::string_view tag) {
  if (response.kind == ImapResponse::Kind::continuation) return std::expected<void, ImapClientError>();
  auto completed = completion_of(response, tag);
  if (completed && completed->has_value()) {
    return std::unexpected(client_error(ImapClientError::Kind::parse, "IDLE ended before it began"));
  }
  return completed;
}

// Adds to the set instead of replacing it, so capabilities spread over several responses are
// joined and repeats fall together.
void read_capability_response(const ImapResponse& response, std::set<std::string>& atoms) {
  if (response.kind != ImapResponse::Kind::untagged || response.name != "CAPABILITY") return;
  for (const ImapValue& value : response.values) {
    if (value.type == ImapValue::Type::atom) atoms.insert(value.text);
  }
}

// An empty optional means the response is no LIST and can be passed over; an error means it is one
// with the wrong shape. A line such as (\Sent) "/" "Sent" gives the three values tested below.
std::expected<std::optional<ListedFolder>, ImapClientError> read_list_response(const ImapResponse& response) {
  if (response.kind != ImapResponse::Kind::untagged || response.name != "LIST") return std::nullopt;
  const auto& values = response.values;
  // NIL in the second place means the server has no hierarchy, and the delimiter stays unset. The
  // name may be quoted or a bare atom. The length test is what lets text[0] be read further down.
  const bool shaped = values.size() == 3 && values[0].type == ImapValue::Type::list &&
                      (values[1].type == ImapValue::Type::nil ||
                       (values[1].type == ImapValue::Type::string && values[1].text.size() == 1)) &&
                      (values[2].type == ImapValue::Type::string || values[2].type == ImapValue::Type::atom);
  if (!shaped) return std::unexpected(client_error(ImapClientError::Kind::parse, "a LIST response is malformed"));
  ListedFolder folder;
  for (const ImapValue& attribute : values[0].items) {
    if (attribute.type != ImapValue::Type::atom) {
      return std::unexpected(client_error(ImapClientError::Kind::parse, "a LIST attribute is not an atom"));
    }
    folder.attributes.push_back(attribute.text);
  }
  if (values[1].type == ImapValue::Type::string) folder.delimiter = values[1].text[0];
  folder.raw_name = values[2].text;
  return folder;
}

// EXAMINE reports its numbers in separate untagged responses, so this is called for each and fills
// one field at a time. A code that does not match or has no readable number leaves the earlier
// value in place.
void read_examine_response(const ImapResponse& response, ExaminedFolder& folder) {
  if (response.kind != ImapResponse::Kind::untagged) return;
  if (response.name == "OK") {
    if (auto value = code_number(response.code, "UIDVALIDITY")) folder.uid_validity = value;
    if (auto value = code_number(response.code, "UIDNEXT")) folder.uid_next = value;
  } else if (response.name == "EXISTS" && response.number) {
    folder.exists = response.number;
  }
}

// An empty challenge is accepted; other text must decode as base64. The decoded bytes are not
// used, the check only stops an exchange that is not the expected one.
std::expected<void, ImapClientError> check_xoauth2_challenge(const ImapResponse& response) {
  if (response.kind != ImapResponse::Kind::continuation ||
      (!response.text.empty() && !base::base64_decode(response.text))) {
    return std::unexpected(client_error(ImapClientError::Kind::parse, "a continuation is not base64"));
  }
  return {};
}

// Everything one connection needs, with the protocol steps as coroutines. It must be owned by a
// shared_ptr, since arm() takes a weak pointer to it from itself. Nothing is locked, so its
// coroutines, its timer handler and interrupt() must not run at the same time on different
// threads.
struct ImapSession::State : std::enable_shared_from_this<State> {
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

  State(const asio::any_io_executor& executor, asio::ssl::context context, const ImapTimings& limits)
      : tls(std::move(context)), stream(executor, tls), timer(executor), resolver(executor), timings(limits) {}

  // Must stay declared before stream, which is constructed from it: members are initialised in
  // declaration order.
  asio::ssl::context tls;
  Stream stream;
  asio::steady_timer timer;
  asio::ip::tcp::resolver resolver;
  // Keeps bytes between reads, because one read may end inside a response or bring several.
  ImapResponseReader reader;
  std::array<char, 16384> read_buffer{};
  ImapTimings timings;
  std::uint64_t next_tag = 1;
  // The number of the current limit. A timer handler acts only when the number it was given is
  // still this one.
  std::uint64_t generation = 0;
  bool timed_out = false;       // the armed limit passed: the connection was closed
  bool renewal_passed = false;  // the idle renewal passed: the read was cancelled
  bool interrupted = false;     // the owner ended the idle wait (ImapSession::interrupt)
  // Cleared by close() and not set again; steps, reads and writes look at it before they use the
  // socket.
  bool open = true;
  // Kept from idle_start to idle_done, because the completion of IDLE arrives only after DONE and
  // bears this tag.
  std::string idle_tag;

  // Ends whatever is pending: the lookup by the resolver's cancel, a connect, read or write by
  // closing the socket. The waiting coroutine then resumes with an error. No TLS shutdown is
  // exchanged, and a repeated call changes nothing.
  void close() {
    error_code ignored;
    resolver.cancel();
    stream.lowest_layer().close(ignored);
    open = false;
  }

  // Starts the limit of a step: past it, the connection is closed (`close_on_expiry`) or the
  // pending read is cancelled.
  void arm(std::chrono::milliseconds limit, bool close_on_expiry) {
    // A handler that was already queued cannot be called back, so it is outdated by number: one
    // armed as 4 finds 5 after disarm() and does nothing.
    const std::uint64_t armed = ++generation;
    timed_out = false;
    renewal_passed = false;
    const auto now = std::chrono::steady_clock::now();
    // Adding a limit such as milliseconds::max() to the present time would overflow the clock's
    // finer unit, so anything above 100 years waits for the clock's last time point instead.
    if (limit > std::chrono::hours(24 * 365 * 100)) {
      timer.expires_at(std::chrono::steady_clock::time_point::max());
    } else {
      timer.expires_at(now + limit);
    }
    // A weak pointer, so that a waiting timer neither keeps a dropped connection alive nor reaches
    // a destroyed one.
    std::weak_ptr<State> weak = shared_from_this();
    timer.async_wait([weak, armed, close_on_expiry](const error_code& error) {
      // An error means the wait was cancelled, by disarm() or by a new expiry time, and not that
      // the limit passed.
      if (error) return;
      const auto self = weak.lock();
      if (!self || self->generation != armed) return;
      // The flags tell the resumed coroutine why its operation failed. A step past its limit
      // leaves the exchange half done, so the connection goes; an idle renewal leaves the socket
      // open, because DONE still has to be sent on it.
      if (close_on_expiry) {
        self->timed_out = true;
        self->close();
      } else {
        self->renewal_passed = true;
        error_code ignored;
        self->stream.lowest_layer().cancel(ignored);
      }
    });
  }

  // Both lines are needed: cancel ends a wait that is still pending, the new number silences a
  // handler already on its way.
  void disarm() {
    ++generation;
    timer.cancel();
  }

  std::string new_tag() { return "a" + std::to_string(next_tag++); }

  awaitable<std::expected<std::string, ImapClientError>> read_raw() {
    while (true) {
      // The reader is asked before the socket, since an earlier read may have brought further
      // complete responses; waiting for new bytes first could hang until the limit. An empty
      // result means that more bytes are needed.
      auto next = reader.take();
      if (!next) co_return std::unexpected(client_error(ImapClientError::Kind::parse, next.error().what));
      if (*next) co_return std::move(**next);
      if (!open) co_return std::unexpected(client_error(ImapClientError::Kind::closed));
      error_code error;
      const std::size_t got =
          co_await stream.async_read_some(asio::buffer(read_buffer), asio::redirect_error(use_awaitable, error));
      if (error) {
        // Some servers drop the connection without the TLS closing message, which shows as
        // stream_truncated. Both count as closed and not as io, a difference idle_wait relies on.
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
          co_return std::unexpected(client_error(ImapClientError::Kind::closed));
        }
        co_return std::unexpected(client_error(ImapClientError::Kind::io));
      }
      reader.feed(std::string_view(read_buffer.data(), got));
    }
  }

  awaitable<std::expected<ImapResponse, ImapClientError>> read_response() {
    auto raw = co_await read_raw();
    if (!raw) co_return std::unexpected(raw.error());
    auto response = parse_imap_response(*raw);
    if (!response) co_return std::unexpected(client_error(ImapClientError::Kind::parse, response.error().what));
    co_return std::move(*response);
  }

  // Sends the whole of `bytes` or reports an error. The view is not copied, so the caller must
  // keep its buffer alive across the await, as the callers do with a local line.
  awaitable<std::expected<void, ImapClientError>> write(std::string_view bytes) {
    if (!open) co_return std::unexpected(client_error(ImapClientError::Kind::closed));
    error_code error;
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(use_awaitable, error));
    if (error) co_return std::unexpected(client_error(ImapClientError::Kind::io));
    co_return std::expected<void, ImapClientError>();
  }

  using Untagged = std::function<std::expected<void, ImapClientError>(const ImapResponse&)>;
  // What a continuation is answered with: the bytes of the answer line (held in a wiping
  // buffer), or the error that ends the exchange.
  using Continuation = std::function<std::expected<base::Secret, ImapClientError>(const ImapResponse&)>;

  // Reads until the tagged completion of `tag`: OK is success, NO and BAD their errors.
  // Continuations are answered by `on_continuation`; without one they are an error, unless
  // `ignore_continuations`. (The callbacks are plain functions: GCC 12 mishandles coroutine
  // lambdas held in std::function.)
  awaitable<std::expected<void, ImapClientError>> complete(const std::string& tag, const Untagged* on_untagged,
                                                           const Continuation* on_continuation,
                                                           bool ignore_continuations = false) {
    while (true) {
      auto response = co_await read_response();
      if (!response) co_return std::unexpected(response.error());
      if (response->kind == ImapResponse::Kind::continuation) {
        if (ignore_continuations) continue;
        if (on_continuation == nullptr) {
          co_return std::unexpected(client_error(ImapClientError::Kind::parse, "an unexpected continuation"));
        }
        auto answer = (*on_continuation)(*response);
        if (!answer) co_return std::unexpected(answer.error());
        // The view points into `answer`, which stays in scope until the write has ended.
        const std::string_view bytes = secret_view(*answer);
        auto sent = co_await write(bytes);
        if (!sent) co_return sent;
        continue;
      }
      if (response->kind == ImapResponse::Kind::untagged) {
        // A callback's error ends the exchange at once, with the tagged completion still unread.
        // Without a callback, untagged responses are dropped.
        if (on_untagged != nullptr) {
          auto taken = (*on_untagged)(*response);
          if (!taken) co_return std::unexpected(taken.error());
        }
        continue;
      }
      // A completion that bears another tag gives no value here, so the loop reads on.
      if (auto completed = completion_of(*response, tag)) co_return std::move(*completed);
    }
  }

  // One command without secrets: "<tag> <text>" CRLF, then its completion.
  awaitable<std::expected<void, ImapClientError>> command(std::string text, const Untagged* on_untagged = nullptr) {
    // The text is sent as it stands, so a caller must quote a name before building it, as
    // examine() does. It is taken by value because the coroutine starts only when awaited, and a
    // reference to a temporary could be gone by then.
    const std::string tag = new_tag();
    const std::string line = tag + " " + text + "\r\n";
    auto sent = co_await write(line);
    if (!sent) co_return sent;
    auto done = co_await complete(tag, on_untagged, nullptr);
    co_return done;
  }

  awaitable<std::expected<void, ImapClientError>> login(std::string_view username, const base::Secret& secret) {
    // Both values are quoted before a tag is taken or a byte is sent, so a character that cannot
    // be quoted leaves the connection as it was. The error names that one character and not the
    // rest of the password.
    char refused = 0;
    const auto user = imap_quoted(username, &refused);
    if (!user) co_return std::unexpected(client_error(ImapClientError::Kind::validate, std::string(1, refused)));
    auto password = imap_quoted(secret_view(secret), &refused);
    if (!password) co_return std::unexpected(client_error(ImapClientError::Kind::validate, std::string(1, refused)));
    const std::string tag = new_tag();
    WipedText line;
    // " LOGIN ", the second space and the CRLF take 7 + 1 + 2 = 10 bytes of the 16 spare ones, so
    // the line does not move while the password is added.
    line.text().reserve(tag.size() + user->size() + password->size() + 16);
    line.text() += tag + " LOGIN " + *user + " ";
    // Added on its own, because joining it with + would leave the password in temporary strings
    // that are not wiped.
    line.text() += *password;
    line.text() += "\r\n";
    wipe_string(*password);
    const std::string_view bytes = line.text();
    auto sent = co_await write(bytes);
    // Wiped before the write's result is looked at, so a failed write clears it too, and the
    // password does not wait in memory for the server's answer.
    line.wipe();
    if (!sent) co_return sent;
    auto done = co_await complete(tag, nullptr, nullptr);
    co_return done;
  }

  awaitable<std::expected<void, ImapClientError>> authenticate(std::string_view username, const base::Secret& token) {
    const std::string tag = new_tag();
    // The token is not part of the command: it follows when the server's continuation asks for it.
    const std::string line = tag + " AUTHENTICATE XOAUTH2\r\n";
    auto sent = co_await write(line);
    if (!sent) co_return sent;
    bool answered = false;
    const Continuation on_continuation = [&answered, username, &token](const ImapResponse& response)
        -> std::expected<base::Secret, ImapClientError> {
      if (auto checked = check_xoauth2_challenge(response); !checked) return std::unexpected(checked.error());
      // A second continuation carries the server's reason for refusing the token. The empty line
      // lets the server finish with its tagged NO, which imap_connect reads as a refused sign-in.
      if (answered) return base::Secret::copy_of(std::string_view("\r\n"));
      answered = true;
      return xoauth2_answer_line(username, token);
    };
    auto done = co_await complete(tag, nullptr, &on_continuation);
    co_return done;
  }

  awaitable<std::expected<std::set<std::string>, ImapClientError>> capabilities() {
    std::set<std::string> atoms;
    const Untagged on_untagged = [&atoms](const ImapResponse& response) -> std::expected<void, ImapClientError> {
      read_capability_response(response, atoms);
      return {};
    };
    auto done = co_await command("CAPABILITY", &on_untagged);
    if (!done) co_return std::unexpected(done.error());
    co_return atoms;
  }

  awaitable<std::expected<std::vector<ListedFolder>, ImapClientError>> list() {
    std::vector<ListedFolder> folders;
    const Untagged on_untagged = [&folders](const ImapResponse& response) -> std::expected<void, ImapClientError> {
      auto folder = read_list_response(response);
      if (!folder) return std::unexpected(folder.error());
      // The inner optional is empty for untagged responses that are no LIST; those are passed over
      // without an error.
      if (*folder) folders.push_back(std::move(**folder));
      return {};
    };
    // With an empty reference, "*" matches across hierarchy delimiters, so nested folders are
    // listed too.
    auto done = co_await command("LIST \"\" \"*\"", &on_untagged);
    if (!done) co_return std::unexpected(done.error());
    co_return folders;
  }

  awaitable<std::expected<ExaminedFolder, ImapClientError>> examine(std::string_view raw_name) {
    char refused = 0;
    const auto name = imap_quoted(raw_name, &refused);
    if (!name) co_return std::unexpected(client_error(ImapClientError::Kind::validate, std::string(1, refused)));
    ExaminedFolder folder;
    const Untagged on_untagged = [&folder](const ImapResponse& response) -> std::expected<void, ImapClientError> {
      read_examine_response(response, folder);
      return {};
    };
    // EXAMINE opens the folder read-only, where SELECT would allow changes. The name must be the
    // raw one from the listing, not its decoded form.
    auto done = co_await command("EXAMINE " + *name, &on_untagged);
    if (!done) co_return std::unexpected(done.error());
    co_return folder;
  }

  // The range includes both ends, and UIDs without a message give no response, so an empty vector
  // is a success. The items go into the command as they are. A FETCH the server sends unasked is
  // collected as well, so the caller should go by the uid of each message.
  awaitable<std::expected<std::vector<FetchedMessage>, ImapClientError>> uid_fetch(std::uint32_t low, std::uint32_t high,
                                                                                   std::string_view items) {
    std::vector<FetchedMessage> messages;
    const std::string text = "UID FETCH " + std::to_string(low) + ":" + std::to_string(high) + " " + std::string(items);
    const Untagged on_untagged = [&messages](const ImapResponse& response) -> std::expected<void, ImapClientError> {
      if (response.name != "FETCH") return {};
      auto message = read_fetch_response(response);
      if (!message) return std::unexpected(message.error());
      messages.push_back(std::move(*message));
      return {};
    };
    auto done = co_await command(text, &on_untagged);
    if (!done) co_return std::unexpected(done.error());
    co_return messages;
  }

  // True means that the body went to the sink and that a FETCH with this UID and a body item was
  // read; false means the server said OK without that. Bytes may reach the sink before a later
  // failure, so what it holds counts only after true.
  awaitable<std::expected<bool, ImapClientError>> uid_fetch_streamed(std::uint32_t uid, LiteralSink& sink) {
    // Only the message's own literal, once: any other stays in the response as usual.
    struct BodyOnly final : LiteralSink {
      explicit BodyOnly(LiteralSink& to) : target(to) {}
      bool begin(std::string_view line, std::uint64_t size) override {
        // A line ending in "FETCH (UID 9 BODY[] " passes. `taken` is set before the target is
        // asked, so no second literal is offered even when the target declines the first.
        if (taken || !(upper_ends_with(line, "BODY[] ") || upper_ends_with(line, "RFC822 "))) return false;
        taken = true;
        return target.begin(line, size);
      }
      void write(std::string_view bytes) override { target.write(bytes); }
      void end() override { target.end(); }
      LiteralSink& target;
      bool taken = false;
    };
    BodyOnly body(sink);
    reader.stream_literals(&body, 1);
    // The reader outlives this coroutine but `body` does not, so the pointer is taken back on
    // every way out, an exception included. It is declared after `body` and therefore destroyed
    // before it.
    struct Unset {
      ImapResponseReader& reader;
      ~Unset() { reader.stream_literals(nullptr, 0); }
    } unset{reader};
    bool found = false;
    // PEEK keeps the server from marking the message as seen. The reply still calls the item
    // BODY[], which is what the checks look for.
    const std::string text = "UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])";
    const Untagged on_untagged = [&](const ImapResponse& response) -> std::expected<void, ImapClientError> {
      if (response.name != "FETCH") return {};
      auto message = read_fetch_response(response);
      if (!message) return std::unexpected(message.error());
      // A FETCH about another message may arrive in between, so the UID is compared.
      if (message->uid == uid && message->body) found = true;
      return {};
    };
    auto done = co_await command(text, &on_untagged);
    if (!done) co_return std::unexpected(done.error());
    co_return found && body.taken;
  }

  awaitable<std::expected<void, ImapClientError>> idle_start() {
    idle_tag = new_tag();
    const std::string line = idle_tag + " IDLE\r\n";
    auto sent = co_await write(line);
    if (!sent) co_return sent;
    while (true) {
      auto response = co_await read_response();
      if (!response) co_return std::unexpected(response.error());
      // Untagged responses that come before the continuation give no value and are passed over.
      if (auto started = idle_start_of(*response, idle_tag)) co_return std::move(*started);
    }
  }

  awaitable<std::expected<void, ImapClientError>> idle_done() {
    // DONE has no tag of its own: it ends the running IDLE, whose completion is then awaited under
    // idle_tag. A continuation read while waiting is ignored here instead of failing the exchange.
    const std::string_view line = "DONE\r\n";
    auto sent = co_await write(line);
    if (!sent) co_return sent;
    auto done = co_await complete(idle_tag, nullptr, nullptr, true);
    co_return done;
  }
};

namespace {

using State = ImapSession::State;

// Runs one exchange under its limit: TimedOut past it (the connection is then closed), the
// client's errors converted.
template <typename T>
awaitable<std::expected<T, MailError>> timed_imap_step(State& state, std::chrono::milliseconds limit,
                                                       awaitable<std::expected<T, ImapClientError>> exchange) {
  // An Asio coroutine does not start until it is awaited, so on a closed connection the exchange
  // is dropped without having sent anything.
  if (!state.open) co_return std::unexpected(MailError(MailError::Kind::unreachable));
  state.arm(limit, true);
  auto result = co_await std::move(exchange);
  state.disarm();
  // Tested before the result: the expiry closes the socket, so the exchange itself reports a lost
  // connection and would come out as unreachable. After disarm() the flag can no longer change.
  if (state.timed_out) co_return std::unexpected(MailError(MailError::Kind::timed_out));
  if (!result) co_return std::unexpected(imap_mail_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, MailError>();
  } else {
    co_return std::move(*result);
  }
}

}  // namespace

ImapConnection::ImapConnection() = default;
ImapConnection::ImapConnection(ImapConnection&&) noexcept = default;
ImapConnection& ImapConnection::operator=(ImapConnection&&) noexcept = default;
ImapConnection::~ImapConnection() = default;

ImapSession::ImapSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
// Drops the connection without a LOGOUT; imap_logout is the way to send one. Disarming comes
// first, so that no limit acts on the closed connection.
ImapSession::~ImapSession() {
  if (state_) {
    state_->disarm();
    state_->close();
  }
}

const ImapTimings& ImapSession::timings() const noexcept { return state_->timings; }

awaitable<std::expected<std::set<std::string>, MailError>> ImapSession::capabilities() {
  co_return co_await timed_imap_step(*state_, state_->timings.step, state_->capabilities());
}

awaitable<std::expected<std::vector<ListedFolder>, MailError>> ImapSession::list() {
  co_return co_await timed_imap_step(*state_, state_->timings.step, state_->list());
}

// Gives the client's own error, so the caller can tell a NO from other failures. It sets no limit
// itself: unlike examine(), it leaves the timing to the caller.
awaitable<std::expected<ExaminedFolder, ImapClientError>> ImapSession::examine_raw(std::string_view raw_name) {
  co_return co_await state_->examine(raw_name);
}

awaitable<std::expected<ExaminedFolder, MailError>> ImapSession::examine(std::string_view raw_name) {
  co_return co_await timed_imap_step(*state_, state_->timings.step, state_->examine(raw_name));
}

awaitable<std::expected<std::vector<FetchedMessage>, MailError>> ImapSession::uid_fetch(std::uint32_t low,
                                                                                       std::uint32_t high,
                                                                                       std::string_view items,
                                                                                       std::chrono::milliseconds limit) {
  // The limit covers the whole fetch up to its completion, not a single read, so it has to suit
  // the amount of data asked for.
  co_return co_await timed_imap_step(*state_, limit, state_->uid_fetch(low, high, items));
}

awaitable<std::expected<bool, MailError>> ImapSession::uid_fetch_streamed(std::uint32_t uid, LiteralSink& sink,
                                                                        std::chrono::milliseconds limit) {
  co_return co_await timed_imap_step(*state_, limit, state_->uid_fetch_streamed(uid, sink));
}

awaitable<std::expected<void, MailError>> ImapSession::idle_start() {
  co_return co_await timed_imap_step(*state_, state_->timings.step, state_->idle_start());
}

// Called between idle_start and idle_done. News means the server reported something; quiet means
// the renewal time passed, the owner interrupted, or the server closed the connection.
awaitable<std::expected<IdleOutcome, MailError>> ImapSession::idle_wait(std::chrono::milliseconds renewal) {
  State& state = *state_;
  while (true) {
    // Looked at before reading, so an interrupt that came between two waits is not lost. The flag
    // is not cleared, so later waits on this session return at once.
    if (state.interrupted) co_return IdleOutcome::quiet;
    if (!state.open) co_return std::unexpected(MailError(MailError::Kind::unreachable));
    state.arm(renewal, false);
    auto response = co_await state.read_response();
    state.disarm();
    // Comes before the result, because the cancelled read returns an error that would otherwise be
    // reported as unreachable.
    if (state.renewal_passed || state.interrupted) co_return IdleOutcome::quiet;
    if (!response) {
      // A server may end a long idle by closing. That counts as quiet here, and the next exchange
      // meets the lost connection.
      if (response.error().kind == ImapClientError::Kind::closed) co_return IdleOutcome::quiet;
      co_return std::unexpected(imap_mail_error(response.error()));
    }
    // An untagged OK, which servers send to keep the line alive, is no news: the loop waits again,
    // with the full renewal time. Something like "* 24 EXISTS" is news.
    if (response->kind == ImapResponse::Kind::untagged && response->name != "OK") co_return IdleOutcome::news;
  }
}

void ImapSession::interrupt() noexcept {
  // Set before the cancel, so the resumed wait finds the reason. The cancel ends whatever is
  // pending on the socket, not only an idle read.
  state_->interrupted = true;
  error_code ignored;
  state_->stream.lowest_layer().cancel(ignored);
}

awaitable<std::expected<void, MailError>> ImapSession::idle_done() {
  co_return co_await timed_imap_step(*state_, state_->timings.step, state_->idle_done());
}

awaitable<std::expected<ImapConnection, MailError>> imap_connect(const ImapSettings& settings, const ImapOptions& options) {
  using Kind = MailError::Kind;
  // The certificate is checked against this name, so a host that fails the test is refused before
  // anything is sent.
  if (!is_server_name(settings.host)) co_return std::unexpected(MailError(Kind::not_secure));
  auto prepared = TlsContext::prepare(options.trust);
  if (!prepared) co_return std::unexpected(MailError(Kind::not_secure));
  // release() gives up the SSL_CTX and the Asio context takes it over and frees it, so it has one
  // owner throughout.
  asio::ssl::context context(static_cast<SSL_CTX*>(prepared->release()));
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor, std::move(context), options.timings);
  // Must come before the handshake, during which the certificate is verified. It uses
  // settings.host even when connect_host sends the connection elsewhere.
  if (!expect_server_name(state->stream.native_handle(), settings.host)) {
    co_return std::unexpected(MailError(Kind::not_secure));
  }
  // Five stages get this limit one after the other: connect with the name lookup, handshake,
  // greeting, sign-in and capabilities. With a step of 10 s, connecting may take about 50 s.
  const auto step = options.timings.step;

  // TCP, the name resolved off this thread, each address in turn.
  state->arm(step, true);
  error_code error;
  const auto endpoints = co_await state->resolver.async_resolve(
      options.connect_host.value_or(settings.host), std::to_string(options.connect_port.value_or(settings.port)),
      asio::redirect_error(use_awaitable, error));
  // Lookup and connect share one limit. If it passed during the lookup, no connection is
  // attempted.
  if (!error && !state->timed_out) {
    State* raw = state.get();
    // The condition is asked before each address. Without it, the close on expiry would fail just
    // the current attempt and async_connect would open the socket again for the next address. The
    // plain pointer holds because this coroutine owns the state.
    co_await asio::async_connect(
        state->stream.lowest_layer(), endpoints, [raw](const error_code&, const auto&) { return !raw->timed_out; },
        asio::redirect_error(use_awaitable, error));
  }
  state->disarm();
  if (state->timed_out) co_return std::unexpected(MailError(Kind::timed_out));
  if (error) co_return std::unexpected(MailError(Kind::unreachable));

  state->arm(step, true);
  co_await state->stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, error));
  state->disarm();
  if (state->timed_out) co_return std::unexpected(MailError(Kind::timed_out));
  // A finished handshake alone does not prove the certificate, as that depends on the verify mode,
  // so OpenSSL's result is read as well. A connection lost during the handshake is reported as
  // not_secure too.
  if (error || SSL_get_verify_result(state->stream.native_handle()) != X509_V_OK) {
    co_return std::unexpected(MailError(Kind::not_secure));
  }

  // The greeting: any response.
  state->arm(step, true);
  // Read raw because its content is not looked at; it has to be consumed before the first
  // command's answers.
  auto greeting = co_await state->read_raw();
  state->disarm();
  if (state->timed_out) co_return std::unexpected(MailError(Kind::timed_out));
  if (!greeting) co_return std::unexpected(imap_mail_error(greeting.error()));

  state->arm(step, true);
  // (Two statements: GCC 12 miscompiles co_await inside a conditional expression.)
  std::expected<void, ImapClientError> signed_in;
  if (settings.xoauth2) {
    signed_in = co_await state->authenticate(settings.username, settings.secret);
  } else {
    signed_in = co_await state->login(settings.username, settings.secret);
  }
  state->disarm();
  if (state->timed_out) co_return std::unexpected(MailError(Kind::timed_out));
  if (!signed_in) {
    // Must come before the general conversion, which would turn a NO into `failed`. A BAD or a
    // parse error says nothing about the credentials and stays `failed`.
    if (signed_in.error().kind == ImapClientError::Kind::no) co_return std::unexpected(MailError(Kind::sign_in_refused));
    co_return std::unexpected(imap_mail_error(signed_in.error()));
  }

  // Asked after the sign-in, because a server may offer other capabilities then than before it.
  auto capabilities = co_await timed_imap_step(*state, step, state->capabilities());
  if (!capabilities) co_return std::unexpected(capabilities.error());
  ImapConnection connection;
  connection.supports_idle = capabilities->contains("IDLE");
  // Ownership passes to the session last. On the earlier returns the state is dropped with this
  // coroutine, and its socket closes with it.
  connection.session.reset(new ImapSession(std::move(state)));
  co_return connection;
}

// Takes the connection by value, so it is gone afterwards whatever the server answers. A
// connection without a session, such as a moved-from one, counts as a success.
awaitable<std::expected<void, MailError>> imap_logout(ImapConnection connection) {
  if (!connection.session) co_return std::expected<void, MailError>();
  State& state = *connection.session->state_;
  auto done = co_await timed_imap_step(state, state.timings.step, state.command("LOGOUT"));
  // Only after the exchange, since `state` refers to what the session owns.
  connection.session.reset();
  co_return done;
}

}  // namespace tallyhand::mail
