/*
 * Turns an email's raw bytes into a ClassifiedMessage with decoded headers, one body text, hashed
 * attachments, a thread key and the text without quoted replies. read_message has GMime parse the
 * source, walks the MIME tree once and then reads the headers; classify_message does the same for
 * bytes in memory and also loads the attachment contents. The walk only hashes and measures
 * attachments, and keeps a PartRef at the same index so attachment_content can stream them again
 * later. One SourceReading is shared by these reads, and its failed flag tells a read error from
 * input that is not a message. The source is held by pointer, so it must outlive the ReadMessage.
 */
#include "mail/thread.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "mail/html_text.hpp"
#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

// read_message calls this before any other GMime function. A concurrent first caller waits until
// the initialisation is done.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// GLib and GObject resources released at the end of a scope.
struct GFreeText {
  // Owns memory that GLib allocated. Keep instances local and uncopied, since each copy would free
  // the same pointer; null is fine because g_free ignores it.
  char* text = nullptr;
  ~GFreeText() { g_free(text); }
};
template <typename T>
struct GObjectRef {
  T* object = nullptr;
  ~GObjectRef() {
    // Unlike g_free, g_object_unref does not accept null, hence the check.
    if (object != nullptr) g_object_unref(object);
  }
};

// Takes ownership of `text`: callers must not free it or use it afterwards. Null gives an empty
// string, and invalid bytes are replaced.
std::string take_text(char* text) {
  GFreeText owned{text};
  return text == nullptr ? std::string() : valid_utf8_text(text);
}

// The last top-level header of that name (ASCII case ignored), as GMime keeps its raw value.
const char* last_raw_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  // Each match overwrites the one before, so with two Subject headers the second wins. The pointer
  // returned belongs to the message's header and must not be freed.
  const char* found = nullptr;
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name != nullptr && ascii_iequals(header_name, name)) found = g_mime_header_get_raw_value(header);
  }
  return found;
}

// GMime can hold a content type for a part that declares none, so callers ask here whether the
// header is really present.
bool has_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    const char* header_name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
    if (header_name != nullptr && ascii_iequals(header_name, name)) return true;
  }
  return false;
}

// A signal header's raw value unfolded; absent when missing or not UTF-8.
std::optional<std::string> signal_value(GMimeObject* object, std::string_view name) {
  // A header that is present but empty gives an empty string, not an absent value, so "List-Id:"
  // with nothing after it still counts as a signal. Invalid UTF-8 is rejected here, while the
  // subject and addresses have it replaced.
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr || !base::valid_utf8(raw)) return std::nullopt;
  GFreeText unfolded{g_mime_utils_header_unfold(raw)};
  return std::string(unfolded.text == nullptr ? "" : unfolded.text);
}

// Flattens groups by recursion: the members are added in order and the group's own name is
// dropped. Entries that are neither group nor mailbox add nothing.
void add_mailbox(InternetAddress* address, std::vector<MailAddress>& out) {
  if (INTERNET_ADDRESS_IS_GROUP(address)) {
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
    const int count = members == nullptr ? 0 : internet_address_list_length(members);
    for (int i = 0; i < count; ++i) add_mailbox(internet_address_list_get_address(members, i), out);
    return;
  }
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  if (addr == nullptr) return;
  const std::string text = valid_utf8_text(addr);
  const std::string_view trimmed = trim_white_space(text);
  // An entry such as "undisclosed" has no '@' and is left out, so the list can be shorter than
  // what was parsed.
  if (trimmed.empty() || trimmed.find('@') == std::string_view::npos) return;
  // The whole address is lowered, which lets thread_key treat two spellings of one address as the
  // same participant.
  MailAddress entry{lower_case(trimmed), std::nullopt};
  if (const char* name = internet_address_get_name(address); name != nullptr) {
    const std::string name_text = valid_utf8_text(name);
    const std::string_view trimmed_name = trim_white_space(name_text);
    if (!trimmed_name.empty()) entry.name = std::string(trimmed_name);
  }
  out.push_back(std::move(entry));
}

// The header read as an address list: whether it parsed (a list of at least one entry), and its
// mailboxes with an address.
struct AddressList {
  // Can be true while `addresses` is empty, for example when no entry has an '@'. read_message
  // accepts such a From header as a sign of a real message but then sets no sender.
  bool parsed = false;
  std::vector<MailAddress> addresses;
};

AddressList address_list(GMimeObject* object, std::string_view name) {
  AddressList result;
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr) return result;
  GObjectRef<InternetAddressList> list{internet_address_list_parse(nullptr, raw)};
  if (list.object == nullptr) return result;
  const int count = internet_address_list_length(list.object);
  result.parsed = count > 0;
  for (int i = 0; i < count; ++i) add_mailbox(internet_address_list_get_address(list.object, i), result.addresses);
  return result;
}

