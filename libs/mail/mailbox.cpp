#include "mail/mailbox.hpp"

#include <algorithm>
#include <vector>

#include "base/encoding.hpp"
#include "base/utf8.hpp"

namespace tallyhand::mail {
namespace {

constexpr std::size_t kLineLimit = 76;
// Past this a header line is folded before the next word even when that word is plain.
constexpr std::size_t kFoldAt = 78;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// atext of RFC 5322, with every byte of a UTF-8 sequence (RFC 6532).
bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (is_control(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// A reader of one text from a position.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }
  std::size_t at() const { return at_; }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++at_;
    return true;
  }
  // One atom: its text, or nothing (and the position unchanged).
  std::optional<std::string_view> atom() {
    const std::size_t start = at_;
    while (!at_end() && is_atext(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }
  // One quoted string: its raw text with the quotes and its value, or nothing.
  bool quoted(std::string* raw, std::string* value) {
    const std::size_t start = at_;
    if (!take('"')) return false;
    std::string out;
    while (!at_end()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        if (raw != nullptr) *raw = std::string(text_.substr(start, at_ - start));
        if (value != nullptr) *value = std::move(out);
        return true;
      }
      if (c == '\\') {
        if (at_ + 1 >= text_.size()) break;
        out += text_[at_ + 1];
        at_ += 2;
        continue;
      }
      out += c;
      ++at_;
    }
    at_ = start;
    return false;
  }
  std::string_view rest() const { return text_.substr(at_); }
  void seek(std::size_t at) { at_ = at; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A dot-atom: atoms joined by single dots.
bool dot_atom(Reader& reader) {
  if (!reader.atom()) return false;
  while (reader.peek() == '.') {
    reader.take('.');
    if (!reader.atom()) return false;
  }
  return true;
}

// An addr-spec from the reader's position; the position after it.
bool addr_spec(Reader& reader) {
  if (reader.peek() == '"') {
    if (!reader.quoted(nullptr, nullptr)) return false;
  } else if (!dot_atom(reader)) {
    return false;
  }
  if (!reader.take('@')) return false;
  if (reader.peek() == '[') {
    reader.take('[');
    while (!reader.at_end() && reader.peek() != ']') {
      const char c = reader.peek();
      if (c == '[' || c == '\\' || c == ' ' || c == '\t') return false;
      reader.seek(reader.at() + 1);
    }
    return reader.take(']');
  }
  return dot_atom(reader);
}

// Whether the display name can be written as it is: atoms separated by single spaces.
bool plain_phrase(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  if (name.find("=?") != std::string_view::npos) return false;
  bool after_space = false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      if (after_space) return false;
      after_space = true;
      continue;
    }
    after_space = false;
    if (u >= 0x80 || !is_atext(u)) return false;
  }
  return true;
}

bool printable_ascii(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return false;
  }
  return true;
}

std::string quoted_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Appends words to a header value, folding before a word that would pass the line.
class Folder {
 public:
  explicit Folder(std::size_t used) : column_(used) {}
  void word(std::string_view text) {
    if (!first_) {
      if (column_ + 1 + text.size() > kFoldAt) {
        out_ += "\r\n ";
        column_ = 1;
      } else {
        out_ += ' ';
        ++column_;
      }
    }
    out_ += text;
    column_ += text.size();
    first_ = false;
  }
  // Encoded words, already folded among themselves.
  void encoded(std::string_view utf8) {
    if (!first_) {
      out_ += "\r\n ";
      column_ = 1;
    }
    std::string words = encoded_words(utf8, column_);
    const std::size_t last_break = words.rfind("\r\n ");
    column_ = last_break == std::string::npos ? column_ + words.size() : words.size() - last_break - 2;
    out_ += words;
    first_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t column_;
  bool first_ = true;
};

}  // namespace

std::optional<Mailbox> parse_mailbox(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_control(u) && c != '\t') return std::nullopt;
  }
  if (!base::valid_utf8(text)) return std::nullopt;
  Reader reader(text);
  reader.skip_blanks();
  const std::size_t start = reader.at();
  // The bare form first.
  if (addr_spec(reader)) {
    const std::size_t end = reader.at();
    reader.skip_blanks();
    const std::string_view address = text.substr(start, end - start);
    if (reader.at_end()) {
      if (!is_address(address)) return std::nullopt;
      return Mailbox{"", std::string(address)};
    }
  }
  reader.seek(start);
  // The display name: words, dots and blanks, up to the angle bracket.
  std::string name;
  bool blank_before = false;
  while (!reader.at_end() && reader.peek() != '<') {
    if (is_blank(reader.peek())) {
      reader.skip_blanks();
      blank_before = true;
      continue;
    }
    std::string word;
    if (reader.peek() == '"') {
      if (!reader.quoted(nullptr, &word)) return std::nullopt;
    } else if (reader.peek() == '.') {
      reader.take('.');
      word = ".";
    } else if (auto atom = reader.atom()) {
      word = std::string(*atom);
    } else {
      return std::nullopt;
    }
    if (blank_before && !name.empty()) name += ' ';
    name += word;
    blank_before = false;
  }
  if (!reader.take('<')) return std::nullopt;
  const std::size_t address_start = reader.at();
  if (!addr_spec(reader)) return std::nullopt;
  const std::size_t address_end = reader.at();
  if (!reader.take('>')) return std::nullopt;
  reader.skip_blanks();
  if (!reader.at_end()) return std::nullopt;
  const std::string_view address = text.substr(address_start, address_end - address_start);
  // A tab is a blank between words, never part of an address.
  if (!is_address(address)) return std::nullopt;
  return Mailbox{std::move(name), std::string(address)};
}

