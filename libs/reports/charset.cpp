/*
 * Turns bytes of legacy or Unicode text into UTF-8 and finds out which encoding they are in.
 * Encodings are named by a label lookup or a Windows code page number, or guessed with uchardet.
 * The decode function then picks a hand-written decoder (UTF-8, UTF-16, x-user-defined), a table
 * of 128 entries built once from ICU for single-byte encodings, or an ICU converter for multi-byte
 * ones. Input that cannot be mapped becomes U+FFFD rather than an error, and a converter that does
 * not open gives way to windows-1252. Utf8Check, EncodingDetector and TextDecoder do the same work
 * on text that arrives in pieces, carrying what a piece leaves unfinished over to the next one.
 */
#include "reports/charset.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <vector>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// One row of the label table. The label has to be stored in lower case, because encoding_for_label
// lowers its input and then compares for exact equality; a row with a capital letter could not
// match.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The labels of the Encoding Standard, lower case.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", Encoding::utf8}, {"unicode11utf8", Encoding::utf8},
    {"unicode20utf8", Encoding::utf8}, {"utf-8", Encoding::utf8}, {"utf8", Encoding::utf8},
    {"x-unicode20utf8", Encoding::utf8},
    {"866", Encoding::ibm866}, {"cp866", Encoding::ibm866}, {"csibm866", Encoding::ibm866},
    {"ibm866", Encoding::ibm866},
    {"csisolatin2", Encoding::iso8859_2}, {"iso-8859-2", Encoding::iso8859_2},
    {"iso-ir-101", Encoding::iso8859_2}, {"iso8859-2", Encoding::iso8859_2},
    {"iso88592", Encoding::iso8859_2}, {"iso_8859-2", Encoding::iso8859_2},
    {"iso_8859-2:1987", Encoding::iso8859_2}, {"l2", Encoding::iso8859_2},
    {"latin2", Encoding::iso8859_2},
    {"csisolatin3", Encoding::iso8859_3}, {"iso-8859-3", Encoding::iso8859_3},
    {"iso-ir-109", Encoding::iso8859_3}, {"iso8859-3", Encoding::iso8859_3},
    {"iso88593", Encoding::iso8859_3}, {"iso_8859-3", Encoding::iso8859_3},
    {"iso_8859-3:1988", Encoding::iso8859_3}, {"l3", Encoding::iso8859_3},
    {"latin3", Encoding::iso8859_3},
    {"csisolatin4", Encoding::iso8859_4}, {"iso-8859-4", Encoding::iso8859_4},
    {"iso-ir-110", Encoding::iso8859_4}, {"iso8859-4", Encoding::iso8859_4},
    {"iso88594", Encoding::iso8859_4}, {"iso_8859-4", Encoding::iso8859_4},
    {"iso_8859-4:1988", Encoding::iso8859_4}, {"l4", Encoding::iso8859_4},
    {"latin4", Encoding::iso8859_4},
    {"csisolatincyrillic", Encoding::iso8859_5}, {"cyrillic", Encoding::iso8859_5},
    {"iso-8859-5", Encoding::iso8859_5}, {"iso-ir-144", Encoding::iso8859_5},
    {"iso8859-5", Encoding::iso8859_5}, {"iso88595", Encoding::iso8859_5},
    {"iso_8859-5", Encoding::iso8859_5}, {"iso_8859-5:1988", Encoding::iso8859_5},
    {"arabic", Encoding::iso8859_6}, {"asmo-708", Encoding::iso8859_6},
    {"csiso88596e", Encoding::iso8859_6}, {"csiso88596i", Encoding::iso8859_6},
    {"csisolatinarabic", Encoding::iso8859_6}, {"ecma-114", Encoding::iso8859_6},
    {"iso-8859-6", Encoding::iso8859_6}, {"iso-8859-6-e", Encoding::iso8859_6},
    {"iso-8859-6-i", Encoding::iso8859_6}, {"iso-ir-127", Encoding::iso8859_6},
    {"iso8859-6", Encoding::iso8859_6}, {"iso88596", Encoding::iso8859_6},
    {"iso_8859-6", Encoding::iso8859_6}, {"iso_8859-6:1987", Encoding::iso8859_6},
    {"csisolatingreek", Encoding::iso8859_7}, {"ecma-118", Encoding::iso8859_7},
    {"elot_928", Encoding::iso8859_7}, {"greek", Encoding::iso8859_7},
    {"greek8", Encoding::iso8859_7}, {"iso-8859-7", Encoding::iso8859_7},
    {"iso-ir-126", Encoding::iso8859_7}, {"iso8859-7", Encoding::iso8859_7},
    {"iso88597", Encoding::iso8859_7}, {"iso_8859-7", Encoding::iso8859_7},
    {"iso_8859-7:1987", Encoding::iso8859_7}, {"sun_eu_greek", Encoding::iso8859_7},
    {"csiso88598e", Encoding::iso8859_8}, {"csisolatinhebrew", Encoding::iso8859_8},
    {"hebrew", Encoding::iso8859_8}, {"iso-8859-8", Encoding::iso8859_8},
    {"iso-8859-8-e", Encoding::iso8859_8}, {"iso-ir-138", Encoding::iso8859_8},
    {"iso8859-8", Encoding::iso8859_8}, {"iso88598", Encoding::iso8859_8},
    {"iso_8859-8", Encoding::iso8859_8}, {"iso_8859-8:1988", Encoding::iso8859_8},
    {"visual", Encoding::iso8859_8},
    {"csiso88598i", Encoding::iso8859_8_i}, {"iso-8859-8-i", Encoding::iso8859_8_i},
    {"logical", Encoding::iso8859_8_i},
    {"csisolatin6", Encoding::iso8859_10}, {"iso-8859-10", Encoding::iso8859_10},
    {"iso-ir-157", Encoding::iso8859_10}, {"iso8859-10", Encoding::iso8859_10},
    {"iso885910", Encoding::iso8859_10}, {"l6", Encoding::iso8859_10},
    {"latin6", Encoding::iso8859_10},
    {"iso-8859-13", Encoding::iso8859_13}, {"iso8859-13", Encoding::iso8859_13},
    {"iso885913", Encoding::iso8859_13},
    {"iso-8859-14", Encoding::iso8859_14}, {"iso8859-14", Encoding::iso8859_14},
    {"iso885914", Encoding::iso8859_14},
    {"csisolatin9", Encoding::iso8859_15}, {"iso-8859-15", Encoding::iso8859_15},
    {"iso8859-15", Encoding::iso8859_15}, {"iso885915", Encoding::iso8859_15},
    {"iso_8859-15", Encoding::iso8859_15}, {"l9", Encoding::iso8859_15},
    {"iso-8859-16", Encoding::iso8859_16},
    {"cskoi8r", Encoding::koi8_r}, {"koi", Encoding::koi8_r}, {"koi8", Encoding::koi8_r},
    {"koi8-r", Encoding::koi8_r}, {"koi8_r", Encoding::koi8_r},
    {"koi8-ru", Encoding::koi8_u}, {"koi8-u", Encoding::koi8_u},
    {"csmacintosh", Encoding::macintosh}, {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh}, {"x-mac-roman", Encoding::macintosh},
    {"dos-874", Encoding::windows874}, {"iso-8859-11", Encoding::windows874},
    {"iso8859-11", Encoding::windows874}, {"iso885911", Encoding::windows874},
    {"tis-620", Encoding::windows874}, {"windows-874", Encoding::windows874},
    {"cp1250", Encoding::windows1250}, {"windows-1250", Encoding::windows1250},
    {"x-cp1250", Encoding::windows1250},
    {"cp1251", Encoding::windows1251}, {"windows-1251", Encoding::windows1251},
    {"x-cp1251", Encoding::windows1251},
    {"ansi_x3.4-1968", Encoding::windows1252}, {"ascii", Encoding::windows1252},
    {"cp1252", Encoding::windows1252}, {"cp819", Encoding::windows1252},
    {"csisolatin1", Encoding::windows1252}, {"ibm819", Encoding::windows1252},
    {"iso-8859-1", Encoding::windows1252}, {"iso-ir-100", Encoding::windows1252},
    {"iso8859-1", Encoding::windows1252}, {"iso88591", Encoding::windows1252},
    {"iso_8859-1", Encoding::windows1252}, {"iso_8859-1:1987", Encoding::windows1252},
    {"l1", Encoding::windows1252}, {"latin1", Encoding::windows1252},
    {"us-ascii", Encoding::windows1252}, {"windows-1252", Encoding::windows1252},
    {"x-cp1252", Encoding::windows1252},
    {"cp1253", Encoding::windows1253}, {"windows-1253", Encoding::windows1253},
    {"x-cp1253", Encoding::windows1253},
    {"cp1254", Encoding::windows1254}, {"csisolatin5", Encoding::windows1254},
    {"iso-8859-9", Encoding::windows1254}, {"iso-ir-148", Encoding::windows1254},
    {"iso8859-9", Encoding::windows1254}, {"iso88599", Encoding::windows1254},
    {"iso_8859-9", Encoding::windows1254}, {"iso_8859-9:1989", Encoding::windows1254},
    {"l5", Encoding::windows1254}, {"latin5", Encoding::windows1254},
    {"windows-1254", Encoding::windows1254}, {"x-cp1254", Encoding::windows1254},
    {"cp1255", Encoding::windows1255}, {"windows-1255", Encoding::windows1255},
    {"x-cp1255", Encoding::windows1255},
    {"cp1256", Encoding::windows1256}, {"windows-1256", Encoding::windows1256},
    {"x-cp1256", Encoding::windows1256},
    {"cp1257", Encoding::windows1257}, {"windows-1257", Encoding::windows1257},
    {"x-cp1257", Encoding::windows1257},
    {"cp1258", Encoding::windows1258}, {"windows-1258", Encoding::windows1258},
    {"x-cp1258", Encoding::windows1258},
    {"x-mac-cyrillic", Encoding::x_mac_cyrillic}, {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
    {"chinese", Encoding::gbk}, {"csgb2312", Encoding::gbk}, {"csiso58gb231280", Encoding::gbk},
    {"gb2312", Encoding::gbk}, {"gb_2312", Encoding::gbk}, {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk}, {"iso-ir-58", Encoding::gbk}, {"x-gbk", Encoding::gbk},
    {"gb18030", Encoding::gb18030},
    {"big5", Encoding::big5}, {"big5-hkscs", Encoding::big5}, {"cn-big5", Encoding::big5},
    {"csbig5", Encoding::big5}, {"x-x-big5", Encoding::big5},
    {"cseucpkdfmtjapanese", Encoding::euc_jp}, {"euc-jp", Encoding::euc_jp},
    {"x-euc-jp", Encoding::euc_jp},
    {"csiso2022jp", Encoding::iso2022_jp}, {"iso-2022-jp", Encoding::iso2022_jp},
    {"csshiftjis", Encoding::shift_jis}, {"ms932", Encoding::shift_jis},
    {"ms_kanji", Encoding::shift_jis}, {"shift-jis", Encoding::shift_jis},
    {"shift_jis", Encoding::shift_jis}, {"sjis", Encoding::shift_jis},
    {"windows-31j", Encoding::shift_jis}, {"x-sjis", Encoding::shift_jis},
    {"cseuckr", Encoding::euc_kr}, {"csksc56011987", Encoding::euc_kr},
    {"euc-kr", Encoding::euc_kr}, {"iso-ir-149", Encoding::euc_kr}, {"korean", Encoding::euc_kr},
    {"ks_c_5601-1987", Encoding::euc_kr}, {"ks_c_5601-1989", Encoding::euc_kr},
    {"ksc5601", Encoding::euc_kr}, {"ksc_5601", Encoding::euc_kr},
    {"windows-949", Encoding::euc_kr},
    {"csiso2022kr", Encoding::replacement}, {"hz-gb-2312", Encoding::replacement},
    {"iso-2022-cn", Encoding::replacement}, {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-kr", Encoding::replacement}, {"replacement", Encoding::replacement},
    {"unicodefffe", Encoding::utf16_be}, {"utf-16be", Encoding::utf16_be},
    {"csunicode", Encoding::utf16_le}, {"iso-10646-ucs-2", Encoding::utf16_le},
    {"ucs-2", Encoding::utf16_le}, {"unicode", Encoding::utf16_le},
    {"unicodefeff", Encoding::utf16_le}, {"utf-16", Encoding::utf16_le},
    {"utf-16le", Encoding::utf16_le},
    {"x-user-defined", Encoding::x_user_defined},
};

// Indexed by the numeric value of Encoding, so the names must stand in the order of the
// enumerators. high_half also takes its table count from this array.
constexpr std::string_view kNames[] = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
    "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",
    "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",
    "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",  "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",
    "EUC-KR",       "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

// Catches an encoding added to the enum or to the names alone, provided x_user_defined stays the
// last enumerator. It compares counts only: two names swapped would still compile and give wrong
// names.
static_assert(std::size(kNames) == static_cast<std::size_t>(Encoding::x_user_defined) + 1);

// ISO-8859-16 is missing from ICU's data: its upper half, 0xA0 to 0xFF (0x80 to 0x9F are the
// C1 controls).
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218,
    0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D,
    0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
    0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6,
    0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1,
    0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
    0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The ICU converter whose table a single-byte encoding starts from, or nullptr for the
// encodings that are not single-byte.
const char* single_byte_converter(Encoding e) {
  // A non-null result also serves as the test for "single-byte": decode and high_half both ask it
  // that way. An encoding listed here gets a table and must not need more than one byte per
  // character.
  switch (e) {
    case Encoding::ibm866: return "ibm-866_P100-1995";
    case Encoding::iso8859_2: return "ibm-912_P100-1995";
    case Encoding::iso8859_3: return "ibm-913_P100-2000";
    case Encoding::iso8859_4: return "ibm-914_P100-1995";
    case Encoding::iso8859_5: return "ibm-915_P100-1995";
    case Encoding::iso8859_6: return "ibm-1089_P100-1995";
    case Encoding::iso8859_7: return "ibm-9005_X110-2007";
    // Both Hebrew encodings map bytes alike, so they share a converter. They stay separate values
    // so that encoding_name can tell them apart.
    case Encoding::iso8859_8:
    case Encoding::iso8859_8_i: return "ibm-5012_P100-1999";
    case Encoding::iso8859_10: return "iso-8859_10-1998";
    case Encoding::iso8859_13: return "ibm-921_P100-1995";
    case Encoding::iso8859_14: return "iso-8859_14-1998";
    case Encoding::iso8859_15: return "ibm-923_P100-1998";
    // It has to be something other than nullptr, or decode would not treat the encoding as
    // single-byte. The text is not used to open a converter, since build_high_half takes its own
    // branch for this encoding first.
    case Encoding::iso8859_16: return "";  // table above
    case Encoding::koi8_r: return "ibm-878_P100-1996";
    case Encoding::koi8_u: return "ibm-1168_P100-2002";
    case Encoding::macintosh: return "macos-0_2-10.2";
    case Encoding::windows874: return "windows-874-2000";
    case Encoding::windows1250: return "ibm-5346_P100-1998";
    case Encoding::windows1251: return "ibm-5347_P100-1998";
    case Encoding::windows1252: return "ibm-5348_P100-1997";
    case Encoding::windows1253: return "ibm-5349_P100-1998";
    case Encoding::windows1254: return "ibm-5350_P100-1998";
    case Encoding::windows1255: return "ibm-9447_P100-2002";
    case Encoding::windows1256: return "ibm-9448_X100-2005";
    case Encoding::windows1257: return "ibm-9449_P100-2002";
    case Encoding::windows1258: return "ibm-5354_P100-1998";
    case Encoding::x_mac_cyrillic: return "macos-7_3-10.2";
    default: return nullptr;
  }
}

// The ICU converter of a multi-byte legacy encoding, or nullptr.
const char* multi_byte_converter(Encoding e) {
  // Covers the encodings that are left once decode has dealt with the Unicode ones, replacement,
  // x-user-defined and the single-byte ones. A new multi-byte encoding needs a case here, or
  // decode would hand a null name to decode_with_icu.
  switch (e) {
    case Encoding::gbk:  // the standard decodes GBK with the gb18030 decoder
    case Encoding::gb18030: return "gb18030";
    case Encoding::big5: return "ibm-1375_P100-2008";  // Big5 with the HKSCS extensions
    case Encoding::euc_jp: return "EUC-JP";
    case Encoding::iso2022_jp: return "ISO_2022,locale=ja,version=0";
    case Encoding::shift_jis: return "ibm-943_P15A-2003";  // the Windows variant
    case Encoding::euc_kr: return "windows-949-2000";
    default: return nullptr;
  }
}

// Writes U+FFFD for every byte sequence ICU cannot map, whatever its table's own
// substitution character is.
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
  // ICU calls this with an error already set for the bad sequence. Clearing it below tells ICU to
  // go on with the following bytes; left set, it would end the conversion at the first bad
  // sequence.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *error = U_ZERO_ERROR;
  // One UTF-16 unit is enough for U+FFFD. It goes out through ICU's own writer, which keeps what
  // does not fit when the target buffer is full and delivers it on the next call.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Lets unique_ptr close the converter, so each early return in the callers releases it.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Opens the named converter with substitute_replacement installed, or returns nullptr when either
// step fails. The callers own the result and must check for null. In the second failure the
// converter is already open, and ConverterPtr closes it on the way out.
ConverterPtr open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), substitute_replacement, nullptr, nullptr, nullptr,
                      &status);
  // A converter without the callback would write its own substitution for bad bytes, so it is not
  // handed out.
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The UTF-8 form of each byte 0x80 to 0xFF of a single-byte encoding.
struct HighHalf {
  // Three bytes are enough: the table entries are single UTF-16 units, and no code point up to
  // U+FFFF takes more than three bytes in UTF-8. The index is the byte minus 0x80, so byte 0xE9 is
  // at 0x69 (105).
  std::array<std::array<char, 3>, 128> bytes{};
  std::array<std::uint8_t, 128> length{};
};

