// Character sets of report texts: byte-order marks, UTF-8, detection of legacy encodings and
// decoding as the WHATWG Encoding Standard decodes (malformed bytes become U+FFFD; decoding
// never fails).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand::reports {

// The encodings of the WHATWG Encoding Standard.
enum class Encoding {
  utf8,
  ibm866,
  iso8859_2,
  iso8859_3,
  iso8859_4,
  iso8859_5,
  iso8859_6,
  iso8859_7,
  iso8859_8,
  iso8859_8_i,
  iso8859_10,
  iso8859_13,
  iso8859_14,
  iso8859_15,
  iso8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows874,
  windows1250,
  windows1251,
  windows1252,
  windows1253,
  windows1254,
  windows1255,
  windows1256,
  windows1257,
  windows1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf16_be,
  utf16_le,
  x_user_defined,
};

// The encoding's name as the standard writes it ("windows-1252", "UTF-16LE", ...).
std::string_view encoding_name(Encoding encoding);

// The standard's "get an encoding": the encoding a label names, compared without letter case
// after trimming ASCII white space; nothing for an unknown label. "latin1", "iso-8859-1" and
// "ascii" name windows-1252, as browsers read them.
std::optional<Encoding> encoding_for_label(std::string_view label);

// True when `bytes` is valid UTF-8 throughout.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The encoding of a text that is not valid UTF-8, named by the character-set detector from the
// whole buffer. Always an encoding that decodes text: windows-1252 when the detector names
// nothing, names an encoding outside the standard, or names one the standard only replaces.
Encoding detect_encoding(std::span<const std::uint8_t> bytes);

// `bytes` decoded to UTF-8 with `encoding`, without byte-order-mark handling: every malformed
// or unmapped sequence becomes U+FFFD. Never fails.
std::string decode(Encoding encoding, std::span<const std::uint8_t> bytes);

// `bytes` decoded from a Windows code page number, as old workbooks name their byte strings'
// encoding (1252, 850, 932, 10000 for Mac Roman, 1200 for UTF-16LE, ...); an unknown code page
// decodes as windows-1252. Malformed bytes become U+FFFD.
std::string decode_code_page(std::uint16_t code_page, std::span<const std::uint8_t> bytes);

// `is_valid_utf8` of bytes that arrive in pieces: a sequence that a piece cuts is checked once
// the next piece completes it.
class Utf8Check {
 public:
  // Takes the next bytes; false once some byte is not valid UTF-8 (nothing later counts).
  bool take(std::span<const std::uint8_t> bytes);
  // Whether every byte taken was valid UTF-8, a last sequence cut short making it not.
  bool valid() const { return valid_ && carry_.empty(); }

 private:
  std::string carry_;
  bool valid_ = true;
};

// `detect_encoding` of bytes that arrive in pieces: the detector is given them as they come.
class EncodingDetector {
 public:
  EncodingDetector();
  ~EncodingDetector();
  EncodingDetector(const EncodingDetector&) = delete;
  EncodingDetector& operator=(const EncodingDetector&) = delete;

  void take(std::span<const std::uint8_t> bytes);
  // The encoding detected over every byte taken (called once).
  Encoding finish();

 private:
  void* detector_;
};

// `decode` of a text that arrives in pieces: the same characters, whatever the pieces. Each call
// appends the characters of the bytes given so far that no later byte can change; a sequence
// that the piece cuts waits for the next. For UTF-8 known to be valid, the bytes are taken as
// they are (only cut at whole characters).
class TextDecoder {
 public:
  explicit TextDecoder(Encoding encoding, bool known_valid_utf8 = false);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Appends to `out` what the next bytes decode to; `last` ends the text (nothing waits then).
  void decode(std::span<const std::uint8_t> bytes, bool last, std::string& out);

 private:
  struct Icu;
  void decode_whole(std::span<const std::uint8_t> bytes, bool last, std::string& out);

  Encoding encoding_;
  bool valid_;
  std::string carry_;  // the bytes of a cut sequence
  bool seen_ = false;  // for the replacement encoding: some byte came
  std::unique_ptr<Icu> icu_;
};

// The characters of a text file: a UTF-8, UTF-16LE or UTF-16BE byte-order mark is dropped and
// decides the encoding; else valid UTF-8 is taken unchanged; else the detected encoding decodes.
std::string decode_report_text(std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::reports
