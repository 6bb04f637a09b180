/*
 * Turns a map of named secrets into compact JSON text and back. Writing makes two passes over the
 * map: the first adds up the exact length, the second fills one buffer of that length through
 * Output, so the size functions and the put functions must agree byte for byte. Reading also has
 * two stages: Reader parses the whole object into a map of still hexadecimal texts, then the
 * public function decodes each one. Reader moves one cursor, at_, forward through the text, and a
 * failure at either stage ends in the same malformed error with no partial result.
 */
#include "workspace/vault_text.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/encoding.hpp"

namespace tallyhand::workspace {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The bytes that one name byte takes in the written text.
std::size_t escaped_size(unsigned char c) {
  // These cases must match the switch in put_quoted. Counting too few here would make Output write
  // past its buffer, and counting too many would leave unused bytes at the end of the text.
  switch (c) {
    case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}

std::size_t quoted_size(std::string_view name) {
  // Starts at two for the quotes. The loop takes unsigned bytes, since a signed char of 0x80 or
  // above would be negative and would pass the test for control characters.
  std::size_t size = 2;
  for (unsigned char c : name) size += escaped_size(c);
  return size;
}

// Appends into a buffer sized beforehand, so the text is never copied by a reallocation.
class Output {
 public:
  explicit Output(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

  // There is no bounds check: the caller must have sized the buffer for everything it is going to
  // put.
  void put(char c) { buffer_[at_++] = static_cast<std::uint8_t>(c); }

  void put_quoted(std::string_view name) {
    put('"');
    for (unsigned char c : name) {
      switch (c) {
        case '"': put('\\'); put('"'); break;
        case '\\': put('\\'); put('\\'); break;
        case '\b': put('\\'); put('b'); break;
        case '\t': put('\\'); put('t'); break;
        case '\n': put('\\'); put('n'); break;
        case '\f': put('\\'); put('f'); break;
        case '\r': put('\\'); put('r'); break;
        default:
          if (c < 0x20) {
            put('\\'); put('u'); put('0'); put('0');
            put(kHexDigits[c >> 4]); put(kHexDigits[c & 0xf]);
          } else {
            put(static_cast<char>(c));
          }
      }
    }
    put('"');
  }

  void put_hex(std::span<const std::uint8_t> bytes) {
    put('"');
    for (std::uint8_t b : bytes) {
      put(kHexDigits[b >> 4]);
      put(kHexDigits[b & 0xf]);
    }
    put('"');
  }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t at_ = 0;
};

// A strict reader of one JSON object whose member values are strings.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> text) : text_(text) {}

  // Member name to the (unescaped) value text, a repeated name keeping its last value.
  std::optional<VaultEntries> read_object() {
    VaultEntries members;
    skip_whitespace();
    if (!take('{')) return std::nullopt;
    skip_whitespace();
    // An empty object is accepted here. Inside the loop a comma must be followed by another
    // string, so a trailing comma is refused.
    if (!take('}')) {
      for (;;) {
        std::optional<base::Secret> name = read_string();
        if (!name) return std::nullopt;
        skip_whitespace();
        if (!take(':')) return std::nullopt;
        skip_whitespace();
        std::optional<base::Secret> value = read_string();
        if (!value) return std::nullopt;
        const auto name_bytes = name->bytes();
        members.insert_or_assign(std::string(name_bytes.begin(), name_bytes.end()), std::move(*value));
        skip_whitespace();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        skip_whitespace();
      }
    }
    skip_whitespace();
    // Anything but whitespace after the closing brace makes the whole text invalid.
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == static_cast<std::uint8_t>(c)) {
      ++at_;
      return true;
    }
    return false;
  }

  void skip_whitespace() {
    while (at_ < text_.size()) {
      const std::uint8_t c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  static int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits after "\u".
  std::optional<std::uint32_t> read_code_unit() {
    // The bound is the end of the text, not of the string. Four digits still cannot run past the
    // closing quote, because a quote is not a hexadecimal digit and fails below.
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_++]);
      if (digit < 0) return std::nullopt;
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return unit;
  }

  // One string: the opening quote at the current place, the text unescaped into a wiping
  // buffer of exactly its length. Unescaped text is never longer than its source.
  std::optional<base::Secret> read_string() {
    if (!take('"')) return std::nullopt;
    // Finds the closing quote before unescaping. A backslash steps over two bytes, so an escaped
    // quote does not end the string.
    std::size_t end = at_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    // A backslash as the last byte takes end one past the size, hence the comparison with >= and
    // not ==.
    if (end >= text_.size()) return std::nullopt;

    base::Secret scratch(end - at_);
    auto out = scratch.mutable_bytes();
    std::size_t length = 0;
    const auto put = [&](std::uint8_t byte) { out[length++] = byte; };
    while (at_ < end) {
      const std::uint8_t c = text_[at_++];
      // JSON wants control characters escaped inside strings, so a raw newline or tab is refused.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        put(c);
        continue;
      }
      const std::uint8_t e = text_[at_++];
      switch (e) {
        case '"': put('"'); break;
        case '\\': put('\\'); break;
        case '/': put('/'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
          std::optional<std::uint32_t> unit = read_code_unit();
          if (!unit) return std::nullopt;
          std::uint32_t point = *unit;
          if (point >= 0xdc00 && point <= 0xdfff) return std::nullopt;  // a low surrogate alone
          if (point >= 0xd800 && point <= 0xdbff) {
            // A high surrogate needs a whole second escape, six characters, before the closing
            // quote. Checking the length first keeps both lookups inside the string.
            if (end - at_ < 6 || text_[at_] != '\\' || text_[at_ + 1] != 'u') return std::nullopt;
            at_ += 2;
            std::optional<std::uint32_t> low = read_code_unit();
            if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
            point = 0x10000 + ((point - 0xd800) << 10) + (*low - 0xdc00);
          }
          if (point < 0x80) {
            put(static_cast<std::uint8_t>(point));
          } else if (point < 0x800) {
            put(static_cast<std::uint8_t>(0xc0 | point >> 6));
            put(static_cast<std::uint8_t>(0x80 | (point & 0x3f)));
          } else if (point < 0x10000) {
            put(static_cast<std::uint8_t>(0xe0 | point >> 12));
            put(static_cast<std::uint8_t>(0x80 | (point >> 6 & 0x3f)));
            put(static_cast<std::uint8_t>(0x80 | (point & 0x3f)));
          } else {
            put(static_cast<std::uint8_t>(0xf0 | point >> 18));
            put(static_cast<std::uint8_t>(0x80 | (point >> 12 & 0x3f)));
            put(static_cast<std::uint8_t>(0x80 | (point >> 6 & 0x3f)));
            put(static_cast<std::uint8_t>(0x80 | (point & 0x3f)));
          }
          break;
        }
        default: return std::nullopt;
      }
    }
    if (at_ > end) return std::nullopt;  // an escape ran into the closing quote
    ++at_;                               // the closing quote
    // Without escapes the length matches and scratch is returned directly. Otherwise the result is
    // cut to the bytes written, so that the unused tail does not become part of the value.
    if (length == scratch.size()) return scratch;
    return base::Secret::copy_of(scratch.bytes().first(length));
  }