// Where the standard's table differs from ICU's.
char16_t patch_single_byte(Encoding e, std::uint8_t byte, char16_t icu) {
  // Runs after ICU's mapping and also sees bytes that ICU left unmapped, which arrive as U+FFFD.
  // Whatever has no case here comes back unchanged.
  switch (e) {
    case Encoding::windows874:
      // ICU maps the unassigned bytes to private-use characters; the standard does not map them.
      if (icu >= 0xE000 && icu <= 0xF8FF) return 0xFFFD;
      break;
    case Encoding::windows1255:
      if (byte == 0xCA) return 0x05BA;
      break;
    case Encoding::koi8_u:
      // The standard's KOI8-U is KOI8-RU: two Belarusian letters in place of box drawing.
      if (byte == 0xAE) return 0x045E;
      if (byte == 0xBE) return 0x040E;
      break;
    default:
      break;
  }
  return icu;
}

// Works in two steps: first one UTF-16 unit for each byte 0x80 to 0xFF, then the UTF-8 form of
// each unit. The second step is done here once so that decode_single_byte only has to copy bytes.
HighHalf build_high_half(Encoding e) {
  std::array<char16_t, 128> table{};
  if (e == Encoding::iso8859_16) {
    // The first 32 entries are the C1 controls, which map to themselves. The array starts at byte
    // 0xA0, hence the shift by 32 in the next loop: byte 0xA4 has index 36 and reads element 4,
    // U+20AC.
    for (int b = 0; b < 32; ++b) table[b] = static_cast<char16_t>(0x80 + b);
    for (int b = 32; b < 128; ++b) table[b] = kIso8859_16High[b - 32];
  } else {
    // When the converter does not open, the loop still runs and each byte keeps U+FFFD unless
    // patch_single_byte replaces it. ASCII text in such an encoding still decodes, because bytes
    // below 0x80 do not use the table.
    ConverterPtr converter = open_converter(single_byte_converter(e));
    for (int b = 0x80; b < 0x100; ++b) {
      char16_t mapped = 0xFFFD;
      if (converter) {
        const char in = static_cast<char>(b);
        const char* source = &in;
        UChar out[4];
        UChar* target = out;
        UErrorCode status = U_ZERO_ERROR;
        // Each byte is converted as a text of its own: the reset drops state from the byte before,
        // and the flush flag passed below says that no more input follows.
        ucnv_reset(converter.get());
        ucnv_toUnicode(converter.get(), &target, out + 4, &source, source + 1, nullptr, true,
                       &status);
        // The byte counts as mapped only if it gave exactly one UTF-16 unit, which is all a table
        // entry can hold. U+001A, the substitute control character, is taken as a sign of no
        // mapping, so the entry stays U+FFFD.
        if (U_SUCCESS(status) && target - out == 1 && out[0] != 0x1A) mapped = out[0];
      }
      table[b - 0x80] = patch_single_byte(e, static_cast<std::uint8_t>(b), mapped);
    }
  }
  HighHalf half;
  for (int i = 0; i < 128; ++i) {
    std::string utf8;
    append_utf8(utf8, table[i]);
    half.length[i] = static_cast<std::uint8_t>(utf8.size());
    std::memcpy(half.bytes[i].data(), utf8.data(), utf8.size());
  }
  return half;
}