// The message ids of the header, in order.
std::vector<std::string> message_ids(GMimeObject* object, std::string_view name) {
  // Order matters to read_message, which takes the first id of References but the last of
  // In-Reply-To as the thread's root.
  std::vector<std::string> ids;
  const char* raw = last_raw_header(object, name);
  if (raw == nullptr) return ids;
  GMimeReferences* references = g_mime_references_parse(nullptr, raw);
  if (references == nullptr) return ids;
  const int count = g_mime_references_length(references);
  for (int i = 0; i < count; ++i) {
    const char* id = g_mime_references_get_message_id(references, i);
    if (id != nullptr && *id != '\0') ids.push_back(valid_utf8_text(id));
  }
  g_mime_references_free(references);
  return ids;
}

std::optional<std::string> message_id(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Message-ID");
  if (raw == nullptr) return std::nullopt;
  // The decoded id is a new allocation, which take_text frees. An id that decodes to nothing
  // counts as absent, so it cannot become a thread root.
  std::string id = take_text(g_mime_utils_decode_message_id(raw));
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::int64_t> date_of(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Date");
  if (raw == nullptr) return std::nullopt;
  GDateTime* date = g_mime_utils_header_decode_date(raw);
  if (date == nullptr) return std::nullopt;
  // The header's zone offset is taken into account: 01:00 at +0100 on the epoch's first day gives
  // 0.
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

std::string subject_of(GMimeObject* object) {
  const char* raw = last_raw_header(object, "Subject");
  if (raw == nullptr) return {};
  // Folded lines are joined before the encoded words are decoded. Trimming comes last because an
  // encoded word can itself hold white space at its ends.
  GFreeText unfolded{g_mime_utils_header_unfold(raw)};
  if (unfolded.text == nullptr) return {};
  const std::string decoded = take_text(g_mime_utils_header_decode_text(nullptr, unfolded.text));
  return std::string(trim_white_space(decoded));
}

std::string lower_media_type(GMimeObject* object) {
  // An attachment without a Content-Type header is reported as unknown binary, even though
  // walk_parts treats such a part as plain text when it looks for the body.
  if (!has_header(object, "Content-Type")) return "application/octet-stream";
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "application/octet-stream";
  const char* media = g_mime_content_type_get_media_type(type);
  const char* sub = g_mime_content_type_get_media_subtype(type);
  std::string out = ascii_lower(valid_utf8_text(media == nullptr ? "" : media));
  // Gives the lower-case form "text/calendar" that read_message compares with to detect an
  // invitation.
  if (sub != nullptr && *sub != '\0') out += "/" + ascii_lower(valid_utf8_text(sub));
  return out;
}

bool disposition_is(GMimeObject* object, std::string_view wanted) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  // A part without a Content-Disposition header matches no wanted value, so it is neither an
  // attachment nor inline by declaration.
  if (disposition == nullptr) return false;
  const char* type = g_mime_content_disposition_get_disposition(disposition);
  return type != nullptr && ascii_iequals(type, wanted);
}

// Bytes read at a time. Attachments are streamed in pieces of this size, so hashing a large one
// does not need memory for all of it.
constexpr std::size_t kPieceSize = 65'536;

// Reads the stream from its start to its end, a piece at a time; false when a read failed or
// `sink` stopped.
bool read_stream(GMimeStream* stream, const ContentSink& sink) {
  // The same content stream is read once for the hash and again for each later request, so every
  // pass has to rewind first.
  if (g_mime_stream_reset(stream) != 0) return false;
  std::vector<std::uint8_t> piece(kPieceSize);
  while (true) {
    const ssize_t got = g_mime_stream_read(stream, reinterpret_cast<char*>(piece.data()), piece.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (!sink(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(got)))) return false;
  }
}

// Undoes a transfer encoding piece by piece, as GMime does when it writes a part's content out:
// base64, quoted-printable and uuencode are decoded, every other encoding passes unchanged.
class TransferDecoder {
 public:
  explicit TransferDecoder(GMimeContentEncoding encoding) {
    // FALSE asks the filter to decode, not encode. For other encodings filter_ stays null, which
    // pass and finish take as "hand the bytes on unchanged".
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
      filter_ = g_mime_filter_basic_new(encoding, FALSE);
    }
  }
  // The decoder owns one reference to its filter, so a copy would release it twice.
  TransferDecoder(const TransferDecoder&) = delete;
  TransferDecoder& operator=(const TransferDecoder&) = delete;
  ~TransferDecoder() {
    if (filter_ != nullptr) g_object_unref(filter_);
  }

  // The filter keeps state between calls, since a piece may end inside a base64 group of four
  // characters. Feed the pieces in order, then call finish once to get what is still held back.
  bool feed(std::span<const std::uint8_t> piece, const ContentSink& sink) { return pass(piece, false, sink); }
  bool finish(const ContentSink& sink) { return filter_ == nullptr || pass({}, true, sink); }

 private:
  bool pass(std::span<const std::uint8_t> piece, bool last, const ContentSink& sink) {
    if (filter_ == nullptr) return piece.empty() || sink(piece);
    // The output lies in memory owned by the filter, which the next call may reuse, so a sink must
    // copy what it wants to keep before it returns.
    char* out = nullptr;
    std::size_t length = 0;
    std::size_t prespace = 0;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
    if (last) {
      g_mime_filter_complete(filter_, in, piece.size(), 0, &out, &length, &prespace);
    } else {
      g_mime_filter_filter(filter_, in, piece.size(), 0, &out, &length, &prespace);
    }
    // A piece may decode to nothing yet. The sink is then not called, and the result is still
    // true; false means only that the sink stopped.
    return length == 0 || sink(std::span(reinterpret_cast<const std::uint8_t*>(out), length));
  }

  GMimeFilter* filter_ = nullptr;
};

