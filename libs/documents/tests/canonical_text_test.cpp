#include "documents/canonical_text.hpp"

#include <gtest/gtest.h>

namespace tallyhand::documents {
namespace {

using Span = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

TEST(CanonicalText, CanonicalFormTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a \tb  \r\n\r\n\r\n c ", "a b\n\nc"},
      {"\xEF\xAC\x81le", "file"},                  // the ligature U+FB01
      {"x\xC2\xB2", "x2"},                         // U+00B2
      {"a\xC2\xA0" "b", "a b"},                    // no-break space
      {"co\xC2\xADoperate", "cooperate"},          // soft hyphen removed
      {"a\fb", "ab"},                              // form feed removed, not spaced
      {"a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c", "abc"},  // zero-width space, byte-order mark
      {"\n\n\nfirst", "first"},                    // blank lines before the text
      {"a\rb", "a\nb"},                            // a lone CR is a break
      {"a\xE2\x80\xA8" "b", "a b"},                // U+2028 inside a line
      {"a\n\n\n\nb\n", "a\n\nb"},
      {"", ""},
      {" \t\r\n\xE3\x80\x80 ", ""},
      {"x\n \ny\n ", "x\n\ny"},
      {"e\xC2\xAD\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // e, soft hyphen, combining acute: one pass gives \u00e9
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                        // a byte that is not UTF-8
  };
  for (const auto& [input, expected] : cases) {
    const std::string once = canonical_form(input);
    EXPECT_EQ(once, expected) << input;
    EXPECT_EQ(canonical_form(once), once) << "not idempotent: " << input;
  }
}

TEST(CanonicalText, PagesAndTheirSpans) {
  const std::vector<PageText> leading_empty = {{"", false}, {"abc", true}};
  auto joined = canonical_text(leading_empty);
  EXPECT_EQ(joined.text, "abc");
  EXPECT_EQ(joined.pages, (std::vector<PageSpan>{{0, 0, 1, false}, {0, 3, 2, true}}));

  const std::vector<PageText> empty_between = {{"abc", false}, {"", false}, {"de", false}};
  joined = canonical_text(empty_between);
  EXPECT_EQ(joined.text, "abc\n\n\n\nde");
  EXPECT_EQ(joined.pages, (std::vector<PageSpan>{{0, 3, 1, false}, {5, 5, 2, false}, {7, 9, 3, false}}));

  const std::vector<PageText> canonical = {{"a b\n\nc", false}};
  joined = canonical_text(canonical);
  EXPECT_EQ(joined.text, "a b\n\nc");
  EXPECT_EQ(joined.pages, (std::vector<PageSpan>{{0, 6, 1, false}}));
  EXPECT_TRUE(canonical_text({}).pages.empty());
}

TEST(CanonicalText, LooseFormKeepsSourceOffsets) {
  const auto loose = loose_form("A \xC4\xB0x");  // A, space, U+0130, x
  EXPECT_EQ(loose.text, "ai\xCC\x87x");           // i + U+0307
  EXPECT_EQ(loose.offsets, (std::vector<std::uint64_t>{0, 2, 2, 2, 4}));
  EXPECT_EQ(loose_form("\xCE\xA3").text, "\xCF\x83");  // sigma alone is never final
}

TEST(LocateQuote, StepsAndTies) {
  std::string text(300, '.');
  text.replace(10, 5, "hello");
  text.replace(200, 5, "hello");
  EXPECT_EQ(locate_quote("hello", 150, 0, text), (Span{{200, 205}}));
  EXPECT_EQ(locate_quote("hello", 105, 0, text), (Span{{10, 15}}));  // 95 bytes either way: earliest
  EXPECT_EQ(locate_quote("hello", 200, 205, text), (Span{{200, 205}}));

  // Exact even when the quote is not canonical.
  EXPECT_EQ(locate_quote("a  b", 2, 6, "x a  b y"), (Span{{2, 6}}));
  // No overlapping occurrences: "aa" in "aaa" is at 0 only.
  EXPECT_EQ(locate_quote("aa", 1, 0, "aaa"), (Span{{0, 2}}));
  // Canonical step: a line break and double spaces where the text has one space.
  EXPECT_EQ(locate_quote("net  \n receipts", 0, 0, "the net receipts are"), (Span{{4, 16}}));
  // Loose step: capitals, or a missing space; the span covers the text's own spelling.
  EXPECT_EQ(locate_quote("NET RECEIPTS", 0, 0, "the net receipts are"), (Span{{4, 16}}));
  EXPECT_EQ(locate_quote("netreceipts", 0, 0, "the net receipts are"), (Span{{4, 16}}));
  EXPECT_EQ(locate_quote("\xC3\x89T\xC3\x89", 0, 0, "un \xC3\xA9t\xC3\xA9 chaud"), (Span{{3, 8}}));
  // Nothing to find.
  EXPECT_EQ(locate_quote(" \n\t", 0, 0, "a b"), Span());
  EXPECT_EQ(locate_quote("zzz", 0, 0, "a b"), Span());
  // A claimed span cut inside a character is not exact.
  EXPECT_EQ(locate_quote("\xA9", 4, 5, "un \xC3\xA9"), Span());
}

}  // namespace
}  // namespace tallyhand::documents
