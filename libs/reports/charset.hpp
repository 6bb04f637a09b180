// Character sets of report texts: byte-order marks, UTF-8, detection of legacy encodings and
// decoding as the WHATWG Encoding Standard decodes (malformed bytes become U+FFFD; decoding
// never fails).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallyhand::reports {

// The encodings of the WHATWG Encoding Standard.
enum class Encoding {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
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

// The characters of a text file: a UTF-8, UTF-16LE or UTF-16BE byte-order mark is dropped and
// decides the encoding; else valid UTF-8 is taken unchanged; else the detected encoding decodes.
std::string decode_report_text(std::span<const std::uint8_t> bytes);

}  // namespace tallyhand::reports
