// What a received message is: `classify_message` reads raw message bytes (a whole message, or a
// header block alone) with GMime and gives who sent it to whom, its subject and date, its own
// text with quoted replies, forwarded copies and mobile signatures cut away, its attachments
// with their content hashes, the signals of automated or bulk mail, and the key of the
// conversation it belongs to. Pure: no input or output of its own. `read_message` reads the same
// from where a message's bytes are kept (a spooled download), without holding the message or its
// attachments: each attachment is hashed as it streams by and streamed again on demand.
//
// The parser's choices, fixed here once because attachment hashes become document ids and the
// message fetch job finds an attachment again by its position:
// - Header values come from the message's own header block; names match without regard to
//   case; when a header occurs more than once the last occurrence counts.
// - An address-list entry counts only when its address holds an "@" (GMime reads a lone word,
//   "From: Alice", as an address): entries without one are dropped, as are group wrappers
//   (their members count). The e-mail test still passes on such a From header.
// - Message-ID, In-Reply-To and References are read as GMime reads message ids: without their
//   angle brackets. In-Reply-To takes the last id of its list.
// - The MIME tree is walked depth first, in the order of the parts. A leaf whose disposition is
//   not "attachment" is the text body when it is the first text/plain leaf, the HTML body when it
//   is the first text/html one (so the two alternatives of a multipart/alternative are the
//   bodies); every other leaf, and every attached message (message/rfc822), is an attachment, in
//   walk order. A multipart is never an attachment itself; an attached message is not walked
//   into.
// - A part without a Content-Type header reads as text/plain (RFC 2045's default) for the body
//   choice, but as an attachment its type is "application/octet-stream" and its content the
//   transfer-decoded bytes.
// - Attachment content: for a leaf the transfer-decoded bytes, text parts included (their
//   charset unconverted: a report mailed to the label is the same file, with the same hash, as
//   the one imported by hand); for an attached message its own bytes exactly as they stand
//   between its part's header block and the next boundary of an enclosing multipart (the line
//   break before that boundary excluded), transfer-decoded when its part declares base64 or
//   quoted-printable, so that a forwarded message keeps the fingerprint of the original.
// - HTML bodies become text through `html_to_text` (mail/html_text.hpp): block elements and <br>
//   end lines, and the lines of a <blockquote> start with "> ", so that the body cut sees them as
//   quoted.
// - Every text given out is valid UTF-8.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message_source.hpp"

namespace tallyhand::mail {

struct MailAddress {
  std::string address;              // trimmed, lower-cased; never empty
  std::optional<std::string> name;  // trimmed; absent when missing or empty

  friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

struct MessageAttachment {
  std::string mime;  // "type/subtype" lower-cased; "application/octet-stream" without Content-Type
  std::string hash;  // BLAKE3 of the content, 64 lower-case hex digits
  std::optional<std::string> name;  // disposition "filename", else Content-Type "name"
  std::uint64_t size = 0;
  std::uint32_t position = 0;  // in the attachment list, inline ones counted
  bool inline_part = false;    // disposition "inline" (ASCII case ignored)
  std::vector<std::uint8_t> content;  // what the hash and size describe
};

struct ClassifiedMessage {
  std::optional<MailAddress> sender;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::string subject;
  std::optional<std::int64_t> sent_at;  // seconds since 1970 UTC
  std::optional<std::string> message_id;
  std::string raw_hash;
  std::string thread_key;
  std::string text;
  std::string cut_text;
  std::vector<MessageAttachment> attachments;
  bool list_unsubscribe = false;
  bool list_id = false;
  bool bulk_precedence = false;
  bool auto_submitted = false;
  bool calendar_invite = false;
  bool mixed_parts = false;
};

// The message read from its bytes; nothing when GMime cannot read them as a message or they
// are not an e-mail message (no From that reads as an address list, no Date that reads as a
// date, no Message-ID).
std::optional<ClassifiedMessage> classify_message(std::string_view raw);

// Takes the pieces of a content in order; false stops the reading.
using ContentSink = std::function<bool(std::span<const std::uint8_t>)>;

// A message read from where its bytes are kept, without holding its parts: each attachment's hash
// and size are computed as its content streams by (its `content` stays empty) and its content
// is streamed again on demand, a piece at a time. It holds the parse; the source must outlive it.
class ReadMessage {
 public:
  ReadMessage(ReadMessage&&) noexcept;
  ReadMessage& operator=(ReadMessage&&) noexcept;
  ~ReadMessage();

  const ClassifiedMessage& classified() const noexcept;
  // The content of the attachment at `position` of the classified list, handed to `sink`; false
  // when there is none there, the source failed to read or `sink` stopped.
  bool attachment_content(std::uint32_t position, const ContentSink& sink) const;

  struct Impl;

 private:
  explicit ReadMessage(std::unique_ptr<Impl> impl);
  friend std::expected<ReadMessage, bool> read_message(const MessageSource& source, std::string_view raw_hash);
  std::unique_ptr<Impl> impl_;
};

// The message of `source` as classify_message reads it, given the BLAKE3 hash of its bytes (64
// lower-case hex digits) that the caller computed as they arrived. The error is false when the
// bytes are no e-mail message, true when the source failed to read.
std::expected<ReadMessage, bool> read_message(const MessageSource& source, std::string_view raw_hash);

// The subject as the thread key compares it: reply and forward prefixes (re, fwd, fw, tr, aw,
// wg, ASCII case ignored, white space allowed before their ':') and leading "[tags]" removed
// again and again, words joined by one space, lower-cased.
std::string normalise_subject(std::string_view subject);

// "id:" and the conversation's root id (the first References entry, else In-Reply-To, else
// Message-ID; angle brackets at its ends removed, lower-cased) when there is one; otherwise
// "subject:" and the first 32 hex digits of BLAKE3 of the normalised subject, a line feed and the
// sender and To addresses sorted, without duplicates, joined by ",".
std::string thread_key(std::optional<std::string_view> root_id, std::string_view subject,
                       const std::optional<MailAddress>& sender, const std::vector<MailAddress>& to);

// Whether the lower-cased text is a reply attribution ("le ... a écrit :", "on ... wrote:",
// "am ... schrieb:"); never for fewer than 3 bytes.
bool is_attribution_line(std::string_view lowered);

// The message's own text: the lines before the first attribution, quote or forward marker,
// Outlook header block, signature separator or mobile signature, without the blank and quoted
// lines that end them, trimmed.
std::string cut_quoted_text(std::string_view text);

}  // namespace tallyhand::mail