// The part's content with its transfer encoding undone, handed over in pieces.
bool stream_decoded(GMimePart* part, const ContentSink& sink) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  // A part without content counts as empty and succeeds without calling the sink. The content and
  // stream belong to the part, so neither is released here.
  if (content == nullptr) return true;
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (stream == nullptr) return true;
  TransferDecoder decoder(g_mime_data_wrapper_get_encoding(content));
  return read_stream(stream, [&](std::span<const std::uint8_t> piece) { return decoder.feed(piece, sink); }) &&
         decoder.finish(sink);
}

std::string decoded_text(GMimePart* part) {
  // GMime's text parts also convert from the declared charset to UTF-8. The path below only undoes
  // the transfer encoding and replaces bytes that are not valid UTF-8.
  if (GMIME_IS_TEXT_PART(part)) return take_text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  std::string text;
  (void)stream_decoded(part, [&](std::span<const std::uint8_t> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  return valid_utf8_text(text);
}

// A line of the source: where it starts, where its line break starts (its end, for a last line
// without one) and its first bytes (no line this scan compares is longer).
struct SourceLine {
  // Offsets count from the start of the source. For "ab\r\n" at offset 10, start is 10,
  // content_end is 12 and the next line starts at 14.
  std::uint64_t start = 0;
  std::uint64_t content_end = 0;
  // A view into the scanner's own buffer, valid only until its next call to next().
  std::string_view text;  // at most kLineKept bytes, the line break excluded
};

// The lines of the source from an offset.
class LineScanner {
 public:
  static constexpr std::size_t kLineKept = 1024;

  LineScanner(SourceReading& reading, std::uint64_t from) : reading_(reading), at_(from) {}

  // The next line; nothing at the end or when the source failed to read.
  std::optional<SourceLine> next() {
    if (ended_) return std::nullopt;
    SourceLine line{at_, at_, {}};
    text_.clear();
    bool carriage_return = false;
    while (true) {
      // at_ moves on with each byte taken, so once the buffer is used up it is exactly the source
      // offset to read from.
      if (offset_ == filled_) {
        filled_ = 0;
        offset_ = 0;
        const auto got = reading_.source->read_at(at_, buffer_);
        if (!got) {
          // A line cut short by a read error is dropped, and the shared flag lets callers tell
          // this from the normal end.
          reading_.failed = true;
          ended_ = true;
          return std::nullopt;
        }
        if (*got == 0) {
          ended_ = true;
          // Nothing was read since the last line break, so a source ending in "\n" gives no extra
          // empty line.
          if (at_ == line.start) return std::nullopt;
          line.content_end = at_;
          line.text = text_;
          return line;
        }
        filled_ = *got;
      }
      const std::uint8_t byte = buffer_[offset_++];
      ++at_;
      if (byte == '\n') {
        line.content_end = at_ - (carriage_return ? 2 : 1);
        // text_ can hold one byte more than kLineKept. If it is not that full, its last byte is
        // the carriage return and must go; if it is, the substr below already drops the extra
        // byte.
        if (carriage_return && text_.size() < kLineKept + 1) text_.pop_back();
        line.text = std::string_view(text_).substr(0, std::min(text_.size(), kLineKept));
        return line;
      }
      carriage_return = byte == '\r';
      // Bytes past the limit are not stored but still move at_, so the offsets of long lines stay
      // exact.
      if (text_.size() <= kLineKept) text_.push_back(static_cast<char>(byte));
    }
  }
  // Where the next line starts.
  std::uint64_t position() const noexcept { return at_; }

 private:
  SourceReading& reading_;
  std::uint64_t at_;
  std::array<std::uint8_t, 16'384> buffer_{};
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
  std::string text_;
  bool ended_ = false;
};

// The transfer encoding a part's header declares (the default when none).
GMimeContentEncoding declared_encoding(GMimeObject* object) {
  const char* value = g_mime_object_get_header(object, "Content-Transfer-Encoding");
  return value == nullptr ? GMIME_CONTENT_ENCODING_DEFAULT : g_mime_content_encoding_from_string(value);
}

// A boundary line of `boundary`, as GMime's parser takes one: "--" and the boundary, then
// "--" or nothing, then white space only.
bool is_boundary_line(std::string_view line, std::string_view boundary) {
  // For the boundary "abc", "--abc" and "--abc-- " match. "--abcd" does not, because a "d" is left
  // over, so a boundary that merely begins with another one is not mistaken for it.
  if (!line.starts_with("--") || !line.substr(2).starts_with(boundary)) return false;
  std::string_view rest = line.substr(2 + boundary.size());
  if (rest.starts_with("--")) rest.remove_prefix(2);
  return rest.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Where an attached message's bytes stand in the source, and the transfer encoding its part
// declares.
struct RawRange {
  // The end is exclusive, and the default range is empty, which gives an attachment of size 0.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_DEFAULT;
};

// The attached message's range: from the end of its part's header block (the empty line after
// the part's last header) to the line break before the next boundary line of an enclosing
// multipart, or to the end of the source. A part without headers of its own (a digest's) starts
// where its message's first header does.
std::optional<RawRange> attached_message_range(GMimeObject* object, SourceReading& reading,
                                               const std::vector<std::string>& boundaries) {
  // Stays -1 when the part has no header with a known offset, which selects the digest case below.
  gint64 last_header = -1;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers == nullptr ? 0 : g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    last_header = std::max(last_header, g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i)));
  }
  std::uint64_t start = 0;
  if (last_header >= 0) {
    LineScanner lines(reading, static_cast<std::uint64_t>(last_header));
    (void)lines.next();  // the last header's first line
    bool ended = false;
    while (auto line = lines.next()) {
      // Continuation lines of the last header are passed over here. A line holding only spaces is
      // not empty and does not end the block.
      if (line->text.empty()) {
        ended = true;
        break;
      }
    }
    if (reading.failed) return std::nullopt;
    start = lines.position();
    // The source ended inside the header block, so the attached message is empty. This is not a
    // read error, and the walk goes on.
    if (!ended) return RawRange{start, start, GMIME_CONTENT_ENCODING_DEFAULT};
  } else {
    // The part has no header to search from, so the smallest header offset of the parsed inner
    // message marks its start.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    GMimeHeaderList* inner_headers = inner == nullptr ? nullptr : g_mime_object_get_header_list(GMIME_OBJECT(inner));
    const int inner_count = inner_headers == nullptr ? 0 : g_mime_header_list_get_count(inner_headers);
    gint64 first = -1;
    for (int i = 0; i < inner_count; ++i) {
      const gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(inner_headers, i));
      if (offset >= 0 && (first < 0 || offset < first)) first = offset;
    }
    if (first < 0) return RawRange{};
    start = static_cast<std::uint64_t>(first);
  }
  // The end of the source stands as the limit unless a boundary line is found first.
  RawRange range{start, reading.source->size(), declared_encoding(object)};
  LineScanner lines(reading, start);
  // The line break before a boundary belongs to the boundary, not to the message. With "Hi\r\n" at
  // offset 100 and the boundary at 104, the range is 100 to 102.
  std::uint64_t before = start;  // where the line break before the current line starts
  while (auto line = lines.next()) {
    // Every enclosing multipart is checked, not just the nearest, because an outer boundary also
    // ends the message when the inner closing line is missing.
    const bool boundary = std::any_of(boundaries.begin(), boundaries.end(),
                                      [&](const std::string& b) { return is_boundary_line(line->text, b); });
    if (boundary) {
      range.end = before;
      return range;
    }
    before = line->content_end;
  }
  // An absent result always means a read error. Layouts that give no usable range return an empty
  // one instead.
  if (reading.failed) return std::nullopt;
  return range;
}

