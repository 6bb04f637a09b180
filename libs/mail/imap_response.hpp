// The IMAP server's responses as the client reads them (RFC 3501): an incremental reader that
// cuts the byte stream into whole responses (a line, with the literals "{n}" it announces and the
// lines after them), and the parser of one response into its kind, tag, status, response code
// and data values. Pure: no input or output.
//
// Limits: a line (without its literals) of at most `max_line` bytes, a literal of at most
// `max_literal` bytes, nesting of parenthesised lists to 64 levels; anything past them, or a
// response that does not follow the grammar the client needs, is a parse error with a short
// description of our own (never the server's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::mail {

// One data value: an atom (numbers are atoms of digits; "BODY[HEADER]" is one atom), a string
// (quoted or literal, its bytes as sent), NIL, or a parenthesised list.
struct ImapValue {
  enum class Type { atom, string, nil, list };
  Type type = Type::atom;
  std::string text;               // atom or string
  std::vector<ImapValue> items;   // list

  bool is_atom(std::string_view word) const;  // ASCII case ignored
  std::optional<std::uint32_t> number() const;  // an atom of digits that fits 32 bits
};

struct ImapResponse {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;                    // tagged only
  std::optional<std::uint32_t> number;  // "* 3 EXISTS", "* 3 FETCH (...)"
  std::string name;                   // upper-cased: "OK", "NO", "BAD", "BYE", "PREAUTH",
                                      // "CAPABILITY", "LIST", "EXISTS", "FETCH", ...
  std::string code;                   // a status response's "[...]" without the brackets
  std::string text;                   // a status response's or a continuation's text
  std::vector<ImapValue> values;      // the data after the name (not for status responses)

  bool is_status() const;  // OK, NO, BAD, BYE, PREAUTH (tagged or untagged)
};

struct ImapParseError {
  std::string what;  // our own short description
};

// Parses one whole response (a line, literals included, with or without its final CRLF).
std::expected<ImapResponse, ImapParseError> parse_imap_response(std::string_view raw);

// Takes a large literal's bytes as they arrive, in place of the response that announces it: for
// a whole message fetched, which is never held in memory. The reader calls `begin` with the line
// that announces the literal (up to its "{n}") and the size; when it answers true the bytes
// follow through `write`, in order and in pieces, then `end`, and the response keeps "{0}" (an
// empty string) in the literal's place.
class LiteralSink {
 public:
  virtual ~LiteralSink() = default;
  virtual bool begin(std::string_view line, std::uint64_t size) = 0;
  virtual void write(std::string_view bytes) = 0;
  virtual void end() = 0;
};

class ImapResponseReader {
 public:
  explicit ImapResponseReader(std::size_t max_line = 1 << 20, std::size_t max_literal = 256u << 20)
      : max_line_(max_line), max_literal_(max_literal) {}

  void feed(std::string_view bytes);
  // The next whole response's bytes taken from the buffer; nothing while more bytes are needed;
  // an error when a limit is passed or a literal's size cannot be read.
  std::expected<std::optional<std::string>, ImapParseError> take();
  std::size_t buffered() const noexcept { return buffer_.size(); }

  // Literals of at least `from_size` bytes are offered to `sink` (none when it is null); a
  // literal the sink takes is not bound by `max_literal`: the sink bounds what it keeps. The
  // sink must outlive its use; set another (or none) only between responses (a literal being
  // streamed when the sink is taken away is read to its end and dropped).
  void stream_literals(LiteralSink* sink, std::uint64_t from_size) noexcept {
    sink_ = sink;
    stream_from_ = from_size;
  }

 private:
  // Hands the buffered bytes of a literal being streamed to the sink.
  void drain();

  std::size_t max_line_;
  std::size_t max_literal_;
  std::string buffer_;
  // The response being cut: where the scan stands and the line bytes seen so far.
  std::size_t scan_at_ = 0;
  std::size_t line_bytes_ = 0;
  LiteralSink* sink_ = nullptr;
  std::uint64_t stream_from_ = 0;
  std::uint64_t streaming_left_ = 0;  // bytes of the streamed literal still to come
  bool streaming_ = false;
};

// The text of a string as an IMAP quoted string ("..." with '\' before '\' and '"'); other bytes,
// non-ASCII ones included, as they are. Nothing when the text holds CR, LF or NUL: the character
// refused is given in `refused`.
std::optional<std::string> imap_quoted(std::string_view text, char* refused = nullptr);

}  // namespace tallyhand::mail
