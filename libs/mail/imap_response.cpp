/*
 * Cuts a server's byte stream into whole responses and parses one response into its parts. Bytes
 * enter through feed() and gather in buffer_; take() walks them line by line, steps over the
 * literals the lines announce and returns a response's raw bytes, ready for parse_imap_response(),
 * which reads them with a Parser. A literal the sink accepts is kept out of the result: take()
 * starts the streaming, feed() and drain() carry it on, and they share scan_at_, streaming_ and
 * streaming_left_. A caller feeds bytes, then calls take() until it gives nothing. imap_quoted()
 * works the other way and writes a string for sending.
 */
#include "mail/imap_response.hpp"

#include <charconv>

#include "mail/text.hpp"

namespace tallyhand::mail {
namespace {

// Bounds the recursion of Parser::value(), and so the stack that a deeply nested response can use.
constexpr int kMaxDepth = 64;

// False for empty text, so a caller that gets true has at least one digit to hand to from_chars.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The size a line's final "{n}" or "{n+}" announces; nothing when it announces none; an error
// when the number cannot be read as a size.
std::expected<std::optional<std::uint64_t>, ImapParseError> literal_size(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // For a line ending in "{12+}" the text between the braces is "12+", and the next step drops the
  // plus. Braces around anything but digits, "{}" included, announce nothing and leave an ordinary
  // line.
  std::string_view inner = line.substr(open + 1, line.size() - open - 2);
  if (!inner.empty() && inner.back() == '+') inner.remove_suffix(1);
  if (!is_digits(inner)) return std::nullopt;
  // Twelve digits fit easily in 64 bits, so the from_chars below cannot overflow and its result
  // needs no check. Leading zeros count towards the twelve.
  if (inner.size() > 12) return std::unexpected(ImapParseError{"a literal is too large"});
  std::uint64_t size = 0;
  std::from_chars(inner.data(), inner.data() + inner.size(), size);
  return size;
}

// A cursor over one response. It holds a view, so the bytes must outlive it, and peek() reads
// without a bounds check, so at_end() has to be ruled out first. After an error the position is
// wherever the reading stopped, and the parse is to be given up.
class Parser {
 public:
  explicit Parser(std::string_view raw) : raw_(raw) {}

  bool at_end() const { return at_ >= raw_.size(); }
  char peek() const { return raw_[at_]; }
  std::string_view rest() const { return raw_.substr(at_); }
  void skip(std::size_t n) { at_ += n; }

  bool space() {
    if (at_end() || peek() != ' ') return false;
    ++at_;
    return true;
  }

  // Bytes up to the next space (or the end).
  std::string_view word() {
    const std::size_t start = at_;
    while (!at_end() && peek() != ' ') ++at_;
    return raw_.substr(start, at_ - start);
  }

  // Picks the reader by the first byte and leaves the position just after the value. The caller
  // consumes the space before a value; a list calls this again for its items, one level deeper.
  std::expected<ImapValue, ImapParseError> value(int depth) {
    if (at_end()) return std::unexpected(ImapParseError{"a value is missing"});
    const char c = peek();
    if (c == '(') {
      // The outermost list is read at depth 0, so 64 nested lists pass and the 65th, at depth 64,
      // is refused.
      if (depth >= kMaxDepth) return std::unexpected(ImapParseError{"lists are nested too deeply"});
      ++at_;
      ImapValue list;
      list.type = ImapValue::Type::list;
      while (true) {
        if (at_end()) return std::unexpected(ImapParseError{"a list is not closed"});
        if (peek() == ')') {
          ++at_;
          return list;
        }
        if (!list.items.empty() && !space()) return std::unexpected(ImapParseError{"list items are not separated"});
        // A space before the closing bracket is accepted: "(a )" gives one item. Without this test
        // the recursive call would meet ')' and report a missing value.
        if (!at_end() && peek() == ')') {
          ++at_;
          return list;
        }
        auto item = value(depth + 1);
        if (!item) return item;
        list.items.push_back(std::move(*item));
      }
    }
    if (c == '"') return quoted();
    // '~' counts as the start of a literal only with '{' right after it; otherwise it is an
    // ordinary first byte of an atom.
    if (c == '{' || (c == '~' && at_ + 1 < raw_.size() && raw_[at_ + 1] == '{')) return literal();
    if (c == ')' || c == ' ') return std::unexpected(ImapParseError{"a value is missing"});
    return atom();
  }