// An attachment as the message holds it: its part, and for an attached message its range.
struct PartRef {
  // Borrowed from the parsed GMimeMessage, so a PartRef is usable only while that message is
  // alive.
  GMimeObject* object = nullptr;
  std::optional<RawRange> range;
};

// State carried through the recursion of walk_parts. `attachments` and `refs` grow together, so
// one index names the same item in both.
struct Walk {
  SourceReading* reading = nullptr;
  std::vector<std::string> boundaries;  // of the enclosing multiparts, outermost first
  std::optional<std::string> plain;
  std::optional<std::string> html;
  std::vector<MessageAttachment> attachments;
  std::vector<PartRef> refs;
  bool failed = false;
};

// The bytes of the range, transfer-decoded, handed over in pieces.
bool stream_range(SourceReading& reading, const RawRange& range, const ContentSink& sink) {
  TransferDecoder decoder(range.encoding);
  std::vector<std::uint8_t> piece(kPieceSize);
  for (std::uint64_t at = range.start; at < range.end;) {
    // Never asks for bytes past the range, where the boundary line stands. A range of 70,000 bytes
    // takes 65,536 first and at most 4,464 next.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), range.end - at));
    const auto got = reading.source->read_at(at, std::span(piece.data(), wanted));
    if (!got || *got == 0) {
      // A source that ends before the range does also returns false, but only a real read error
      // sets the shared flag.
      reading.failed = reading.failed || !got;
      return false;
    }
    if (!decoder.feed(std::span<const std::uint8_t>(piece.data(), *got), sink)) return false;
    at += *got;
  }
  return decoder.finish(sink);
}

