/*
 * Tests the plain text inside a vault: a JSON object whose values are byte strings in hexadecimal.
 * The writing side is held to one exact form, with sorted names, no whitespace and minimal
 * escapes, while the reading side must take other valid spellings of such an object and refuse the
 * rest as malformed. Small helpers convert between literals and `VaultEntries`, so that each test
 * can compare whole texts or whole entry lists.
 */
#include "workspace/vault_text.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libs/workspace/tests/vault_test_support.hpp"

namespace tallyhand::workspace {
namespace {

using testing::bytes;

// Takes the pairs by value so that the names can be moved out. Values are raw bytes, not hex, and
// a repeated name would keep its last value.
VaultEntries entries_of(std::vector<std::pair<std::string, std::string>> pairs) {
  VaultEntries entries;
  for (auto& [name, value] : pairs) entries.insert_or_assign(std::move(name), base::Secret::copy_of(value));
  return entries;
}

std::string text_of(const VaultEntries& entries) {
  const base::Secret text = write_vault_text(entries);
  return std::string(text.bytes().begin(), text.bytes().end());
}

// Copies the secrets into plain vectors, so that a failed comparison prints names and bytes. The
// pairs come out in the map's own order, which is therefore compared too.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> flat(const VaultEntries& entries) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  for (const auto& [name, value] : entries) out.emplace_back(name, bytes(value.bytes()));
  return out;
}

// The view carries its length, so a `std::string` with a zero byte inside reaches the reader
// whole.
std::expected<VaultEntries, VaultError> read(std::string_view text) { return read_vault_text(bytes(text)); }

TEST(VaultText, WritesMembersInByteOrderWithoutWhitespace) {
  EXPECT_EQ(text_of({}), "{}");
  // Values containing a zero byte need an explicit length: built from the bare literal,
  // `"\x00\xff"` would end up as an empty string.
  const VaultEntries entries = entries_of({{"workspace/id", std::string("\x01\xab", 2)},
                                           {"workspace-key/2", "\x02"},
                                           {"workspace-key/10", "\x0a"},
                                           {"workspace-key/1", std::string("\x00\xff", 2)},
                                           {"secret/empty", ""},
                                           {"\xc3\xa9t\xc3\xa9", "x"}});
  // "-" (0x2d) sorts before "/" (0x2f); "1" before "10" before "2"; non-ASCII bytes last.
  EXPECT_EQ(text_of(entries),
            "{\"secret/empty\":\"\",\"workspace-key/1\":\"00ff\",\"workspace-key/10\":\"0a\","
            "\"workspace-key/2\":\"02\",\"workspace/id\":\"01ab\",\"\xc3\xa9t\xc3\xa9\":\"78\"}");
}

TEST(VaultText, EscapesNamesMinimally) {
  const std::string name = std::string("q\"b\\s/\b\t\n\f\r", 11) + std::string("\x00\x01\x1f\x7f", 4);
  EXPECT_EQ(text_of(entries_of({{name, "\x01"}})),
            "{\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f\":\"01\"}");
}

TEST(VaultText, ReadsBackWhatItWrites) {
  // Covers names a JSON writer could easily spoil: one with a zero byte, one that is not valid
  // UTF-8 and must pass through unchanged, and an empty one.
  const VaultEntries entries = entries_of({{std::string("a\0b\"\\\x1f", 6), std::string("\x00\x01\x02", 3)},
                                           {"\xff\xfe not UTF-8", "value"},
                                           {"", ""},
                                           {"secret/ai/anthropic", "sk-test"}});
  auto back = read_vault_text(write_vault_text(entries).bytes());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(flat(*back), flat(entries));
}

// Texts another writer could have produced: all of them read.
TEST(VaultText, AcceptsAnyJsonObjectOfHexStrings) {
  // `expected` holds decoded bytes in name order, because `flat` returns map order: the text with
  // `z` before `a` is expected as `a`, `z`.
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {" \t\r\n{ \n}\r\n ", {}},
      {"{ \"a\" :\t\"0A\" ,\n\"b\":\"0a\" }", {{"a", "\x0a"}, {"b", "\x0a"}}},
      {"{\"k\":\"\"}", {{"k", ""}}},
      {"{\"k\":\"00\",\"k\":\"ff\"}", {{"k", "\xff"}}},
      // Only the value a repeated name keeps must be hexadecimal.
      {"{\"k\":\"zz\",\"k\":\"01\"}", {{"k", "\x01"}}},
      {"{\"z\":\"01\",\"a\":\"02\"}", {{"a", "\x02"}, {"z", "\x01"}}},
      {"{\"\\u0061\\/\\\"\\\\\\b\\f\\n\\r\\t\":\"\\u0030\\u0031\"}", {{"a/\"\\\b\f\n\r\t", "\x01"}}},
      {"{\"\\u00e9\\u20ac\\ud83d\\ude00\":\"00\"}", {{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::string(1, '\0')}}},
      {"{\"\\u0000\":\"00\"}", {{std::string(1, '\0'), std::string(1, '\0')}}},
  };
  for (const Case& c : cases) {
    auto entries = read(c.text);
    ASSERT_TRUE(entries.has_value()) << c.text;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> expected;
    for (const auto& [name, value] : c.expected) expected.emplace_back(name, bytes(value));
    EXPECT_EQ(flat(*entries), expected) << c.text;
  }
}

TEST(VaultText, RefusesEverythingElseAsMalformed) {
  // The case with a zero byte needs its length of 10; cut at the zero, it would only repeat the
  // unterminated-string cases. In the last case the escaped quote belongs to the name, which runs
  // on to the next quote, so `01` stands where a colon is required.
  const std::vector<std::string> cases = {
      "",
      " ",
      "[]",
      "\"text\"",
      "null",
      "{",
      "}",
      "{}{}",
      "{} x",
      "{}\f",  // form feed is not JSON whitespace
      "\xef\xbb\xbf{}",  // a byte-order mark
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" \"01\"}",
      "{\"a\":\"01\",}",
      "{,\"a\":\"01\"}",
      "{\"a\":\"01\" \"b\":\"02\"}",
      "{a:\"01\"}",
      "{'a':'01'}",
      "{\"a\":1}",
      "{\"a\":null}",
      "{\"a\":true}",
      "{\"a\":[\"01\"]}",
      "{\"a\":{\"b\":\"01\"}}",
      "{\"a\":\"0\"}",
      "{\"a\":\"abc\"}",
      "{\"a\":\"0g\"}",
      "{\"a\":\"0 \"}",
      "{\"a\":\"0x01\"}",
      "{\"a\":\"01",
      "{\"a",
      std::string("{\"a\":\"0\x00\"}", 10),
      "{\"a\x01\":\"01\"}",   // a raw control character
      "{\"a\\x\":\"01\"}",    // an unknown escape
      "{\"a\\u00g0\":\"01\"}",
      "{\"a\\u00\":\"01\"}",
      "{\"\\ud800\":\"01\"}",       // a high surrogate alone
      "{\"\\udc00\":\"01\"}",       // a low surrogate alone
      "{\"\\ud800\\u0041\":\"01\"}",
      "{\"a\\\":\"01\"}",
  };
  for (const std::string& text : cases) {
    auto entries = read(text);
    // Must be an ASSERT: `error()` may be called only when there is no value. The kind is checked
    // with EXPECT, so a wrong kind does not keep the remaining texts from being tried.
    ASSERT_FALSE(entries.has_value()) << "accepted: " << text;
    EXPECT_EQ(entries.error().kind(), VaultError::Kind::malformed) << text;
  }
}

}  // namespace
}  // namespace tallyhand::workspace