 private:
  std::expected<ImapValue, ImapParseError> quoted() {
    ++at_;
    ImapValue out;
    out.type = ImapValue::Type::string;
    while (true) {
      if (at_end()) return std::unexpected(ImapParseError{"a quoted string is not closed"});
      const char c = raw_[at_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return std::unexpected(ImapParseError{"a quoted string holds a line break"});
      // The byte after a backslash is taken as it is, so an escaped quote does not end the string:
      // "a\"b" yields a"b.
      if (c == '\\') {
        if (at_end()) return std::unexpected(ImapParseError{"a quoted string is not closed"});
        out.text += raw_[at_++];
        continue;
      }
      out.text += c;
    }
  }

  // For "{5}" CRLF "hello", the digits are "5", the position moves past the brace and the line
  // break, and the next five bytes become the text. They are copied by count, so quotes, brackets
  // and line breaks inside them mean nothing here. A "{0}" left by a streamed literal reads as an
  // empty string.
  std::expected<ImapValue, ImapParseError> literal() {
    if (peek() == '~') ++at_;
    const std::size_t close = raw_.find('}', at_);
    if (close == std::string_view::npos) return std::unexpected(ImapParseError{"a literal's size is not closed"});
    std::string_view digits = raw_.substr(at_ + 1, close - at_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (!is_digits(digits) || digits.size() > 12) return std::unexpected(ImapParseError{"a literal's size is not a number"});
    std::uint64_t size = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), size);
    at_ = close + 1;
    if (raw_.substr(at_).starts_with("\r\n")) {
      at_ += 2;
    } else if (raw_.substr(at_).starts_with("\n")) {
      at_ += 1;
    } else {
      return std::unexpected(ImapParseError{"a literal does not start on a new line"});
    }
    // Compares with the bytes that remain instead of adding the size to the position, which could
    // overflow. Once this passes, the casts to size_t below lose nothing.
    if (raw_.size() - at_ < size) return std::unexpected(ImapParseError{"a literal is cut short"});
    ImapValue out;
    out.type = ImapValue::Type::string;
    out.text = std::string(raw_.substr(at_, static_cast<std::size_t>(size)));
    at_ += static_cast<std::size_t>(size);
    return out;
  }

  std::expected<ImapValue, ImapParseError> atom() {
    const std::size_t start = at_;
    int brackets = 0;
    while (!at_end()) {
      const char c = peek();
      if (c == '\r' || c == '\n') break;
      // Delimiters end an atom only outside square brackets, so "BODY[HEADER.FIELDS (FROM TO)]"
      // stays one atom despite its space and parentheses. A line break ends it even inside them,
      // which then shows up as an unclosed section.
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      ++at_;
    }
    if (brackets != 0) return std::unexpected(ImapParseError{"a section is not closed"});
    // Reached when the value would begin with a line break; value() has already handled the other
    // delimiters. It keeps an empty atom from being returned.
    if (at_ == start) return std::unexpected(ImapParseError{"a value is missing"});
    ImapValue out;
    out.text = std::string(raw_.substr(start, at_ - start));
    // Applies to bare atoms alone: a quoted "NIL" went through quoted() and stays a string.
    if (ascii_iequals(out.text, "NIL")) {
      out.type = ImapValue::Type::nil;
      out.text.clear();
    }
    return out;
  }