bool is_address(std::string_view text) {
  if (has_control(text) || !base::valid_utf8(text)) return false;
  Reader reader(text);
  return addr_spec(reader) && reader.at_end();
}

std::optional<std::string> write_mailbox(const Mailbox& mailbox, std::size_t used) {
  if (!is_address(mailbox.address) || !base::valid_utf8(mailbox.name)) return std::nullopt;
  if (mailbox.name.empty()) return mailbox.address;
  // A name is written plain or quoted only when it fits on its line: mail programs do not all
  // unfold a folded display name. Any longer name goes out as encoded words, which fold.
  Folder folder(used);
  const std::string quoted = quoted_string(mailbox.name);
  if (plain_phrase(mailbox.name) && used + mailbox.name.size() <= kFoldAt) {
    folder.word(mailbox.name);
  } else if (printable_ascii(mailbox.name) && mailbox.name.find("=?") == std::string::npos &&
             used + quoted.size() <= kFoldAt) {
    folder.word(quoted);
  } else {
    folder.encoded(mailbox.name);
  }
  folder.word("<" + mailbox.address + ">");
  return folder.take();
}

std::optional<std::string> write_unstructured(std::string_view text, std::size_t used) {
  if (!base::valid_utf8(text)) return std::nullopt;
  // Plain only when it fits on its line, as for display names.
  const bool plain = printable_ascii(text) && text.find("=?") == std::string_view::npos &&
                     text.find("  ") == std::string_view::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' ')) && used + text.size() <= kFoldAt;
  if (plain) return std::string(text);
  Folder folder(used);
  folder.encoded(text);
  return folder.take();
}

std::string encoded_words(std::string_view utf8, std::size_t used) {
  constexpr std::string_view kOpen = "=?utf-8?b?";
  constexpr std::string_view kClose = "?=";
  constexpr std::size_t kFrame = kOpen.size() + kClose.size();
  std::string out;
  std::size_t column = used;
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (!out.empty()) {
      out += "\r\n ";
      column = 1;
    }
    // The bytes that fit: base64 takes 4 characters for every 3 bytes begun.
    const std::size_t room = kLineLimit > column + kFrame ? kLineLimit - column - kFrame : 0;
    const std::size_t max_bytes = std::max<std::size_t>(room / 4 * 3, 4);
    // Cut between characters; where the text goes on, at the last such cut that leaves a whole
    // number of base64 groups, so that no word but the last carries padding (some readers join
    // the words' base64 before decoding it).
    std::size_t end = at;
    std::size_t whole_groups = at;
    while (end < utf8.size()) {
      std::size_t length = base::utf8_sequence_length(utf8, end);
      if (length == 0) length = 1;
      if (end + length - at > max_bytes) break;
      end += length;
      if ((end - at) % 3 == 0) whole_groups = end;
    }
    if (end < utf8.size() && whole_groups > at) end = whole_groups;
    if (end == at) end = at + 1;
    out += kOpen;
    out += base::base64_encode(utf8.substr(at, end - at));
    out += kClose;
    column += kFrame + (end - at + 2) / 3 * 4;
    at = end;
  }
  return out;
}

}  // namespace tallyhand::mail