bool stream_ref(SourceReading& reading, const PartRef& ref, const ContentSink& sink) {
  if (ref.range) return stream_range(reading, *ref.range, sink);
  // The cast holds because walk_parts gives every attached message a range and otherwise passes on
  // only GMimePart objects.
  return stream_decoded(GMIME_PART(ref.object), sink);
}

void add_attachment(GMimeObject* object, std::optional<RawRange> range, Walk& walk) {
  MessageAttachment attachment;
  attachment.mime = lower_media_type(object);
  const PartRef ref{object, range};
  base::Blake3Hasher hasher;
  std::uint64_t size = 0;
  // Hash and size come from one pass over the decoded bytes, and none of the content is kept.
  const bool read = stream_ref(*walk.reading, ref, [&](std::span<const std::uint8_t> piece) {
    hasher.update(piece);
    size += piece.size();
    return true;
  });
  // The entry is still added below, but read_message discards the whole result when this flag is
  // set.
  if (!read) walk.failed = true;
  const base::Blake3Digest digest = hasher.finalize();
  attachment.hash = base::hex_encode(digest);
  attachment.size = size;
  // The index before the push is the attachment's position, which attachment_content later uses to
  // look up the matching ref.
  const std::size_t position = walk.attachments.size();
  attachment.position = position > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(position);
  attachment.inline_part = disposition_is(object, "inline");
  const char* filename = g_mime_object_get_content_disposition_parameter(object, "filename");
  // The disposition's filename takes priority over the content type's name. With neither, the name
  // keeps its default.
  if (filename == nullptr) filename = g_mime_object_get_content_type_parameter(object, "name");
  if (filename != nullptr) attachment.name = valid_utf8_text(filename);
  walk.attachments.push_back(std::move(attachment));
  walk.refs.push_back(ref);
}

// Visits the parts depth first in message order. The first plain and the first HTML text not
// marked as attachments become body candidates, and other leaf parts become attachments.
void walk_parts(GMimeObject* object, Walk& walk, int depth) {
  if (object == nullptr || walk.failed) return;
  // GMime itself bounds the nesting it builds; this only guards the recursion.
  if (depth > 256) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const char* boundary = g_mime_multipart_get_boundary(multipart);
    // Must stay paired with the pop after the loop, so that an attached message is checked only
    // against boundaries of multiparts that really enclose it.
    if (boundary != nullptr) walk.boundaries.emplace_back(boundary);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) walk_parts(g_mime_multipart_get_part(multipart, i), walk, depth + 1);
    if (boundary != nullptr) walk.boundaries.pop_back();
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    // An attached message is stored whole and not entered, so its texts and files do not mix with
    // those of the outer message.
    auto range = attached_message_range(object, *walk.reading, walk.boundaries);
    if (!range) {
      walk.failed = true;
      return;
    }
    add_attachment(object, range, walk);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  const bool attached = disposition_is(object, "attachment");
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const bool typed = has_header(object, "Content-Type");
  // A part without a Content-Type header counts as plain text, the MIME default.
  const bool plain = !typed || (type != nullptr && g_mime_content_type_is_type(type, "text", "plain"));
  const bool html = typed && type != nullptr && g_mime_content_type_is_type(type, "text", "html");
  // Only the first plain text is taken. For a text, a PDF and a second text, the first becomes the
  // body and the others are attachments 0 and 1.
  if (!attached && plain && !walk.plain) {
    walk.plain = decoded_text(part);
    return;
  }
  if (!attached && html && !walk.html) {
    walk.html = decoded_text(part);
    return;
  }
  add_attachment(object, std::nullopt, walk);
}