  std::string_view raw_;
  std::size_t at_ = 0;
};

// Compares exact upper-case names, so the name must have gone through upper() first, as it does in
// parse_imap_response().
bool is_status_name(std::string_view name) {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace

bool ImapValue::is_atom(std::string_view word) const { return type == Type::atom && ascii_iequals(text, word); }

std::optional<std::uint32_t> ImapValue::number() const {
  // Ten digits are enough for 4294967295 and still fit the 64-bit value, so the range check below
  // sees the true number: "4294967296" gives nothing.
  if (type != Type::atom || !is_digits(text) || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool ImapResponse::is_status() const { return is_status_name(name); }

// Settles the kind first, then the number and name, and then either the status text or the data
// values. "* 12 FETCH (FLAGS (\Seen))" gives number 12, name "FETCH" and one list value, which
// holds an atom and an inner list.
std::expected<ImapResponse, ImapParseError> parse_imap_response(std::string_view raw) {
  if (raw.ends_with("\r\n")) {
    raw.remove_suffix(2);
  } else if (raw.ends_with("\n")) {
    raw.remove_suffix(1);
  }
  ImapResponse out;
  if (raw.starts_with("+")) {
    out.kind = ImapResponse::Kind::continuation;
    raw.remove_prefix(1);
    if (raw.starts_with(" ")) raw.remove_prefix(1);
    out.text = std::string(raw);
    return out;
  }
  Parser parser(raw);
  if (raw.starts_with("* ")) {
    out.kind = ImapResponse::Kind::untagged;
    parser.skip(2);
  } else {
    out.kind = ImapResponse::Kind::tagged;
    out.tag = std::string(parser.word());
    if (out.tag.empty() || !parser.space()) return std::unexpected(ImapParseError{"a response has no tag"});
  }
  std::string_view first = parser.word();
  if (first.empty()) return std::unexpected(ImapParseError{"a response has no name"});
  // Only untagged responses carry a leading number. In a tagged one the digits become the name and
  // are refused further down as no status.
  if (out.kind == ImapResponse::Kind::untagged && is_digits(first)) {
    if (first.size() > 10) return std::unexpected(ImapParseError{"a message number is too large"});
    std::uint64_t number = 0;
    std::from_chars(first.data(), first.data() + first.size(), number);
    if (number > 0xFFFFFFFFu) return std::unexpected(ImapParseError{"a message number is too large"});
    out.number = static_cast<std::uint32_t>(number);
    if (!parser.space()) return std::unexpected(ImapParseError{"a numbered response has no name"});
    first = parser.word();
    if (first.empty()) return std::unexpected(ImapParseError{"a numbered response has no name"});
  }
  out.name = upper(first);
  if (out.is_status()) {
    if (out.number) return std::unexpected(ImapParseError{"a status response has a number"});
    if (parser.space() && !parser.at_end() && parser.peek() == '[') {
      const std::string_view rest = parser.rest();
      int depth = 0;
      std::size_t close = std::string_view::npos;
      // Counts brackets so that a pair inside the code does not end it. The first byte is '[', so
      // the depth is at least 1 before a ']' is met. For "[UIDVALIDITY 7] ready" close is 14, the
      // code is "UIDVALIDITY 7" and the text is "ready".
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '[') ++depth;
        if (rest[i] == ']' && --depth == 0) {
          close = i;
          break;
        }
      }
      if (close == std::string_view::npos) return std::unexpected(ImapParseError{"a response code is not closed"});
      out.code = std::string(rest.substr(1, close - 1));
      parser.skip(close + 1);
      parser.space();
    }
    out.text = std::string(parser.rest());
    return out;
  }
  if (out.kind == ImapResponse::Kind::tagged) return std::unexpected(ImapParseError{"a tagged response is no status"});
  while (parser.space()) {
    // A trailing space after the last value is accepted.
    if (parser.at_end()) break;
    auto value = parser.value(0);
    if (!value) return std::unexpected(value.error());
    out.values.push_back(std::move(*value));
  }
  // The loop stops at the first byte that is not a space, so data glued to a value, or a stray
  // line break, is reported here and not silently dropped.
  if (!parser.at_end()) return std::unexpected(ImapParseError{"a response has bytes after its data"});
  return out;
}

void ImapResponseReader::feed(std::string_view bytes) {
  // While a literal streams, the buffer ends at scan_at_, because drain() has already removed the
  // literal bytes that were buffered.
  if (streaming_ && buffer_.size() == scan_at_) {
    // Straight to the sink, never through the buffer.
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(streaming_left_, bytes.size()));
    if (taken > 0 && sink_ != nullptr) sink_->write(bytes.substr(0, taken));
    streaming_left_ -= taken;
    // What is left belongs to the line after the literal. Appended below, it lands at scan_at_,
    // where take() resumes.
    bytes.remove_prefix(taken);
    if (streaming_left_ == 0) {
      streaming_ = false;
      if (sink_ != nullptr) sink_->end();
    }
  }
  buffer_.append(bytes);
  if (streaming_) drain();
}

void ImapResponseReader::drain() {
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(streaming_left_, buffer_.size() - scan_at_));
  if (taken > 0 && sink_ != nullptr) sink_->write(std::string_view(buffer_).substr(scan_at_, taken));
  // Closes the gap so that the bytes after the literal move to scan_at_; "{0}" CRLF "hello)"
  // becomes "{0}" CRLF ")".
  buffer_.erase(scan_at_, taken);
  streaming_left_ -= taken;
  if (streaming_left_ == 0) {
    streaming_ = false;
    if (sink_ != nullptr) sink_->end();
  }
}

// Handles one line a turn. Bytes before scan_at_ are the accepted part of the response, and
// line_bytes_ counts its lines without literals or line breaks. When more bytes are needed,
// scan_at_ stays at the start of the current line, so a later call resumes there.
std::expected<std::optional<std::string>, ImapParseError> ImapResponseReader::take() {
  while (true) {
    if (streaming_) return std::optional<std::string>();
    const std::size_t at = scan_at_;
    const std::size_t newline = buffer_.find('\n', at);
    if (newline == std::string::npos) {
      // Checked before the newline arrives, so a line that does not end cannot grow the buffer
      // without limit.
      if (line_bytes_ + (buffer_.size() - at) > max_line_) return std::unexpected(ImapParseError{"a response line is too long"});
      return std::optional<std::string>();
    }
    std::size_t end = newline;
    // The guard covers an empty line, where the byte before belongs to something else or does not
    // exist.
    if (end > at && buffer_[end - 1] == '\r') --end;
    const std::string_view line = std::string_view(buffer_).substr(at, end - at);
    const std::size_t seen = line_bytes_ + line.size();
    if (seen > max_line_) return std::unexpected(ImapParseError{"a response line is too long"});
    auto size = literal_size(line);
    if (!size) return std::unexpected(size.error());
    // A line that announces no literal ends the response. Everything from the start of the buffer
    // goes out, with its literals and final line break, and the scan starts afresh.
    if (!*size) {
      std::string response = buffer_.substr(0, newline + 1);
      buffer_.erase(0, newline + 1);
      scan_at_ = 0;
      line_bytes_ = 0;
      return std::optional<std::string>(std::move(response));
    }
    const std::size_t open = line.rfind('{');
    // The sink is asked before max_literal_ is applied. It gets a view of the response so far,
    // which points into buffer_, so it must copy what it keeps. If it declines a literal that has
    // not fully arrived, a later call asks it again.
    if (sink_ != nullptr && **size >= stream_from_ && **size > 0 &&
        sink_->begin(std::string_view(buffer_).substr(0, at + open), **size)) {
      // The literal now reads as an empty one; its bytes go to the sink.
      line_bytes_ = seen;
      buffer_.replace(at + open, end - at - open, "{0}");
      // The newline is searched for again because the replacement can shorten the line: "{2048}"
      // to "{0}" moves it three bytes back.
      scan_at_ = buffer_.find('\n', at + open) + 1;
      streaming_ = true;
      streaming_left_ = **size;
      drain();
      continue;
    }
    if (**size > max_literal_) return std::unexpected(ImapParseError{"a literal is too large"});
    // The size is at most max_literal_, itself a size_t, so the cast is lossless. Jumping to
    // literal_end keeps newlines inside the literal from being taken for line ends.
    const std::size_t literal_end = newline + 1 + static_cast<std::size_t>(**size);
    if (buffer_.size() < literal_end) return std::optional<std::string>();
    line_bytes_ = seen;
    scan_at_ = literal_end;
  }
}

std::optional<std::string> imap_quoted(std::string_view text, char* refused) {
  std::string out;
  // Room for every byte escaped, so that no partial copy of a password is left behind by a
  // reallocation.
  out.reserve(2 * text.size() + 2);
  out += '"';
  for (const char c : text) {
    // These bytes cannot stand in a quoted string even when escaped. `refused` is written only
    // here, so it keeps its old value on success.
    if (c == '\r' || c == '\n' || c == '\0') {
      if (refused != nullptr) *refused = c;
      return std::nullopt;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tallyhand::mail