// Builds the tables of all single-byte encodings on the first call and keeps them for the life of
// the program. A local static is initialised once even when several threads get here together, and
// the tables are only read afterwards, so the returned reference stays valid.
const HighHalf& high_half(Encoding e) {
  static const std::vector<HighHalf> tables = [] {
    std::vector<HighHalf> all(std::size(kNames));
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto encoding = static_cast<Encoding>(i);
      // Entries of other encodings stay zeroed, with length 0. Looking one up would silently drop
      // each high byte, so callers must pass only encodings for which single_byte_converter is not
      // null.
      if (single_byte_converter(encoding) != nullptr) all[i] = build_high_half(encoding);
    }
    return all;
  }();
  return tables[static_cast<std::size_t>(e)];
}

// Copies bytes below 0x80 as they are and takes the rest from the table, so all the encodings that
// come here are treated as ASCII in their lower half.
std::string decode_single_byte(Encoding e, std::span<const std::uint8_t> bytes) {
  const HighHalf& half = high_half(e);
  std::string out;
  // A guess at the growth, not a limit: a high byte becomes two or three bytes, and the string
  // grows further when the text has many of them.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.append(half.bytes[b - 0x80].data(), half.length[b - 0x80]);
    }
  }
  return out;
}

// Converts a whole text through ICU to UTF-16, one buffer at a time, and rewrites the units as
// UTF-8. The name may be one that Encoding does not know, which is how decode_code_page reaches
// the DOS code pages.
std::string decode_with_icu(const char* name, std::span<const std::uint8_t> bytes) {
  ConverterPtr converter = open_converter(name);
  // This cannot recurse without end: windows-1252 is single-byte, so decode takes the table path
  // and does not come back here.
  if (!converter) return decode(Encoding::windows1252, bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<UChar> buffer(kChunk);
  const char* source = reinterpret_cast<const char*>(bytes.data());
  const char* const end = source + bytes.size();
  // The UTF-16 units go out through a small UTF-8 writer; a surrogate pair split across two
  // chunks waits in `pending`.
  char16_t pending = 0;
  for (;;) {
    UChar* target = buffer.data();
    // The status has to be fresh in each round, because ICU functions return at once when they are
    // given a failed status, and the round before may have ended in a buffer overflow.
    UErrorCode status = U_ZERO_ERROR;
    // ICU moves source past the bytes it has read, so the next round goes on from there. The flush
    // flag is true from the start since the whole text is at hand; a sequence cut off at the very
    // end is then reported as malformed instead of being kept.
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, end,
                   nullptr, true, &status);
    for (UChar* p = buffer.data(); p < target; ++p) {
      const char16_t unit = *p;
      // Zero can mean "nothing pending" because a lead surrogate lies between 0xD800 and 0xDBFF.
      if (pending != 0) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
          pending = 0;
          continue;
        }
        // The waiting lead had no partner. It becomes U+FFFD, and the current unit is not used up
        // by that: it goes on to the test below, where it may be a new lead.
        append_utf8(out, 0xFFFD);
        pending = 0;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending = unit;
      } else {
        append_utf8(out, unit);
      }
    }
    // Only a full buffer calls for another round. Success ends the loop, and so does any other
    // error, in which case the text decoded up to then is returned.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    // A lead surrogate left at the end of the input can no longer find its partner.
    if (pending != 0) append_utf8(out, 0xFFFD);
    break;
  }
  return out;
}