// The order does not matter, because normalise_subject also wants a colon after the prefix: "fw"
// fails on "fwd:" at the "d".
constexpr std::array<std::string_view, 6> kPrefixes = {"re", "fwd", "fw", "tr", "aw", "wg"};
// Compared with lowered text, so entries must be lower case. Literals are split after some escapes
// because a following "b" or "e" would be read as another hex digit.
constexpr std::array<std::string_view, 7> kQuoteMarkers = {
    "-----original message",
    "-----message d'origine",
    "-----message d\xE2\x80\x99origine",
    "----- forwarded message",
    "---------- forwarded message",
    "d\xC3\xA9""but du message r\xC3\xA9""exp\xC3\xA9""di\xC3\xA9",
    "begin forwarded message",
};
// The trailing spaces mean that something must follow: the tested line is trimmed, so "sent from
// my" alone does not match.
constexpr std::array<std::string_view, 8> kMobileMarkers = {
    "envoy\xC3\xA9 depuis mon ", "envoy\xC3\xA9 de mon ", "envoy\xC3\xA9 \xC3\xA0 partir de ", "sent from my ",
    "sent from mail for ",        "get outlook for ",     "t\xC3\xA9l\xC3\xA9""chargez outlook pour ",
    "obtenir outlook pour ",
};
// These openings are common in ordinary text, so they cut only when the next line starts with one
// of kHeaderSecond.
constexpr std::array<std::string_view, 3> kHeaderFirst = {"de :", "de:", "from:"};
constexpr std::array<std::string_view, 5> kHeaderSecond = {"envoy\xC3\xA9 :", "envoy\xC3\xA9:", "sent:", "date :",
                                                           "date:"};

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(), [&](std::string_view m) { return text.starts_with(m); });
}

std::string lowered_trimmed(std::string_view line) { return lower_case(trim_white_space(line)); }

}  // namespace

// Expects a line already lowered and trimmed. Both ends must fit the same language: "on monday she
// wrote:" matches, "on monday" does not.
bool is_attribution_line(std::string_view lowered) {
  if (lowered.size() < 3) return false;
  if (lowered.starts_with("le ")) {
    return lowered.ends_with("a \xC3\xA9""crit :") || lowered.ends_with("a \xC3\xA9""crit:") ||
           lowered.ends_with("a ecrit :");
  }
  if (lowered.starts_with("on ")) return lowered.ends_with("wrote:");
  if (lowered.starts_with("am ")) return lowered.ends_with("schrieb:");
  return false;
}

std::string normalise_subject(std::string_view subject) {
  std::string_view text = trim_white_space(subject);
  bool changed = true;
  // Strips one prefix or bracketed tag per pass until neither is left. "RE: [ext] Fwd: Budget
  // plan" loses "RE:", then "[ext]", then "Fwd:", and ends as "budget plan". Each change shortens
  // the text, so the loop ends.
  while (changed) {
    changed = false;
    for (const std::string_view prefix : kPrefixes) {
      if (text.size() <= prefix.size() || !ascii_istarts_with(text, prefix)) continue;
      const std::string_view after = trim_leading_white_space(text.substr(prefix.size()));
      // White space may stand before the colon, so "Re :" is a prefix, while "Regards" is kept
      // because a "g" follows "re".
      if (after.empty() || after.front() != ':') continue;
      text = trim_leading_white_space(after.substr(1));
      changed = true;
      break;
    }
    if (changed) continue;
    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      // A bracket that is never closed stays in the subject and ends the loop.
      if (close != std::string_view::npos) {
        text = trim_leading_white_space(text.substr(close + 1));
        changed = true;
      }
    }
  }
  std::string joined;
  for (const std::string_view word : white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return lower_case(joined);
}

std::string thread_key(std::optional<std::string_view> root_id, std::string_view subject,
                       const std::optional<MailAddress>& sender, const std::vector<MailAddress>& to) {
  if (root_id) {
    std::string_view root = trim_white_space(*root_id);
    while (!root.empty() && (root.front() == '<' || root.front() == '>')) root.remove_prefix(1);
    while (!root.empty() && (root.back() == '<' || root.back() == '>')) root.remove_suffix(1);
    // A root of white space only falls through to the subject form. Otherwise "<A1>" gives
    // "id:a1", whatever the subject or the participants are.
    if (!trim_white_space(*root_id).empty()) return "id:" + lower_case(root);
  }
  std::vector<std::string> participants;
  if (sender) participants.push_back(sender->address);
  for (const MailAddress& entry : to) participants.push_back(entry.address);
  // Sorting puts equal addresses side by side for unique and makes the key independent of
  // direction: a message from one person to another and the answer back give the same list.
  std::sort(participants.begin(), participants.end());
  participants.erase(std::unique(participants.begin(), participants.end()), participants.end());
  std::string input = normalise_subject(subject);
  // normalise_subject leaves no line break in the subject, so this one clearly separates it from
  // the participants.
  input += '\n';
  for (std::size_t i = 0; i < participants.size(); ++i) {
    if (i > 0) input += ',';
    input += participants[i];
  }
  // Keeps the first 32 hex digits, which is 128 bits of the hash.
  return "subject:" + base::blake3_hex(input).substr(0, 32);
}