  std::span<const std::uint8_t> text_;
  std::size_t at_ = 0;
};

}  // namespace

base::Secret write_vault_text(const VaultEntries& entries) {
  std::size_t size = 2;
  // Per entry: the quoted name, a colon, two quotes, two digits per byte and a comma. Name a with
  // the single byte 0x0f gives 3 + 1 + 2 + 2 + 1 = 9; with the braces and less one comma that is
  // 10, the length of {"a":"0f"}.
  for (const auto& [name, value] : entries) size += quoted_size(name) + 1 + 2 + 2 * value.size() + 1;
  if (!entries.empty()) --size;  // one comma fewer than members

  base::Secret text(size);
  Output out(text.mutable_bytes());
  out.put('{');
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) out.put(',');
    first = false;
    out.put_quoted(name);
    out.put(':');
    out.put_hex(value.bytes());
  }
  out.put('}');
  return text;
}

std::expected<VaultEntries, VaultError> read_vault_text(std::span<const std::uint8_t> text) {
  std::optional<VaultEntries> hex_texts = Reader(text).read_object();
  if (!hex_texts) return std::unexpected(VaultError::malformed());

  // Decoding comes after the object is read, so that only the value a repeated name keeps
  // has to be valid hexadecimal.
  VaultEntries entries;
  for (auto& [name, hex] : *hex_texts) {
    // Checked before the division, which would silently drop the odd digit when sizing the value.
    if (hex.size() % 2 != 0) return std::unexpected(VaultError::malformed());
    base::Secret value(hex.size() / 2);
    const auto hex_bytes = hex.bytes();
    const std::string_view hex_view(reinterpret_cast<const char*>(hex_bytes.data()), hex_bytes.size());
    if (!base::hex_decode_to(hex_view, value.mutable_bytes()).has_value()) {
      return std::unexpected(VaultError::malformed());
    }
    hex.clear();
    // Names are unique in hex_texts, so this always inserts. The name is copied because map keys
    // are const.
    entries.emplace(name, std::move(value));
  }
  return entries;
}

}  // namespace tallyhand::workspace