// The standard's UTF-8 decoder: each maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t needed = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // one only: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse code
    // points above U+10FFFF.
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence: they are stray continuation bytes,
      // leads of overlong forms, or leads beyond U+10FFFF.
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t seen = 0;
    bool ok = true;
    while (seen < needed) {
      if (i + 1 + seen >= n) {
        ok = false;
        break;
      }
      const std::uint8_t c = bytes[i + 1 + seen];
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      // From the second continuation byte on, the full range applies again.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (ok) {
      // A valid sequence is already in the output encoding, so its bytes are copied without
      // working out the code point.
      out.append(reinterpret_cast<const char*>(bytes.data() + i), needed + 1);
      i += needed + 1;
    } else {
      // The lead and the continuation bytes that fitted form one malformed sequence; the byte
      // that did not fit is read again on its own.
      append_utf8(out, 0xFFFD);
      // For E2 82 41, seen is 1 when 41 fails the range, so E2 82 gives one U+FFFD and 41 is read
      // next as "A". For E0 80, the narrowed range refuses 80 with seen at 0, so E0 and 80 give
      // one U+FFFD each.
      i += 1 + seen;
    }
  }
  return out;
}

// The standard's shared UTF-16 decoder.
std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char16_t lead = 0;
  std::size_t i = 0;
  // The condition leaves an odd last byte unread, with i pointing at it, which the check after the
  // loop relies on.
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = big_endian
                              ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                              : static_cast<char16_t>((bytes[i + 1] << 8) | bytes[i]);
    if (lead != 0) {
      const char16_t previous = lead;
      lead = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        append_utf8(out, 0x10000 + ((previous - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The lead before this unit was alone. The unit itself is still handled below, so D83D 0041
      // gives U+FFFD and then "A".
      append_utf8(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lone lead and an odd byte can both be left at the end; together they give one U+FFFD, not
  // two.
  if (lead != 0 || i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

// ASCII stays as it is, and the high half moves into the private use area: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF. No byte is invalid here.
std::string decode_user_defined(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return out;
}

// Input shorter than the prefix does not match, so callers may take subspan of the prefix length
// after a true result.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  return kNames[static_cast<std::size_t>(encoding)];
}

// Trims ASCII white space, lowers A to Z by hand so that the locale has no say, and searches the
// table from the top. " Latin1\n" becomes "latin1" and gives windows-1252. An unknown label gives
// nullopt, and the choice of a fallback is left to the caller.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  std::string lowered(label);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Label& entry : kLabels) {
    if (entry.label == lowered) return entry.encoding;
  }
  return std::nullopt;
}

// Applies the same lead and continuation ranges as decode_utf8, so input accepted here can be
// copied as it stands instead of being decoded. Empty input is valid.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most report text is ASCII.
    if (i + 8 <= n) {
      std::uint64_t word;
      // memcpy, because the data need not be aligned for a 64-bit read. The mask tests the top bit
      // of all eight bytes at once, so byte order does not matter; if any bit is set, the code
      // below looks at one character and the loop then tries a word again.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t needed;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    // i + needed is the index of the last byte of the sequence and has to be below n; the loop
    // below reads up to it without a further check. E2 82 alone has i = 0, needed = 2 and n = 2,
    // so it is refused as cut off.
    if (i + needed >= n) return false;
    for (std::size_t k = 1; k <= needed; ++k) {
      const std::uint8_t c = bytes[i + k];
      if (c < lower || c > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    i += needed + 1;
  }
  return true;
}

Encoding detect_encoding(std::span<const std::uint8_t> bytes) {
  EncodingDetector detector;
  detector.take(bytes);
  return detector.finish();
}

// Does not fail: each decoder behind it writes U+FFFD for what it cannot map. The encodings
// without a converter name are dealt with in the switch, so by the last line multi_byte_converter
// has a name to give.
std::string decode(Encoding encoding, std::span<const std::uint8_t> bytes) {
  switch (encoding) {
    case Encoding::utf8: return decode_utf8(bytes);
    case Encoding::utf16_le: return decode_utf16(bytes, false);
    case Encoding::utf16_be: return decode_utf16(bytes, true);
    // The content is not decoded at all: input of any length gives a single U+FFFD, and empty
    // input gives an empty string. TextDecoder has to keep count across pieces to give the same
    // result.
    case Encoding::replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::x_user_defined: return decode_user_defined(bytes);
    default: break;
  }
  if (single_byte_converter(encoding) != nullptr) return decode_single_byte(encoding, bytes);
  return decode_with_icu(multi_byte_converter(encoding), bytes);
}

// Maps a Windows code page number to a decoder. The numbers with a counterpart in Encoding go
// through decode, so they share its tables and its patches.
std::string decode_code_page(std::uint16_t code_page, std::span<const std::uint8_t> bytes) {
  switch (code_page) {
    case 874: return decode(Encoding::windows874, bytes);
    case 932: return decode(Encoding::shift_jis, bytes);
    case 936: return decode(Encoding::gbk, bytes);
    case 949: return decode(Encoding::euc_kr, bytes);
    // Code page 950 has a converter of its own here and does not go through Encoding::big5, whose
    // converter includes the HKSCS extensions.
    case 950: return decode_with_icu("windows-950-2000", bytes);
    case 1200: return decode(Encoding::utf16_le, bytes);
    case 1201: return decode(Encoding::utf16_be, bytes);
    case 1250: return decode(Encoding::windows1250, bytes);
    case 1251: return decode(Encoding::windows1251, bytes);
    case 1253: return decode(Encoding::windows1253, bytes);
    case 1254: return decode(Encoding::windows1254, bytes);
    case 1255: return decode(Encoding::windows1255, bytes);
    case 1256: return decode(Encoding::windows1256, bytes);
    case 1257: return decode(Encoding::windows1257, bytes);
    case 1258: return decode(Encoding::windows1258, bytes);
    case 866: return decode(Encoding::ibm866, bytes);
    case 10000:
    case 32768: return decode(Encoding::macintosh, bytes);
    case 10007: return decode(Encoding::x_mac_cyrillic, bytes);
    case 20866: return decode(Encoding::koi8_r, bytes);
    case 21866: return decode(Encoding::koi8_u, bytes);
    case 65001: return decode(Encoding::utf8, bytes);
    case 437: case 720: case 737: case 775: case 850: case 852: case 855: case 857:
    case 858: case 860: case 861: case 862: case 863: case 864: case 865: case 869: {
      // The DOS code pages of old workbooks, which the Encoding Standard does not have.
      const std::string name = "ibm-" + std::to_string(code_page);
      return decode_with_icu(name.c_str(), bytes);
    }
    default:  // 1252, 367 (ASCII), 32769 and anything unknown
      return decode(Encoding::windows1252, bytes);
  }
}

namespace {

// Where a piece of UTF-8 may be cut: before a lead byte whose sequence the piece does not
// finish, else at its end. Decoding the two sides apart gives what decoding them together does:
// a lead byte always starts a sequence, and a sequence it cuts short is malformed either way.
std::size_t utf8_cut(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Three bytes back is far enough: a lead four bytes from the end has its full sequence even when
  // it needs three more. So at most three bytes are held back.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::uint8_t b = bytes[n - back];
    if (b < 0x80) return n;
    if (b < 0xC0) continue;  // a continuation byte
    const std::size_t needed = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // back - 1 bytes follow the lead in this piece. In 41 E2 82 the lead is at back = 2 and needs
    // 2, so the cut falls before it, at 1. In E2 82 AC it is at back = 3, the sequence is complete
    // and the cut is at the end.
    return needed >= back ? n - back : n;
  }
  return n;
}

// Where a piece of UTF-16 may be cut: at a whole unit, and not after a lead surrogate.
std::size_t utf16_cut(std::span<const std::uint8_t> bytes, bool big_endian) {
  // Clearing the lowest bit rounds down to whole units. For 41 00 3D D8 00 in little-endian order
  // n becomes 4; the last unit is D83D, a lead, so the cut moves to 2 and three bytes wait for the
  // next piece.
  std::size_t n = bytes.size() & ~std::size_t{1};
  if (n >= 2) {
    const std::uint8_t high = big_endian ? bytes[n - 2] : bytes[n - 1];
    if (high >= 0xD8 && high <= 0xDB) n -= 2;
  }
  return n;
}

}  // namespace

// Checks a text piece by piece. Once a piece has failed, the answer stays false. True covers the
// text up to the last cut only: an unfinished sequence at the end waits in carry_ and has not been
// judged, so at the end of the text a carry_ that is not empty means a sequence cut short.
bool Utf8Check::take(std::span<const std::uint8_t> bytes) {
  if (!valid_) return false;
  std::span<const std::uint8_t> all = bytes;
  // The bytes held back go in front of the new piece. Without a carry the piece is checked in
  // place, with no copy.
  if (!carry_.empty()) {
    carry_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    all = {reinterpret_cast<const std::uint8_t*>(carry_.data()), carry_.size()};
  }
  const std::size_t cut = utf8_cut(all);
  valid_ = is_valid_utf8(all.first(cut));
  // The rest is copied out before carry_ is replaced, because all may point into carry_ itself.
  std::string rest(reinterpret_cast<const char*>(all.data()) + cut, all.size() - cut);
  carry_ = std::move(rest);
  return valid_;
}

// uchardet_new may give null; the other methods test for it, and finish then answers windows-1252.
EncodingDetector::EncodingDetector() : detector_(uchardet_new()) {}

EncodingDetector::~EncodingDetector() {
  if (detector_ != nullptr) uchardet_delete(static_cast<uchardet_t>(detector_));
}

// May be called any number of times, with the pieces in text order, before finish.
void EncodingDetector::take(std::span<const std::uint8_t> bytes) {
  if (detector_ == nullptr || bytes.empty()) return;
  uchardet_handle_data(static_cast<uchardet_t>(detector_), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Closes the input and turns uchardet's charset name into an Encoding through the label table. To
// be called once, after the last take.
Encoding EncodingDetector::finish() {
  if (detector_ == nullptr) return Encoding::windows1252;
  const auto detector = static_cast<uchardet_t>(detector_);
  uchardet_data_end(detector);
  const char* name = uchardet_get_charset(detector);
  const std::optional<Encoding> named = name != nullptr ? encoding_for_label(name) : std::nullopt;
  // A name that the table does not know falls back to windows-1252. So does one that maps to
  // replacement, such as ISO-2022-KR, since decoding with that would reduce the whole text to one
  // U+FFFD.
  if (!named || *named == Encoding::replacement) return Encoding::windows1252;
  return *named;
}

// What an ICU decoding has to remember from one piece to the next. A multi-byte sequence split
// between pieces is kept inside the converter, so the object must live as long as the TextDecoder
// and serve one text only.
struct TextDecoder::Icu {
  ConverterPtr converter;
  char16_t pending = 0;  // a lead surrogate that the next unit may pair with
};

// known_valid_utf8 is the caller's promise that the whole text is valid; it counts only for UTF-8
// and lets the bytes be copied unchecked. icu_ is set for multi-byte encodings alone, and its
// presence is what decode_whole goes by.
TextDecoder::TextDecoder(Encoding encoding, bool known_valid_utf8)
    : encoding_(encoding), valid_(known_valid_utf8 && encoding == Encoding::utf8) {
  if (const char* name = multi_byte_converter(encoding); name != nullptr && single_byte_converter(encoding) == nullptr) {
    icu_ = std::make_unique<Icu>();
    icu_->converter = open_converter(name);
    if (!icu_->converter) {
      icu_.reset();
      encoding_ = Encoding::windows1252;  // as decode does when the converter does not open
    }
  }
}

// Defined here, after Icu, because unique_ptr needs the complete type to delete it.
TextDecoder::~TextDecoder() = default;

// Appends the text of one piece to out. Pieces must come in order, and the final one must have
// last set, even if it is empty, so that an unfinished end is written as U+FFFD instead of staying
// in carry_.
void TextDecoder::decode(std::span<const std::uint8_t> bytes, bool last, std::string& out) {
  std::span<const std::uint8_t> all = bytes;
  if (!carry_.empty()) {
    carry_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    all = {reinterpret_cast<const std::uint8_t*>(carry_.data()), carry_.size()};
  }
  std::size_t cut = all.size();
  // Only UTF-8 and UTF-16 are cut here. Single-byte encodings have nothing to split, and ICU keeps
  // its own unfinished bytes. On the last piece nothing is held back.
  if (!last) {
    if (encoding_ == Encoding::utf8) cut = utf8_cut(all);
    if (encoding_ == Encoding::utf16_le || encoding_ == Encoding::utf16_be) {
      cut = utf16_cut(all, encoding_ == Encoding::utf16_be);
    }
  }
  decode_whole(all.first(cut), last, out);
  std::string rest(reinterpret_cast<const char*>(all.data()) + cut, all.size() - cut);
  carry_ = std::move(rest);
}

void TextDecoder::decode_whole(std::span<const std::uint8_t> bytes, bool last, std::string& out) {
  if (icu_) {
    std::vector<UChar> buffer(1 << 16);
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* const end = source + bytes.size();
    for (;;) {
      UChar* target = buffer.data();
      UErrorCode status = U_ZERO_ERROR;
      // The flush flag is last, not true: on earlier pieces ICU keeps an incomplete sequence for
      // the next call instead of reporting it as malformed.
      ucnv_toUnicode(icu_->converter.get(), &target, buffer.data() + buffer.size(), &source, end, nullptr, last,
                     &status);
      for (UChar* p = buffer.data(); p < target; ++p) {
        const char16_t unit = *p;
        if (icu_->pending != 0) {
          const char16_t lead = icu_->pending;
          icu_->pending = 0;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
            continue;
          }
          append_utf8(out, 0xFFFD);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          icu_->pending = unit;
        } else {
          append_utf8(out, unit);
        }
      }
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      break;
    }
    // Before the last piece a waiting lead surrogate is no error, as its partner may come with the
    // next one.
    if (last && icu_->pending != 0) {
      append_utf8(out, 0xFFFD);
      icu_->pending = 0;
    }
    return;
  }
  if (encoding_ == Encoding::replacement) {
    // One U+FFFD stands for the whole text, so seen_ notes that a piece with bytes in it has
    // already gone by.
    if (!seen_ && !bytes.empty()) out.append("\xEF\xBF\xBD");
    seen_ = seen_ || !bytes.empty();
    return;
  }
  if (valid_) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  // The qualification is needed because the member decode hides the free function. Decoding the
  // piece alone is correct, since decode has cut it at a character boundary.
  out.append(reports::decode(encoding_, bytes));
}

// The order matters. A byte order mark decides first and is left out of the text. Next comes the
// UTF-8 check, which plain ASCII and empty input pass too, and the bytes are then returned as they
// are. Only what fails it goes to the statistical guess, which can be wrong on short text.
std::string decode_report_text(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return decode(Encoding::utf8, bytes.subspan(3));
  if (starts_with(bytes, {0xFF, 0xFE})) return decode(Encoding::utf16_le, bytes.subspan(2));
  if (starts_with(bytes, {0xFE, 0xFF})) return decode(Encoding::utf16_be, bytes.subspan(2));
  if (is_valid_utf8(bytes)) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return decode(detect_encoding(bytes), bytes);
}

}  // namespace tallyhand::reports