std::string cut_quoted_text(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Splits on "\n" and drops a "\r" before it. A final line break adds no empty line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::size_t kept = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = lowered_trimmed(line);
    // Quote marks are removed for these tests, so ">> on monday she wrote:" is also found as an
    // attribution.
    std::string_view rest_view = lower;
    while (!rest_view.empty() && rest_view.front() == '>') rest_view.remove_prefix(1);
    const std::string rest(trim_white_space(rest_view));
    const bool has_next = i + 1 < lines.size();
    const std::string next = has_next ? lowered_trimmed(lines[i + 1]) : std::string();

    bool cut = is_attribution_line(rest);
    // Mail programs may wrap a long attribution. "on monday at ten," followed by "she wrote:"
    // matches only once the two lines are joined.
    if (!cut && rest.size() >= 3 && (rest.starts_with("le ") || rest.starts_with("on ")) && has_next &&
        !rest.ends_with(':')) {
      cut = is_attribution_line(rest + " " + next);
    }
    if (!cut) {
      std::size_t dashes = 0;
      bool only = true;
      for (const char c : rest) {
        if (c == '-' || c == '_') {
          ++dashes;
        } else if (c != ' ') {
          only = false;
          break;
        }
      }
      // A rule of at least 20 dashes or underscores cuts, with spaces allowed between them. An
      // empty line passes the loop but has no dashes, so it does not cut.
      cut = only && dashes >= 20;
    }
    if (!cut && starts_with_any(rest, kHeaderFirst) && has_next) cut = starts_with_any(next, kHeaderSecond);
    // 21 bytes is the length of the shortest marker, so this skips only lines too short to match.
    if (!cut && rest.size() >= 21) cut = starts_with_any(rest, kQuoteMarkers);
    // The signature separator is tested on the original line, so an indented or quoted "--" does
    // not count.
    if (!cut) cut = line == "-- " || trim_trailing_white_space(line) == "--";
    if (!cut) cut = starts_with_any(lower, kMobileMarkers);
    if (cut) {
      // The first match wins, and the matching line goes together with everything after it.
      kept = i;
      break;
    }
  }
  while (kept > 0) {
    const std::string_view last = trim_leading_white_space(lines[kept - 1]);
    // Only blank and quoted lines at the end are dropped. In "> question", "answer", "> rest", the
    // last line goes and the first quote stays, because an answer follows it.
    if (!trim_white_space(last).empty() && last.front() != '>') break;
    --kept;
  }
  std::string joined;
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) joined += '\n';
    joined.append(lines[i]);
  }
  return std::string(trim_white_space(joined));
}

struct ReadMessage::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // The message holds substreams of the stream, which the parser holds too.
    if (message != nullptr) g_object_unref(message);
    if (parser != nullptr) g_object_unref(parser);
    if (stream != nullptr) g_object_unref(stream);
  }

  // Mutable because attachment_content is const but a failing read sets the flag. Impl lives on
  // the heap, so moving a ReadMessage leaves this object, from which the stream was made, in
  // place.
  mutable SourceReading reading;
  GMimeStream* stream = nullptr;
  GMimeParser* parser = nullptr;
  GMimeMessage* message = nullptr;
  std::vector<PartRef> refs;
  ClassifiedMessage classified;
};

ReadMessage::ReadMessage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadMessage::ReadMessage(ReadMessage&&) noexcept = default;
ReadMessage& ReadMessage::operator=(ReadMessage&&) noexcept = default;
// Defaulted here because destroying the unique_ptr needs the complete Impl. A moved-from
// ReadMessage has no Impl and may only be assigned to or destroyed.
ReadMessage::~ReadMessage() = default;

const ClassifiedMessage& ReadMessage::classified() const noexcept { return impl_->classified; }

bool ReadMessage::attachment_content(std::uint32_t position, const ContentSink& sink) const {
  if (position >= impl_->refs.size()) return false;
  // False can come after the sink has already received some pieces. A read error stays recorded,
  // so later calls on the same ReadMessage return false too.
  return stream_ref(impl_->reading, impl_->refs[position], sink) && !impl_->reading.failed;
}

