/*
 * Text helpers for mail: trimming and splitting at Unicode white space, lower-casing, ASCII
 * comparison without regard to case, and repairing or writing UTF-8. The trimming and splitting
 * functions step through the text one code point at a time and return views into the caller's
 * memory, which must outlive them. They expect valid UTF-8, which valid_utf8_text produces from
 * arbitrary bytes. The functions that change text return new strings or append to one.
 */
#include "mail/text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"

namespace tallyhand::mail {
namespace {

// The code point that starts at `i` of valid UTF-8 and its length.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  // The cast to unsigned keeps bytes from 0x80 up from turning negative where char is signed,
  // which would spoil the masks and shifts below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  length = base::utf8_sequence_length(text, i);
  // For the bytes C2 A0, 0xC2 & 0x1F is 2, shifted to 0x80, and 0xA0 & 0x3F is 0x20; together they
  // give U+00A0.
  if (length == 2) return static_cast<char32_t>(((b0 & 0x1F) << 6) | (b(1) & 0x3F));
  if (length == 3) return static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
  if (length == 4) {
    return static_cast<char32_t>(((b0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
  }
  // A length of 1 keeps the callers' loops moving, and U+FFFD is not white space, so such a byte
  // counts as part of a word.
  length = 1;
  return 0xFFFD;
}

// The length of the White_Space character that ends at `end`, or 0.
std::size_t white_space_ending_at(std::string_view text, std::size_t end) {
  // Three bytes suffice, since the longest white space in UTF-8, such as U+3000, takes three.
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const std::size_t start = end - length;
    const auto lead = static_cast<unsigned char>(text[start]);
    // A byte of the form 10xxxxxx continues a character, so the search goes one byte further back.
    // For E3 80 80 the lengths 1 and 2 are skipped and length 3 decodes U+3000.
    if ((lead & 0xC0) == 0x80) continue;
    std::size_t got = 0;
    const char32_t c = decode_at(text, start, got);
    // The decoded character must end exactly at `end`; a shorter one would leave stray bytes
    // behind it.
    return got == length && is_white_space(c) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
  // Nothing between U+00A0 and U+1680 is white space, so most Western text leaves here. The range
  // below stops at U+200A, so the zero-width space U+200B does not count.
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = white_space_ending_at(text, text.size());
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_trailing_white_space(trim_leading_white_space(text));
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // npos means that no word is open. In " ab c" a word opens at 1, the blank at 3 closes "ab", and
  // "c" opens at 4.
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    std::size_t length = 0;
    const bool blank = is_white_space(decode_at(text, at, length));
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  // The last word has no blank after it to close it. Empty or all-blank text leaves nothing open
  // and gives no words.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result the same on every computer; under Turkish rules "I" would
  // become a dotless i. The byte length can change, so offsets into the input do not carry over.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are left alone, so multi-byte characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Only A to Z are folded; other bytes must match exactly, so "É" and "é" differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  // The text is cut to the prefix's length because ascii_iequals demands equal sizes. An empty
  // prefix matches any text.
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string valid_utf8_text(std::string_view bytes) {
  if (base::valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each replaced byte grows from one to three, so the 16 spare bytes cover eight of them before
  // the string has to grow.
  out.reserve(bytes.size() + 16);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = base::utf8_sequence_length(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a broken one survives, and two
      // bad bytes in a row give two U+FFFD.
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so U+FFFD is written instead.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+FFFD itself takes this branch: 0xE0 | 0xF, 0x80 | 0x3F and 0x80 | 0x3D give EF BF BD, the
    // bytes valid_utf8_text inserts.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace tallyhand::mail