// The error value is true when the source failed to read and false when the bytes are not a
// message.
std::expected<ReadMessage, bool> read_message(const MessageSource& source, std::string_view raw_hash) {
  init_gmime();
  auto impl = std::make_unique<ReadMessage::Impl>();
  impl->reading.source = &source;
  impl->stream = new_source_stream(impl->reading);
  impl->parser = g_mime_parser_new_with_stream(impl->stream);
  impl->message = g_mime_parser_construct_message(impl->parser, nullptr);
  // Tested before the null check, because a failed read can also leave no message and must be
  // reported as a read error.
  if (impl->reading.failed) return std::unexpected(true);
  if (impl->message == nullptr) return std::unexpected(false);
  GMimeObject* top = GMIME_OBJECT(impl->message);

  AddressList from = address_list(top, "From");
  const std::optional<std::int64_t> sent_at = date_of(top);
  std::optional<std::string> own_id = message_id(top);
  // One readable header of the three is enough. Text with none of them is not taken as mail, even
  // if GMime built a message from it.
  if (!from.parsed && !sent_at && !own_id) return std::unexpected(false);

  ClassifiedMessage& out = impl->classified;
  Walk walk;
  walk.reading = &impl->reading;
  GMimeObject* body = g_mime_message_get_mime_part(impl->message);
  walk_parts(body, walk, 0);
  // Checked before any result is used, since a failed walk leaves attachments missing or hashed
  // only in part.
  if (walk.failed || impl->reading.failed) return std::unexpected(true);
  // Plain text wins even when it is empty; HTML is converted only when no plain part was found.
  if (walk.plain) {
    out.text = std::move(*walk.plain);
  } else if (walk.html) {
    out.text = html_to_text(*walk.html);
  }
  out.attachments = std::move(walk.attachments);
  impl->refs = std::move(walk.refs);
  out.calendar_invite = std::any_of(out.attachments.begin(), out.attachments.end(),
                                    [](const MessageAttachment& a) { return a.mime == "text/calendar"; });

  out.list_unsubscribe = signal_value(top, "List-Unsubscribe").has_value();
  out.list_id = signal_value(top, "List-Id").has_value();
  if (const auto precedence = signal_value(top, "Precedence")) {
    const std::string value = lower_case(trim_white_space(*precedence));
    out.bulk_precedence = value == "bulk" || value == "list" || value == "junk";
  }
  if (const auto automatic = signal_value(top, "Auto-Submitted")) {
    // Any value other than "no" counts as automatic, including an empty one.
    out.auto_submitted = lower_case(trim_white_space(*automatic)) != "no";
  }
  if (body != nullptr && has_header(body, "Content-Type")) {
    GMimeContentType* type = g_mime_object_get_content_type(body);
    out.mixed_parts = type != nullptr && g_mime_content_type_is_type(type, "multipart", "mixed");
  }

  out.subject = subject_of(top);
  const std::vector<std::string> references = message_ids(top, "References");
  const std::vector<std::string> in_reply_to = message_ids(top, "In-Reply-To");
  if (!from.addresses.empty()) out.sender = from.addresses.front();
  out.to = address_list(top, "To").addresses;
  out.cc = address_list(top, "Cc").addresses;
  out.sent_at = sent_at;
  out.message_id = own_id;
  out.raw_hash = std::string(raw_hash);

  // Prefers the oldest known ancestor. A first message uses its own id, so it shares a key with
  // replies that list it first in References. The views point into the vectors and own_id above,
  // which must stay unchanged until thread_key returns.
  std::optional<std::string_view> root;
  if (!references.empty()) {
    root = references.front();
  } else if (!in_reply_to.empty()) {
    root = in_reply_to.back();
  } else if (own_id) {
    root = *own_id;
  }
  // Uses the subject, sender and To list set above, which matter when no id was found. Cc
  // addresses are not part of the key.
  out.thread_key = thread_key(root, out.subject, out.sender, out.to);
  out.cut_text = cut_quoted_text(out.text);
  return ReadMessage(std::move(impl));
}

std::optional<ClassifiedMessage> classify_message(std::string_view raw) {
  const MemorySource source(raw);
  auto read = read_message(source, base::blake3_hex(raw));
  // Both kinds of failure end as an absent result here.
  if (!read) return std::nullopt;
  ClassifiedMessage out = read->classified();
  for (MessageAttachment& attachment : out.attachments) {
    // The size measured during the walk is the decoded size, so the content fits without growing
    // the buffer again.
    attachment.content.reserve(attachment.size);
    (void)read->attachment_content(attachment.position, [&](std::span<const std::uint8_t> piece) {
      attachment.content.insert(attachment.content.end(), piece.begin(), piece.end());
      return true;
    });
  }
  return out;
}

}  // namespace tallyhand::mail
